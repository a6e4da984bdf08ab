#pragma once
// Everything the drive node does on disk for the website goes through here. The server picks
// every path, name and id of a job, so a job reaches its file only through descriptors opened
// beneath the share's root, never through a path the kernel resolves again later: a folder
// swapped for a link after the path was checked cannot lead the job outside the share.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node {

// An owned file descriptor, closed with the object.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // A path that reaches this very file again (/proc/self/fd/N), for code that wants a path.
    std::string procPath() const;

private:
    int fd_ = -1;
};

// The share's root folder (a link-free absolute path), opened once for one job.
class ShareRoot {
public:
    // Opens `root`; none when it is not a folder or is a link now.
    static std::optional<ShareRoot> open(const std::string& root);

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

    // The part of a resolved `target` below the root ("" for the root itself); none when the
    // target is not the root or inside it.
    std::optional<std::string> relative(const std::string& target) const;

    // Opens `relative` (no "..", no links on the way or at the end) beneath the root with
    // `flags`; -errno on failure, ELOOP/EXDEV when a link or an escape stands in the way.
    int openBeneath(std::string_view relative, int flags, mode_t mode = 0) const;

    // The folder `relative`, made with its missing parents beneath the root; -errno.
    int makeFolders(std::string_view relative) const;

    // The free bytes of the file system that holds `relative`, read at its nearest existing
    // folder beneath the root, so a folder a put is still to make is measured too.
    std::optional<int64_t> freeBytes(std::string_view relative) const;

private:
    ShareRoot(std::string path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    Descriptor fd_;
};

// A regular file beneath the root, opened for reading; -errno (EISDIR/EINVAL for anything but
// a regular file, which is never opened itself: a FIFO or device has effects on open).
int openRegularForReading(const ShareRoot& root, std::string_view relative);

// The first name in folder `dirfd` that nothing uses, links included (never followed):
// "corte.mov", then "corte 2.mov", "corte 3.mov"...
std::string freeName(int dirfd, const std::string& name);

// Moves `from` (in `dirfd`) to `name` there, never replacing anything: a taken name moves on to
// the next free one. Gives the name used, or -errno through `error`.
std::optional<std::string> moveIntoFreeName(int dirfd, const std::string& from, const std::string& name, int& error);

// Whether any component of `relative` begins with "." (".config/autostart", ".ssh/id_ed25519"):
// hidden items, which listings never show, are never read or written for the website either.
bool hiddenOnTheWay(std::string_view relative);
// Whether a put's file name and job id are safe to write: the name not empty, no path, no hidden
// file, no NUL, at most 255 bytes; the id not empty, no "/" or NUL, its temporary name at most
// 255 bytes.
bool putNamesValid(std::string_view id, std::string_view name);
// The temporary file of a put: ".hlv-" + id + ".part".
std::string partName(std::string_view id);
// That file in folder `dirfd`, made when missing and kept when there (a put resumes it), opened
// for reading and writing; -errno, EINVAL when a link or anything but a regular file is there.
int openPartFile(int dirfd, std::string_view id);

// One entry of a folder listing, with the item's own values (a link is not followed).
struct ListEntry {
    std::string name;
    bool folder = false;
    int64_t size = 0;
    int64_t mtimeMs = 0;
    bool operator==(const ListEntry&) const = default;
};
// Milliseconds of an item whose date cannot be read: the earliest date the system knows.
inline constexpr int64_t distantPastMs = -62135769600000;

// The visible entries (no dot-names) of the folder `relative`, in the Finder-like order (numbers
// by value, case ignored), at most `limit`; none when it cannot be opened as a folder.
std::optional<std::vector<ListEntry>> listFolder(const ShareRoot& root, std::string_view relative, size_t limit = 2000);

}  // namespace node
