#pragma once
// Where the node's shares are now. A share on a drive remembers the drive's UUID, so a drive
// mounted again under another name ("X 1") is still found; a drive's folder left behind after
// it was unplugged does not count as the drive. Pure file-system queries, any thread.

#include <optional>
#include <string>
#include <vector>

#include "main/node/hd_node.h"

namespace node {

struct DrivePlaces {
    std::vector<std::string> roots;  // folders whose direct children are volumes
    std::string mountTable;          // the kernel's mountinfo
    std::string byUuid;              // udev's folder of links named by file-system UUID

    // This user's roots, /proc/self/mountinfo and /dev/disk/by-uuid.
    static DrivePlaces system();

    // The volume folder `path` lies in (or is), when it is under one of the roots.
    std::optional<std::string> volumeFolder(const std::string& path) const;
    // The mount points of the volumes mounted now, in the table's order.
    std::vector<std::string> volumes() const;
    // Something is at `path`, and when it is on a volume, that volume is mounted now.
    bool existsNow(const std::string& path) const;
    // The UUID of the drive that holds `path`, for a path on a mounted volume.
    std::optional<std::string> volume(const std::string& path) const;
    // "hd" for a whole volume, "pasta" for anything else.
    std::string kind(const std::string& path) const;
    // Where `share` is now, or none while it cannot be reached.
    std::optional<std::string> place(const HDNode::Share& share) const;
};

}  // namespace node
