#include "platform/fs/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace platform {

namespace {

int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t count = ::write(fd, data, size);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += count;
        size -= static_cast<size_t>(count);
    }
    return 0;
}

}  // namespace

int copyBytes(int in, int out, int64_t limit, int64_t& copied) {
    copied = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (copied < limit) {
        int64_t left = limit - copied;
        if (kernelCopy) {
            size_t chunk = static_cast<size_t>(std::min<int64_t>(left, 1 << 30));
            ssize_t count = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (count > 0) {
                copied += count;
                continue;
            }
            if (count == 0) return 0;
            if (errno == EINTR) continue;
            // Another file system, a pipe or an old kernel: the offsets stand where the
            // kernel stopped, so plain reads carry on from there.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
            kernelCopy = false;
            buffer.resize(1 << 20);
        }
        size_t chunk = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        ssize_t count = ::read(in, buffer.data(), chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 0) return 0;
        if (int error = writeAll(out, buffer.data(), static_cast<size_t>(count))) return error;
        copied += count;
    }
    return 0;
}

int openSource(const std::string& path, bool& regular) {
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return -errno;
    struct stat info {};
    regular = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    // Non-blocking only for what is not a file: a file system that passes the flag on
    // could refuse reads that are merely slow.
    if (regular) ::fcntl(in, F_SETFL, 0);
    return in;
}

namespace {

// The walk below works on descriptors of the folders it is in, so that no path grows with the
// depth of the tree and nothing a name resolves to can change under it halfway down.

// Permission bits as cp -a keeps them when it does not keep the owner: the copy belongs to
// whoever copies, so set-user and set-group would hand out rights nobody gave.
constexpr mode_t keptBits = 01777;

void keepAttributes(int fd, const struct stat& info) {
    // As with cp -a onto a file system without modes or times, the content counts: a refused
    // mode or time leaves the copy as it is.
    ::fchmod(fd, info.st_mode & keptBits);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(fd, times);
}

int copyEntry(int fromFolder, const char* fromName, int toFolder, const char* toName, unsigned char type);
int copyFolder(int fromFolder, const char* fromName, int toFolder, const char* toName);
int copyLink(int fromFolder, const char* fromName, int toFolder, const char* toName, const struct stat& info);
int copySpecial(int toFolder, const char* toName, const struct stat& info);

int copyFile(int fromFolder, const char* fromName, int toFolder, const char* toName) {
    // Non-blocking while opening, so that a fifo put in the file's place meanwhile cannot hang
    // the copy; the descriptor then tells what was opened.
    int in = ::openat(fromFolder, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (in < 0) {
        int error = errno;
        // A link took the file's place since the listing: it is copied as the link it now is.
        if (error == ELOOP && ::fstatat(fromFolder, fromName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            return copyLink(fromFolder, fromName, toFolder, toName, info);
        }
        return error;
    }
    if (::fstat(in, &info) != 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        // Something else took the file's place: copied as what it now is.
        ::close(in);
        if (S_ISDIR(info.st_mode)) return copyFolder(fromFolder, fromName, toFolder, toName);
        return copySpecial(toFolder, toName, info);
    }
    ::fcntl(in, F_SETFL, 0);
    int out = ::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    int64_t copied = 0;
    int failed = copyBytes(in, out, std::numeric_limits<int64_t>::max(), copied);
    ::close(in);
    if (!failed) keepAttributes(out, info);
    if (::close(out) != 0 && !failed) failed = errno;
    return failed;
}

int copyLink(int fromFolder, const char* fromName, int toFolder, const char* toName, const struct stat& info) {
    // Some file systems give links a size of 0: the buffer grows until the target fits.
    std::vector<char> target(static_cast<size_t>(std::max<off_t>(info.st_size, 255)) + 1);
    for (;;) {
        ssize_t length = ::readlinkat(fromFolder, fromName, target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<size_t>(length) < target.size()) {
            target[static_cast<size_t>(length)] = 0;
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlinkat(target.data(), toFolder, toName) != 0) return errno;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(toFolder, toName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int copySpecial(int toFolder, const char* toName, const struct stat& info) {
    if (::mknodat(toFolder, toName, info.st_mode & (S_IFMT | 0600), info.st_rdev) != 0) return errno;
    ::fchmodat(toFolder, toName, info.st_mode & keptBits, 0);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(toFolder, toName, times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int copyFolder(int fromFolder, const char* fromName, int toFolder, const char* toName) {
    int from = ::openat(fromFolder, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) return errno;
    struct stat info {};
    if (::fstat(from, &info) != 0) {
        int error = errno;
        ::close(from);
        return error;
    }
    // Writable by us until its content is in; its own mode comes last.
    if (::mkdirat(toFolder, toName, 0700) != 0) {
        int error = errno;
        ::close(from);
        return error;
    }
    int to = ::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (to < 0) {
        int error = errno;
        ::close(from);
        return error;
    }
    int failed = 0;
    int listed = ::dup(from);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        failed = errno;
        if (listed >= 0) ::close(listed);
    }
    while (listing && !failed) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            failed = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        failed = copyEntry(from, name, to, name, entry->d_type);
    }
    if (listing) ::closedir(listing);
    // The folder's times last: every entry made inside it changed them.
    if (!failed) keepAttributes(to, info);
    ::close(to);
    ::close(from);
    return failed;
}

int copyEntry(int fromFolder, const char* fromName, int toFolder, const char* toName, unsigned char type) {
    // The listing's type spares a stat for files and folders; their descriptors give it anyway.
    if (type == DT_REG) return copyFile(fromFolder, fromName, toFolder, toName);
    if (type == DT_DIR) return copyFolder(fromFolder, fromName, toFolder, toName);
    struct stat info {};
    if (::fstatat(fromFolder, fromName, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    switch (info.st_mode & S_IFMT) {
        case S_IFREG:
            return copyFile(fromFolder, fromName, toFolder, toName);
        case S_IFDIR:
            return copyFolder(fromFolder, fromName, toFolder, toName);
        case S_IFLNK:
            return copyLink(fromFolder, fromName, toFolder, toName, info);
        default:
            return copySpecial(toFolder, toName, info);
    }
}

}  // namespace

std::error_code copyItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (int failed = copyEntry(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), DT_UNKNOWN)) {
        return {failed, std::generic_category()};
    }
    return {};
}

}  // namespace platform
