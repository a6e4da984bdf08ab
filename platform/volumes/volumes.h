#pragma once
// The kernel's mount table as records, and the rules that say which mounts are drives: one
// parser of /proc/self/mountinfo text and one set of rules for the app and the copy worker.
// Qt-free; only `externalVolumes()` and `currentUserName()` look at the system.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of mountinfo, its texts unescaped.
struct Mount {
    uint64_t mountId = 0;
    uint64_t parentId = 0;
    std::string root;        // the folder of the file system that is mounted
    std::string mountPoint;  // where it is mounted
    std::string type;        // "ext4", "fuse.sshfs"...
    std::string source;      // "/dev/sda1", "tmpfs"...
    bool operator==(const Mount&) const = default;
};

// The mounts of mountinfo text as the kernel writes it, in its order (a later mount on the same
// folder hides the earlier ones). Lines that are cut short or are not mountinfo lines are left
// out.
std::vector<Mount> parseMountInfo(std::string_view mountinfo);

// A field with the kernel's escapes undone: blanks, tabs, newlines and backslashes stand as a
// backslash and three octal digits ("\040"); any other backslash is kept as it is.
std::string unescapeMountField(std::string_view field);

// A drive: a mount of a block device ("/dev/..."), never a pseudo file system. /run and /media
// often live on tmpfs, and an unplugged drive leaves its folder behind there: only the mount
// table tells a drive from the folder it left.
bool isDriveMount(const Mount& mount);

// The folders at which a drive is the top mount (the copy worker's destinations), of mountinfo
// text.
std::set<std::string> driveRoots(std::string_view mountinfo);

// The copy worker's rule for a destination folder (absolute, standardized, need not exist yet):
// inside a drive whose root (the nearest of `driveRoots` above it, "/" never counting) is a
// folder, or else, on the system's own disk, the home folder or inside it. Anything else there
// is most likely the folder an unplugged drive left behind, or a network share: the worker would
// wait for its drive forever. The app applies it before a start, so both agree.
bool destinationOK(const std::string& folder, const std::string& home, const std::set<std::string>& driveRoots);

// The bytes this user may still write on the file system that holds `path` (statvfs: available
// blocks × fragment size); none when the file system cannot be asked.
std::optional<double> availableBytes(const std::string& path);

// The user's external volumes: drives mounted whole (the file system's own root, so no folder of
// it bound elsewhere) at a direct child of /media/USER, /run/media/USER or /mnt whose name does
// not start with ".", each the top mount at its folder. In the table's order.
std::vector<Mount> externalVolumeMounts(std::string_view mountinfo, std::string_view user);
// The same, with the folders that hold volumes given (tests; the drive node's injected roots).
std::vector<Mount> externalVolumeMounts(std::string_view mountinfo, const std::vector<std::string>& parents);
// The folders whose direct children are the user's volumes: /mnt, /media/USER, /run/media/USER.
std::vector<std::string> volumeParents(std::string_view user);
// Their mount points.
std::vector<std::string> externalVolumes(std::string_view mountinfo, std::string_view user);
// The external volumes of this process's table for the user it runs as.
std::vector<std::string> externalVolumes();

// The login name of the user the process runs as (the name the desktop mounts drives under),
// else $USER; empty when neither is known.
std::string currentUserName();

}  // namespace platform
