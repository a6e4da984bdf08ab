/*
 * Answers which folders are drive roots from a cached set, refilled under a mutex when the mount
 * table changes.
 */
#include "transfer/mount_table.h"

#include "platform/volumes/volumes.h"

MountTable::MountTable(std::string path) : table_(std::move(path)) {}

std::set<std::string> MountTable::volumeRoots(const std::string& mountinfo) {
    return platform::driveRoots(mountinfo);
}

bool MountTable::isVolumeRoot(const std::string& folder) {
    return roots().count(folder) > 0;
}

std::set<std::string> MountTable::roots() {
    std::lock_guard lock(mutex_);
    // An empty set can also mean no drives, so loaded_ is what forces the first read.
    if (!loaded_ || table_.changed()) {
        roots_ = platform::driveRoots(table_.read());
        loaded_ = true;
    }
    return roots_;
}
