#pragma once
// The processes of this machine as /proc tells them, and the desktop applications they were
// started as. Every reader takes the /proc root it reads (tests use fixture trees). Reading
// every process costs a few system calls each: call it off the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

struct ProcessRecord {
    int32_t pid = 0;
    uint64_t startTime = 0;  // clock ticks after boot; with the pid it tells one process from the next
    std::string exe;         // the executable's path (its link, less " (deleted)"); "" when it cannot be read
    std::string comm;        // the kernel's short name of the process
    bool kernelThread = false;
    uint64_t cpuTicks = 0;            // user + system time, in clock ticks
    double residentBytes = 0;         // resident memory
    std::optional<uint64_t> ioBytes;  // bytes read from and written to storage; none when not readable
    int64_t gpuClients = 0;           // open graphics-device clients (drm), each client once
};

// Every process in pid order; processes that end while they are read are left out. One reading
// that keeps nothing open: for repeated readings, a `ProcessReader`.
std::vector<ProcessRecord> listProcesses(const std::filesystem::path& proc = "/proc");

// Reads the process table again and again for a fraction of what reading it afresh costs.
// Between readings it keeps each process's stat and io files open and reads them again from
// their start (for a kernel thread, its schedstat alone); it reads the executable's link again
// only when the process's name changes (as an exec changes it); and it looks through the
// descriptors of a process that had no graphics device open only when their number changed
// (which a real /proc tells without a look). Every `refreshEvery` readings each process is read
// whole once more, so nothing it keeps stays wrong for long. What it keeps belongs to one pid and
// start time: a process gone, or a pid taken by another one, starts afresh. Not thread-safe: one
// thread at a time.
class ProcessReader {
public:
    // How many descriptors it may keep open; past that, files are opened for each reading.
    // None: half of what this process may open, at most 16384, the soft limit raised to the hard
    // one the first time more are needed.
    explicit ProcessReader(std::filesystem::path proc = "/proc", std::optional<size_t> descriptorBound = std::nullopt);
    ~ProcessReader();
    ProcessReader(const ProcessReader&) = delete;
    ProcessReader& operator=(const ProcessReader&) = delete;

    // Every process in pid order, as `listProcesses` gives it.
    std::vector<ProcessRecord> read();
    // Closes every descriptor kept and forgets what it knew: the next reading starts afresh.
    void release();
    size_t descriptorsHeld() const { return held_; }

    static constexpr unsigned refreshEvery = 60;

private:
    // What the last reading learnt of one process.
    struct Known {
        uint64_t startTime = 0;
        std::string comm;
        std::string exe;
        // Kept descriptors, -1 when not kept: the stat line, the io counters, a kernel
        // thread's schedstat, and the fd folder (O_PATH), whose size is its number of entries.
        int stat = -1;
        int io = -1;
        int sched = -1;
        int statm = -1;
        int fds = -1;
        bool kernelThread = false;
        bool single = false;    // a process of one thread
        bool noSched = false;   // its schedstat gives no figures
        uint64_t runtime = 0;   // schedstat's nanoseconds before that reading; 0 none
        uint64_t cpuTicks = 0;  // what that reading gave
        std::optional<uint64_t> ioBytes;
        int64_t gpuClients = 0;
        bool ioUnreadable = false;  // io or fd could not be opened (another user's process)
        bool fdUnreadable = false;
        bool graphics = false;     // a descriptor on a graphics device was open
        int64_t descriptors = -1;  // how many it had open then; -1 unknown
        uint64_t reading = 0;      // the last reading that listed it
    };
    bool readKept(const std::string& process, const char* name, int& kept);
    int64_t descriptorCount(const std::string& process, Known& known);
    int keepOrClose(int fd);
    std::vector<int> keptDescriptors() const;  // ascending
    void close(int& fd);
    void forget(Known& known);

    const std::filesystem::path proc_;
    const int32_t self_;  // this process's pid
    size_t bound_;
    const bool boundGiven_;
    bool limitRaised_ = false;
    int folder_ = -1;            // the open /proc
    bool sizedFolders_ = false;  // a real /proc, whose fd folders tell their number of entries
    size_t held_ = 0;
    uint64_t readings_ = 0;
    std::unordered_map<int32_t, Known> known_;
    std::vector<int32_t> pids_;
    std::string buffer_;
};
// Seconds since boot; none when /proc/uptime cannot be read.
std::optional<double> uptimeSeconds(const std::filesystem::path& proc = "/proc");
// The kernel's clock ticks per second (the unit of `startTime` and `cpuTicks`).
double clockTicksPerSecond();

// The last component of the process's unified cgroup ("0::" line): the systemd unit it runs in,
// such as "app-gnome-org.gnome.Terminal-4021.scope"; "" when it cannot be read.
std::string processUnit(const std::filesystem::path& proc, int32_t pid);

// The desktop entry id of the application whose unit this is, as desktops launch applications:
// "app-" [launcher "-"] ID "-" R ".scope", or "app-" [launcher "-"] ID ["@" R] ".service", with
// the unit name's escapes undone ("\x2d" is "-"). None for any other unit.
std::optional<std::string> desktopIdOfUnit(std::string_view unit);

struct DesktopEntry {
    std::string name;  // the untranslated Name
    std::filesystem::path path;
};
// ID.desktop in "applications" of the first data folder that has it.
std::optional<DesktopEntry> findDesktopEntry(const std::string& id,
                                             const std::vector<std::filesystem::path>& dataFolders);
// $XDG_DATA_HOME (else ~/.local/share), then each entry of $XDG_DATA_DIRS (else /usr/local/share
// and /usr/share), as the environment says now.
std::vector<std::filesystem::path> dataFolders();

}  // namespace platform
