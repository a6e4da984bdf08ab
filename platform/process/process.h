#pragma once
// Running other programs: by argument vector, never through a shell.

#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up in PATH when it has no "/") with these arguments in a new session,
// detached: it outlives us, inherits no descriptor but /dev/null on 0, 1 and 2, and is reaped
// without our waiting for it. False when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

}  // namespace platform
