/*
 * Turns paths relative to a share into descriptors beneath a root opened once, then lists, reads,
 * creates and renames through those descriptors. The kernel refuses links and escapes during a
 * single openat2 call, and a walk of one component at a time stands in where that call does not
 * exist. Failures of the opening functions travel as a negative errno in the returned int, so a
 * caller tests the sign and then owns the descriptor. A put uses makeFolders, openPartFile and
 * moveIntoFreeName in that order on one folder descriptor, so its data gets its final name only in
 * the last step.
 */
#include "main/node/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCollator>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace node {

// Closes what was held before, so the walks below can assign each next folder to the same object
// without leaking the last one. Without the self check the object would close its own descriptor
// and then keep the dead number.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// The path works only while this object still holds the descriptor, and only inside this process,
// since /proc/self is whichever process looks it up.
std::string Descriptor::procPath() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

namespace {

// The components of a relative path, empty ones and "." left out; false when one is "..".
bool components(std::string_view relative, std::vector<std::string>& parts) {
    size_t start = 0;
    // start may equal the size, after a final slash, which gives one more empty part. "a//b/"
    // splits into "a", "", "b" and "", of which "a" and "b" are kept.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(start, end - start);
        // parts may already hold the components before the "..", as "a" for "a/../b", so it means
        // nothing once false is returned.
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return true;
}

// Without openat2 (kernels before 5.6): one component at a time, none of them followed.
int openByComponents(int rootfd, std::string_view relative, int flags, mode_t mode) {
    std::vector<std::string> parts;
    // A NUL would end the text early when it is passed on as c_str(), and the name opened would
    // not be the one checked.
    if (relative.find('\0') != std::string_view::npos || !components(relative, parts)) return -EXDEV;
    // The root itself is meant. Opening "." gives a descriptor with the caller's flags, which a
    // duplicate of the O_PATH root would not have.
    if (parts.empty()) {
        int fd = ::openat(rootfd, ".", flags | O_CLOEXEC, mode);
        return fd >= 0 ? fd : -errno;
    }
    // The walk starts from a duplicate because current closes each folder it leaves, and the
    // root's descriptor has to outlive this call.
    Descriptor current(::fcntl(rootfd, F_DUPFD_CLOEXEC, 0));
    if (!current) return -errno;
    // Stops before the last component, which is opened below with the caller's flags. For "a/b/c"
    // the loop opens a, then b, both only as places to step from.
    for (size_t index = 0; index + 1 < parts.size(); ++index) {
        int next = ::openat(current.get(), parts[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -errno;
        current = Descriptor(next);
    }
    int fd = ::openat(current.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
}

}  // namespace

// O_NOFOLLOW covers just the last component; links above it would be followed, so the caller
// passes a canonical path. Once opened, the descriptor stays with this folder even if another one
// later takes its path.
std::optional<ShareRoot> ShareRoot::open(const std::string& root) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return ShareRoot(root, Descriptor(fd));
}

std::optional<std::string> ShareRoot::relative(const std::string& target) const {
    if (target == path_) return std::string();
    // The slash keeps siblings out: with the root /s/a, the target /s/ab does not match. The root
    // "/" already ends in one and gets no second.
    const std::string prefix = path_ == "/" ? "/" : path_ + "/";
    if (!target.starts_with(prefix)) return std::nullopt;
    return target.substr(prefix.size());
}

int ShareRoot::openBeneath(std::string_view relative, int flags, mode_t mode) const {
    if (relative.find('\0') != std::string_view::npos) return -EINVAL;
    // openat2 refuses an empty path, so the root is called ".".
    std::string path = relative.empty() ? std::string(".") : std::string(relative);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 fails on a mode that comes without a creating flag, where openat would ignore it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, fd_.get(), path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Only a kernel without the call goes on to the walk. Any other error is an answer about this
    // path and is returned as it is.
    if (errno != ENOSYS) return -errno;
    return openByComponents(fd_.get(), relative, flags, mode);
}

int ShareRoot::makeFolders(std::string_view relative) const {
    std::vector<std::string> parts;
    if (relative.find('\0') != std::string_view::npos || !components(relative, parts)) return -EXDEV;
    Descriptor current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return -errno;
    for (const std::string& part : parts) {
        // EEXIST is no failure here: the open that follows decides whether what exists is a folder
        // that can be stepped into. Folders made before a later failure stay on disk.
        if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
        int next = ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -errno;
        current = Descriptor(next);
    }
    // Ownership passes to the caller. With no components this is a duplicate of the root.
    return current.release();
}

std::optional<int64_t> ShareRoot::freeBytes(std::string_view relative) const {
    std::vector<std::string> parts;
    if (!components(relative, parts)) return std::nullopt;
    Descriptor current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return std::nullopt;
    for (const std::string& part : parts) {
        int next = ::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // The walk ends at the last folder that exists. For "a/b/c" with only "a" on disk, the
            // figures below are those of the file system holding "a".
            if (errno == ENOENT) break;
            return std::nullopt;
        }
        current = Descriptor(next);
    }
    struct statvfs info {};
    if (::fstatvfs(current.get(), &info) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

int openRegularForReading(const ShareRoot& root, std::string_view relative) {
    int found = root.openBeneath(relative, O_PATH);
    if (found < 0) return found;
    // Has to live until the second open below, because procPath names the descriptor it holds.
    Descriptor item(found);
    struct stat info {};
    if (::fstat(item.get(), &info) != 0) return -errno;
    if (S_ISDIR(info.st_mode)) return -EISDIR;
    if (!S_ISREG(info.st_mode)) return -EINVAL;
    // Opened again through the descriptor itself: the very file that was checked.
    int fd = ::open(item.procPath().c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

std::string freeName(int dirfd, const std::string& name) {
    auto taken = [dirfd](const std::string& candidate) {
        struct stat info {};
        // Any failure counts as not taken, not just a missing name. A folder that cannot be
        // searched thus ends the numbering at once, and the rename reports the error.
        return ::fstatat(dirfd, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (!taken(name)) return name;
    const std::filesystem::path asPath(name);
    const std::string extension = asPath.extension().string();  // with its dot, or empty
    // Only the last extension is set apart: "a.tar.gz" gives the base "a.tar" and the extension
    // ".gz", so the next name is "a.tar 2.gz".
    const std::string base = asPath.stem().string();
    for (long number = 2;; ++number) {
        std::string candidate = base + " " + std::to_string(number) + extension;
        if (!taken(candidate)) return candidate;
    }
}

std::optional<std::string> moveIntoFreeName(int dirfd, const std::string& from, const std::string& name, int& error) {
    // Another writer can take the candidate between freeName's look and the rename. That gives
    // EEXIST, and the next round asks for a new free name.
    for (;;) {
        std::string candidate = freeName(dirfd, name);
        if (::renameat2(dirfd, from.c_str(), dirfd, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
        if (errno == EINVAL || errno == ENOSYS) {
            // File systems without the flag: a new link fails on a taken name just the same.
            if (::linkat(dirfd, from.c_str(), dirfd, candidate.c_str(), 0) == 0) {
                ::unlinkat(dirfd, from.c_str(), 0);
                return candidate;
            }
        }
        // errno is from whichever call failed last, the rename or the link tried in its place.
        // error receives it as a positive number, ready for std::system_error.
        if (errno != EEXIST) {
            error = errno;
            return std::nullopt;
        }
    }
}

std::string partName(std::string_view id) {
    return ".hlv-" + std::string(id) + ".part";
}

int openPartFile(int dirfd, std::string_view id) {
    const std::string name = partName(id);
    // Without O_TRUNC the bytes of an earlier attempt survive. O_NONBLOCK keeps the open from
    // waiting on a device that may stand at this name, and is taken off again once the item proves
    // to be a regular file.
    int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // ELOOP is how O_NOFOLLOW reports a link at the name; it is turned into the same EINVAL that
    // other unsuitable items get below.
    if (fd < 0) return errno == ELOOP ? -EINVAL : -errno;
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return -errno;
    if (!S_ISREG(info.st_mode)) return -EINVAL;
    ::fcntl(file.get(), F_SETFL, 0);
    return file.release();
}

bool hiddenOnTheWay(std::string_view relative) {
    std::vector<std::string> parts;
    // A path with ".." counts as hidden, so callers refuse it by the same test. The empty path,
    // the root itself, has no components and passes.
    if (!components(relative, parts)) return true;
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part.starts_with('.'); });
}

bool putNamesValid(std::string_view id, std::string_view name) {
    auto plain = [](std::string_view text) {
        return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
    };
    if (name.empty() || !plain(name) || name.starts_with('.') || name.size() > 255) return false;
    // partName adds 10 bytes, so an id can have at most 245. The sizes are bytes, not characters.
    if (id.empty() || !plain(id) || partName(id).size() > 255) return false;
    return true;
}

std::optional<std::vector<ListEntry>> listFolder(const ShareRoot& root, std::string_view relative, size_t limit) {
    int fd = root.openBeneath(relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    // On success the stream owns fd and closedir closes it; only the failure branch may close it
    // by hand.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return std::nullopt;
    }
    // The decoded text is for sorting, the raw bytes for the disk: a name that is not valid UTF-8
    // changes in decoding and could no longer be found by its text.
    std::vector<std::pair<QString, std::string>> names;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(QString::fromUtf8(entry->d_name), entry->d_name);
    }

    QCollator order{QLocale(QStringLiteral("pt_BR"))};
    order.setNumericMode(true);
    order.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const auto& left, const auto& right) { return order.compare(left.first, right.first) < 0; });
    // Cut after sorting, so the limit keeps the first names in order rather than the first ones
    // read, and only those are looked up below.
    if (names.size() > limit) names.resize(limit);

    std::vector<ListEntry> entries;
    entries.reserve(names.size());
    for (const auto& [shown, bytes] : names) {
        // These values remain when the lookup fails, for example when the item was deleted after
        // its name was read; it is still listed.
        ListEntry entry{bytes, false, 0, distantPastMs};
        struct stat info {};
        if (::fstatat(::dirfd(folder), bytes.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.folder = S_ISDIR(info.st_mode);
            entry.size = entry.folder ? 0 : static_cast<int64_t>(info.st_size);
            entry.mtimeMs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return entries;
}

}  // namespace node
