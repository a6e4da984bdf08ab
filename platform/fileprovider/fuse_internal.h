#pragma once
// What the FUSE front's read and write sides share inside the platform layer. Included after
// FUSE_USE_VERSION is defined.

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/fileprovider/fuse_front.h"

namespace platform {

// How long a waiting request sleeps before it looks again on its own.
inline constexpr auto recheck = std::chrono::milliseconds(100);

inline struct timespec timespecOf(const ItemDate& date) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(since / 1000000000);
    time.tv_nsec = static_cast<long>(since % 1000000000);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000;
        time.tv_sec -= 1;
    }
    return time;
}

inline int64_t sizeOfFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

inline int64_t sizeOfPath(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Collects one answer of the extension; waits for it, or gives up once the front stops.
template <class Result>
class Answer {
public:
    void give(Result result) {
        std::lock_guard lock(mutex_);
        if (result_) return;  // only the first answer counts
        result_ = std::move(result);
        ready_.notify_all();
    }
    std::optional<Result> wait(const bool& stopping, std::mutex& frontMutex) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (result_) return result_;
            ready_.wait_for(lock, recheck);
            if (result_) return result_;
            lock.unlock();
            bool stop;
            {
                std::lock_guard front(frontMutex);
                stop = stopping;
            }
            if (stop) return std::nullopt;
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Result> result_;
};

struct FuseFront::Fetch {
    std::string name;  // the replica name of the version being fetched
    ItemIdentifier id;
    uint64_t ino = 0;
    int64_t size = 0;
    std::shared_ptr<Progress> progress;
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;  // the file the bytes land in, once it exists; the finished file after
    std::atomic<bool> done{false};
    int error = 0;    // errno of a failed fetch
    int handles = 0;  // guarded by the front's mutex
    ~Fetch() {
        if (fd >= 0) ::close(fd);
    }
};

struct FuseFront::FileHandle {
    int fd = -1;  // a file of the replica, whole; or the local copy of a file in the mount
    bool writable = false;
    uint64_t local = 0;  // the inode of the local item it reads or writes
    std::shared_ptr<Fetch> fetch;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// The write side's calls (fuse_writes.cpp): writable and local opens, the release of their
// handles, and the callbacks that change the drive.
struct FuseFront::WriteOps {
    static void open(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* info);
    static void release(FuseFront& front, FileHandle* handle);
    static void registerAll(fuse_lowlevel_ops& ops);
    struct Impl;
};

}  // namespace platform
