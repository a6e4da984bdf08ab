#pragma once
// One running copy per user where there is no session bus to own a name on: an exclusive
// flock on a lock file in the user's runtime folder. The kernel drops the lock when its
// process ends, however it ends, so a crashed copy never blocks the next one. Qt-free.

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class InstanceLock {
public:
    // The lock of `name` ("app.halvora.transfer" locks "app.halvora.transfer.lock"), held until
    // the returned object is destroyed; nullptr while another process holds it. Throws
    // std::invalid_argument for a name that is not a plain file name, and std::system_error
    // (the system's text) when no lock file can be made there.
    static std::unique_ptr<InstanceLock> acquire(const std::string& name);

    // Where the lock files live: $XDG_RUNTIME_DIR; without it, our per-user folder
    // "halvora-<uid>" under $TMPDIR (else /tmp), created 0700 and used only while it is a
    // real folder of this user that nobody else can enter. Throws std::system_error otherwise.
    static std::filesystem::path folder();

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::filesystem::path path_;
};

}  // namespace platform
