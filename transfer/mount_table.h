#pragma once
// Which folders are the roots of mounted drives, from the kernel's mount table.
//
// A drive is a mount of a block device ("/dev/..."). tmpfs, proc, sysfs, devtmpfs and
// overlay mounts never count: /run and /media folders often live on tmpfs, and a drive
// unplugged from /run/media/$USER leaves a folder there that must read as missing, or the
// worker would copy into RAM.

#include <mutex>
#include <set>
#include <string>

class MountTable {
public:
    explicit MountTable(std::string path = "/proc/self/mountinfo");
    ~MountTable();
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // True when `folder` (an absolute, standardized path) is the root of a mounted drive.
    bool isVolumeRoot(const std::string& folder);
    // Every drive root, read afresh only when the table changed.
    std::set<std::string> roots();

    // The drive roots of mountinfo text, as the kernel writes it.
    static std::set<std::string> volumeRoots(const std::string& mountinfo);

private:
    void refreshLocked();

    std::string path_;
    int watch_ = -1;  // the kernel's table, polled for changes so it is read only when one happened
    bool loaded_ = false;
    std::mutex mutex_;
    std::set<std::string> roots_;
};
