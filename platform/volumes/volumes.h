#pragma once
// The kernel's mount table as records: one parser of /proc/self/mountinfo text for the app
// and the copy worker, each of which applies its own rule to the mounts. Qt-free; no I/O.

#include <cstdint>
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

}  // namespace platform
