#pragma once
// Following the kernel's mount table: the copy worker asks whether it changed before it reads
// it again, and the app is told of every external volume mounted while it runs. Qt-free.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/volumes/volumes.h"

namespace platform {

// A mountinfo file. The kernel flags a descriptor of a /proc mountinfo file (POLLPRI and POLLERR)
// after each change of the mount namespace it shows, and clears the flag when the descriptor is
// polled; any other file (tests write their own tables) is read afresh at every look.
class MountInfoFile {
public:
    explicit MountInfoFile(std::string path = "/proc/self/mountinfo");
    ~MountInfoFile();
    MountInfoFile(const MountInfoFile&) = delete;
    MountInfoFile& operator=(const MountInfoFile&) = delete;

    const std::string& path() const { return path_; }
    // The descriptor the kernel flags, or -1 when the file is no kernel table (or cannot be opened).
    int changeDescriptor() const { return fd_; }
    // True when the table may have changed since the last look; never waits. A file the kernel
    // does not flag always may have.
    bool changed();
    // The whole table as it is now; empty when it cannot be read.
    std::string read();

private:
    std::string path_;
    int fd_ = -1;
};

// The volumes mounted since the last look at the table. A volume is new when the last table
// lacked its mount (its mount id at its folder): unmounted and mounted again between two looks,
// it is new only when the kernel gave the mount another id, since freed ids are handed out again.
class VolumeDiff {
public:
    explicit VolumeDiff(std::string user) : user_(std::move(user)) {}
    // The external volumes of `mountinfo` (see `externalVolumes`) that the previous table lacked,
    // in the table's order; none the first time, when every volume was there before us.
    std::vector<std::string> update(std::string_view mountinfo);

private:
    std::string user_;
    std::optional<std::set<std::pair<uint64_t, std::string>>> known_;  // mount id and mount point
};

// Tells of each external volume mounted from now on (not those mounted at the start). A thread of
// its own waits for the kernel's flag, reads the table and hands each new mount point to `onMount`
// through `deliver` (the app passes `onMain`).
class MountMonitor {
public:
    using Deliver = std::function<void(std::function<void()>)>;

    MountMonitor(std::function<void(const std::string& volume)> onMount, Deliver deliver,
                 std::string mountinfo = "/proc/self/mountinfo", std::string user = currentUserName());
    // Stops the thread; a delivery already handed over still runs.
    ~MountMonitor();
    MountMonitor(const MountMonitor&) = delete;
    MountMonitor& operator=(const MountMonitor&) = delete;

    // False when the table is no kernel table that tells of changes: nothing will be reported.
    bool watching() const { return thread_.joinable(); }

private:
    void run();

    MountInfoFile table_;
    VolumeDiff diff_;
    std::function<void(const std::string&)> onMount_;
    Deliver deliver_;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace platform
