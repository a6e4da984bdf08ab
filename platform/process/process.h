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

// Starts argv[0] (looked up in PATH when it has no "/") as the leader of a session of its own,
// for a program that must outlive us (the copy worker). It is our child while we run, and a
// thread of ours reaps it the moment it ends; when we end first, init (or the session's
// subreaper) adopts it. Standard input
// is /dev/null; standard output and error go to `output`, an existing file written from its
// start (neither emptied nor appended to), or /dev/null when that cannot be opened. No other
// descriptor is inherited and signals start at their defaults. Its process id; none when it
// could not be started.
std::optional<int> spawnSession(const std::vector<std::string>& argv, const std::filesystem::path& output);

// Runs argv[0] (looked up in PATH when it has no "/") with these arguments in a process group of
// its own, with /dev/null on 0, 1 and 2 and no other descriptor of ours, and waits for it at most
// `limit`; past that the whole group is killed. The exit status; none when it could not be
// started, was ended by a signal or ran out of time. Blocks: call it from a task.
std::optional<int> runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// What a program wrote and how it ended.
struct CapturedRun {
    std::optional<int> status;  // its exit status; none when a signal ended it
    bool timedOut = false;      // it was still running when its time ran out
    std::string output;         // standard output and standard error, in the order written
};

// Runs `argv` (argv[0] a path to the program, never looked up) through posix_spawn in a process
// group of its own, with `environment` ("NAME=value" entries) as its whole environment, `folder`
// as its working folder, standard input from /dev/null and standard output and error into one
// pipe; no other descriptor of ours reaches it and its signals start at their defaults. Reads
// the pipe until the program itself has exited and then takes what the pipe holds at that
// moment, so a child it left behind holding the pipe cannot keep the caller waiting. After
// `limit` the group is asked to end (SIGTERM), `grace` later it is killed (SIGKILL) when the
// program is still there; a group that ran out of time is killed once the program has gone, so
// nothing it started stays behind. A cancelled task kills the group, reaps the program and
// throws Cancelled. Throws std::system_error with the system's errno when the program cannot be
// started. Blocks: call it from a task.
CapturedRun runCapturing(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::filesystem::path& folder, std::chrono::milliseconds limit,
                         std::chrono::milliseconds grace);

// True when process `pid` exists (signal 0 reaches it) and its command line holds `arguments`
// one right after the other. A process id the system has handed to another program since it was
// recorded (after a reboot) does not count, nor does a process that has ended and waits to be
// reaped (its command line is gone).
bool processRunsWith(int pid, const std::vector<std::string>& arguments);
// The processes of this machine whose command line holds `arguments` one right after the other.
std::vector<int> processesWith(const std::vector<std::string>& arguments);

// The file this process runs (/proc/self/exe resolved); none when the system does not say.
std::optional<std::filesystem::path> runningExecutable();

}  // namespace platform
