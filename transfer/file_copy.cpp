/*
 * Reports an item's size and whether its content is local, and prompts the fetch of content that
 * is not. The checks look at the item itself, while hydrate opens the path and so follows a link.
 */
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
    // Size zero asks only for the attribute's length, so an attribute with an empty value counts
    // too.
    state.cloudOnly = ::lgetxattr(path.c_str(), placeholderAttribute, nullptr, 0) >= 0;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.info = info;
    // Sparse local files can also have no blocks, so the file system type decides; statfs is
    // called only for such files.
    if (!state.cloudOnly && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_blocks == 0) {
        struct statfs volume {};
        state.cloudOnly = ::statfs(path.c_str(), &volume) == 0 && volume.f_type == FUSE_SUPER_MAGIC;
    }
    return state;
}

bool isCloudOnly(const std::string& path) {
    return probeSource(path).cloudOnly;
}

std::optional<std::string> hydrate(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "não abriu";
    char byte;
    [[maybe_unused]] ssize_t ignored = ::read(fd, &byte, 1);
    ::close(fd);
    return std::nullopt;
}
