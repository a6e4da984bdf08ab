#pragma once
// Measuring what files take on disk, for the storage cleaner and the junk summary.

#include <sys/types.h>

#include <optional>
#include <string>

class Scan {
public:
    // The bytes allocated on disk for `path` (blocks × 512, so sparse and compressed files count
    // what they really use). A folder sums the regular files of its whole tree, hidden ones
    // included; the walk follows no link, never enters another file system (a mount below it, a
    // network drive) and passes over what it cannot read. A link itself counts its own blocks; a
    // path that cannot be examined is 0. With `owner`, only that user's files count (a shared
    // folder holds other users' files). Runs on the caller's thread and touches no shared state.
    static double allocated(const std::string& path, std::optional<uid_t> owner = std::nullopt);
};
