#pragma once
// Running other programs: by argument vector, never through a shell.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (looked up in PATH when it has no "/") with these arguments in a new session,
// detached: it outlives us, inherits no descriptor but /dev/null on 0, 1 and 2, and is reaped
// without our waiting for it. False when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);

// Runs argv[0] (looked up in PATH when it has no "/") with these arguments in a process group of
// its own, with /dev/null on 0, 1 and 2 and no other descriptor of ours, and waits for it at most
// `limit`; past that the whole group is killed. The exit status; none when it could not be
// started, was ended by a signal or ran out of time. Blocks: call it from a task.
std::optional<int> runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The file this process runs (/proc/self/exe resolved); none when the system does not say.
std::optional<std::filesystem::path> runningExecutable();

}  // namespace platform
