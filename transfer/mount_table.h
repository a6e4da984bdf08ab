#pragma once
// Which folders are the roots of mounted drives, from the kernel's mount table (the rule is
// `platform::isDriveMount`: block devices only, so a folder left by an unplugged drive on a
// tmpfs /run or /media reads as missing, or the worker would copy into RAM).

#include <mutex>
#include <set>
#include <string>

#include "platform/volumes/mount_monitor.h"

class MountTable {
public:
    explicit MountTable(std::string path = "/proc/self/mountinfo");
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // True when `folder` (an absolute, standardized path) is the root of a mounted drive.
    bool isVolumeRoot(const std::string& folder);
    // Every drive root, read afresh only when the table changed.
    std::set<std::string> roots();

    // The drive roots of mountinfo text, as the kernel writes it.
    static std::set<std::string> volumeRoots(const std::string& mountinfo);

private:
    platform::MountInfoFile table_;
    bool loaded_ = false;
    std::mutex mutex_;
    std::set<std::string> roots_;
};
