/*
 * Reads a folder tree on disk through directory descriptors and keeps nothing between calls.
 * `list` gathers recent files with a depth-capped recursion, then opens the root again for its
 * top-level entries and their child counts. `find` walks depth first and hands each name to a
 * `NameQuery`, which folds its text once and compares plain ASCII names without decoding them.
 * Both walks get their listings from `entries`, which consumes the descriptor it is given, so a
 * caller that still needs the folder passes or keeps a duplicate.
 */
#include "main/cloud/cloud_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/defaults/defaults.h"

namespace cloudwalk {

namespace {

bool hidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

struct Entry {
    std::string name;
    unsigned char type;  // DT_DIR, DT_REG, ..., DT_UNKNOWN
};

// Opens a folder without following a link in its last component; -1 when it cannot.
int openFolder(int at, const char* path) {
    return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Every entry of the open folder but "." and "..", in the file system's order; takes `fd`.
std::vector<Entry> entries(int fd) {
    std::vector<Entry> found;
    DIR* dir = ::fdopendir(fd);
    // On failure `fdopendir` leaves the descriptor with the caller, so it is closed by hand; on
    // success `closedir` closes it. A failed `dup` (-1) also ends here, as an empty listing.
    if (!dir) {
        ::close(fd);
        return found;
    }
    // A null ends the loop at the end of the folder and on a read error alike, so an error partway
    // keeps the entries read so far.
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        found.push_back({std::string(name), entry->d_type});
    }
    ::closedir(dir);
    return found;
}

// Whether the entry of the folder `fd` is a folder itself (a link never is).
bool isFolder(int fd, const Entry& entry) {
    // Some file systems do not report a type in the listing; only then is a stat call spent on the
    // entry.
    if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
    struct stat status {};
    return ::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

Date modified(const struct stat& status) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// The files of the folder `fd` (at `path`, `level` 1 for the root's own entries), then those
// of its folders down to level 3, in walk order.
void recent(int fd, const std::string& path, int level, std::vector<Recent>& files) {
    for (const Entry& entry : entries(::dup(fd))) {
        if (hidden(entry.name)) continue;
        std::string whole = path + "/" + entry.name;
        struct stat status {};
        // The date needs this call anyway, so the listed type is not consulted. For a link it
        // describes the link itself, which is therefore listed as a file with its own date.
        bool known = ::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISDIR(status.st_mode)) {
            // With root/a/b/c, a is met at level 1, b at 2 and c at 3: a file c is listed, a
            // folder c is not opened.
            if (level >= 3) continue;
            int inner = openFolder(fd, entry.name.c_str());
            if (inner < 0) continue;
            recent(inner, whole, level + 1, files);
            ::close(inner);
            continue;
        }
        files.push_back({std::move(whole), known ? modified(status) : platform::distantPast, false});
    }
}

int visibleChildren(const std::string& path) {
    int fd = openFolder(AT_FDCWD, path.c_str());
    // A plain file or a link fails to open as a folder and so counts 0.
    if (fd < 0) return 0;
    int count = 0;
    for (const Entry& entry : entries(fd)) count += hidden(entry.name) ? 0 : 1;
    return count;
}

bool allAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Composition comes after lower-casing, so "E" plus a combining acute and a single "É" both end as
// the one character "é".
QString folded(const QString& text) {
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// Walks `path` depth first; false once the limit is reached.
bool search(const std::string& path, const NameQuery& query, size_t limit, std::vector<std::string>& found) {
    int fd = openFolder(AT_FDCWD, path.c_str());
    // True means "carry on": a folder that cannot be opened must not end the whole walk.
    if (fd < 0) return true;
    // The listing is read whole first: a deep tree holds no open folders while it is walked.
    int statFd = ::dup(fd);
    std::vector<Entry> list = entries(fd);
    std::vector<bool> folders(list.size());
    // Kinds are settled before descending, while the duplicate is still open to resolve the bare
    // names.
    for (size_t i = 0; i < list.size(); ++i) folders[i] = statFd >= 0 && isFolder(statFd, list[i]);
    if (statFd >= 0) ::close(statFd);
    for (size_t i = 0; i < list.size(); ++i) {
        if (found.size() >= limit) return false;
        std::string whole = path + "/" + list[i].name;
        if (query.matches(list[i].name)) found.push_back(whole);
        // `found` is shared by the whole recursion, so a false from any depth unwinds every level
        // at once.
        if (folders[i] && !search(whole, query, limit, found)) return false;
    }
    return found.size() < limit;
}

}  // namespace

Listing list(const std::string& root) {
    Listing listing;
    if (int fd = openFolder(AT_FDCWD, root.c_str()); fd >= 0) {
        recent(fd, root, 1, listing.items);
        ::close(fd);
    }
    std::stable_sort(listing.items.begin(), listing.items.end(),
                     [](const Recent& a, const Recent& b) { return a.date > b.date; });
    if (listing.items.size() > recentLimit) listing.items.resize(recentLimit);

    std::vector<std::string> names;
    // Opened afresh because a duplicate shares its read position: `recent` has already read the
    // first descriptor to its end.
    if (int fd = openFolder(AT_FDCWD, root.c_str()); fd >= 0) {
        for (Entry& entry : entries(fd)) {
            if (!hidden(entry.name)) names.push_back(std::move(entry.name));
        }
    }
    // Bytes compare as unsigned, so "Z" sorts before "a", and "é" after both.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string path = root + "/" + name;
        int count = visibleChildren(path);
        listing.folders.emplace_back(std::move(path), count);
    }
    return listing;
}

NameQuery::NameQuery(const std::string& typed) {
    size_t first = typed.find_first_not_of(" \t");
    // Blank text leaves `folded_` empty, which makes `empty` true and `matches` false.
    if (first == std::string::npos) return;
    size_t last = typed.find_last_not_of(" \t");
    folded_ = folded(QString::fromUtf8(typed.data() + first, qsizetype(last - first + 1)));
    std::string bytes = folded_.toStdString();
    // Judged after folding, since a non-ASCII letter can fold to ASCII: the Kelvin sign becomes
    // "k".
    asciiQuery_ = allAscii(bytes);
    if (asciiQuery_) ascii_ = std::move(bytes);
}

bool NameQuery::matches(std::string_view name) const {
    if (folded_.isEmpty() || hidden(name)) return false;
    if (allAscii(name)) {
        // An ASCII name folds to ASCII: only an ASCII query can be in it.
        if (!asciiQuery_ || ascii_.size() > name.size()) return false;
        // Only the name's side is lowered here; the query was lowered when it was built.
        auto at = std::search(name.begin(), name.end(), ascii_.begin(), ascii_.end(),
                              [](char a, char b) { return asciiLower(a) == b; });
        return at != name.end();
    }
    // Decoding would put replacement characters in place of bad bytes, and a query could then
    // match those.
    if (!isUtf8(name)) return false;
    return folded(QString::fromUtf8(name.data(), qsizetype(name.size()))).contains(folded_);
}

std::vector<std::string> find(const std::string& root, const NameQuery& query, size_t limit) {
    std::vector<std::string> found;
    if (query.empty() || limit == 0) return found;
    search(root, query, limit, found);
    return found;
}

bool isUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        // The mask keeps the lead byte's payload bits: for C3 A9, length 2 gives 0x1F and 0x03,
        // and the next byte makes it 0xE9.
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next >> 6) != 0x2) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

}  // namespace cloudwalk
