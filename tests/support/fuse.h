#pragma once
// What tests of FUSE mounts share: why they cannot mount here, and waiting for what a mount or
// its program does on its own time.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

// Why no FUSE mount can be made here, or nothing when /dev/fuse is usable.
inline std::optional<std::string> noFuse() {
    if (::access("/dev/fuse", R_OK | W_OK) == 0) return std::nullopt;
    return std::string("/dev/fuse cannot be used here (") + std::strerror(errno) + "): no FUSE mount";
}

// Looks every 20 ms until `done` holds; false when `limit` passed first.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
