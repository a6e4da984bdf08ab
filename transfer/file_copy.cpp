#include "transfer/file_copy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

const char* const placeholderAttribute = "user.com.dropbox.placeholder";

std::optional<int64_t> fileSize(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<int64_t>(info.st_size);
}

SourceState probeSource(const std::string& path) {
    SourceState state;
    state.cloudOnly = ::lgetxattr(path.c_str(), placeholderAttribute, nullptr, 0) >= 0;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.info = info;
    if (!state.cloudOnly && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_blocks == 0) {
        struct statfs volume {};
        state.cloudOnly = ::statfs(path.c_str(), &volume) == 0 && volume.f_type == FUSE_SUPER_MAGIC;
    }
    return state;
}

bool isCloudOnly(const std::string& path) { return probeSource(path).cloudOnly; }

std::optional<std::string> hydrate(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "não abriu";
    char byte;
    [[maybe_unused]] ssize_t ignored = ::read(fd, &byte, 1);
    ::close(fd);
    return std::nullopt;
}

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
