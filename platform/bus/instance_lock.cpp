#include "platform/bus/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace platform {

namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

std::filesystem::path absoluteFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || value[0] != '/') return {};
    return value;
}

bool plainFileName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path InstanceLock::folder() {
    if (auto runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
    auto base = absoluteFromEnvironment("TMPDIR");
    if (base.empty()) base = "/tmp";
    // The name is fixed, so that every copy finds the same lock; anyone can create it first in
    // a shared /tmp, so it is used only when it is ours alone.
    auto folder = base / ("halvora-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, folder);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) fail(errno, folder);
    if (!S_ISDIR(status.st_mode)) fail(ENOTDIR, folder);
    if (status.st_uid != ::geteuid() || (status.st_mode & 0777) != 0700) fail(EACCES, folder);
    return folder;
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& name) {
    if (!plainFileName(name)) throw std::invalid_argument("InstanceLock: \"" + name + "\" is not a plain file name");
    auto path = folder() / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail(errno, path);
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        fail(error, path);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd, std::move(path)));
}

// The file stays: removing it would let a newcomer lock a fresh file at the same path while an
// older waiter still locks the removed one, and both would think they run alone.
InstanceLock::~InstanceLock() {
    ::close(fd_);
}

}  // namespace platform
