#pragma once
// Finding what fills the disk, for the storage cleaner, and measuring what files take on disk,
// for the cleaner, the transfer details and the junk summary. Plain functions of the file
// system: nothing is cached between calls and nothing is written. No index exists on the
// desktop, so each search walks the folders it looks in.

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/cleaner/category.h"

// Opens the folder at `path` (relative to the folder `at`, or AT_FDCWD) for listing, following
// no final link and, where this user may, without marking it as accessed: a download folder's
// age is its last access, which the searches would otherwise renew. -1 when it cannot be opened.
int openFolderQuietly(int at, const char* path);
// The same as a listing; none when it cannot be opened.
DIR* listFolderQuietly(const std::string& path);

// `text` ends with `suffix`, ASCII letters compared without case (".AppImage", ".tar.GZ").
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix);

// Where the searches look and what they never list. `standard()` reads the environment at
// the moment of the call; tests build their own over a fixture home.
struct ScanRoots {
    std::string home;
    std::string dataHome;                 // $XDG_DATA_HOME, else ~/.local/share
    std::string cacheHome;                // $XDG_CACHE_HOME, else ~/.cache
    std::string downloads;                // the desktop's download folder, else ~/Downloads
    std::vector<std::string> appFolders;  // /opt and ~/Applications
    std::string packageLists;             // the package manager's file lists (/var/lib/dpkg/info)
    // Never listed nor entered: the app's own data (the online drive's unsent writes live
    // there), its cache (the drive's replica) and the online drive's mount.
    std::vector<std::string> excluded;

    static ScanRoots standard();
    // Everything under `home` as the defaults put it, `home`'s Applications as the only app folder.
    static ScanRoots under(const std::string& home);
};

// The files the desktop's programs opened lately ($XDG_DATA_HOME/recently-used.xbel): the
// "visited" stamp of each, else its "modified" one.
class RecentFiles {
public:
    static RecentFiles read(const std::string& dataHome);
    static RecentFiles parse(const std::string& xml);
    std::optional<BigItem::Date> lastUsed(const std::string& path) const;

private:
    std::map<std::string, BigItem::Date> stamps_;
};

// What a search keeps: files of one kind whose length is above `above` bytes and whose blocks
// reach 0.9 × `minSize`.
struct SearchQuery {
    enum class Kind { any, video, design, document, installer };
    Kind kind = Kind::any;
    double above = 0;
    double minSize = 0;
};

class Scan {
public:
    using Date = BigItem::Date;
    // Answers true once the result is no longer wanted; called on the scanning thread.
    using Poll = std::function<bool()>;

    // The user's home folder, read once.
    static const std::string& home();

    // The bytes allocated on disk for `path` (blocks × 512, so sparse and compressed files count
    // what they really use). A folder sums the regular files of its whole tree, hidden ones
    // included; the walk follows no link, never enters another file system (a mount below it, a
    // network drive) and passes over what it cannot read. A link itself counts its own blocks; a
    // path that cannot be examined is 0. With `owner`, only that user's files count (a shared
    // folder holds other users' files). Runs on the caller's thread and touches no shared state.
    static double allocated(const std::string& path, std::optional<uid_t> owner = std::nullopt);
    // The same, giving up (with none) as soon as `cancelled` answers true; it asks per folder.
    static std::optional<double> allocated(const std::string& path, const Poll& cancelled);

    // The recent-files stamp, else the last access; none when neither is known.
    static std::optional<Date> lastUsed(const std::string& path, const RecentFiles& recent);
    static std::optional<Date> lastUsed(const std::string& path);

    // The cloud provider whose local folder holds `path`.
    static std::optional<std::string> cloudName(const std::string& path, const std::string& home);
    static std::optional<std::string> cloudName(const std::string& path) { return cloudName(path, home()); }

    // folder + "/" + name for the folder's entries not beginning with ".", in listing order.
    static std::vector<std::string> children(const std::string& folder);

    // For each query, in the order given, the regular files under the home folder and the data
    // folder that it keeps, sorted by path: one walk serves them all, each query's rules applied
    // to each file as the walk meets it. Hidden names, the Trash, app insides, the excluded
    // folders and other file systems are never entered. Every list empty once `cancelled`
    // answers true (it asks per folder).
    static std::vector<std::vector<BigItem>> search(const std::vector<SearchQuery>& queries, const Poll& cancelled,
                                                    const ScanRoots& roots);

    // Each path measured, kept from `minSize` allocated bytes, in the order given. Empty once
    // `cancelled` answers true.
    static std::vector<BigItem> folders(const std::vector<std::string>& paths, double minSize, const Poll& cancelled,
                                        const ScanRoots& roots, const RecentFiles& recent);

    // The file system holding `path`: its size and what this user may still write, in bytes.
    struct Capacity {
        double total = 0;
        double free = 0;
    };
    static std::optional<Capacity> capacity(const std::string& path);
};
