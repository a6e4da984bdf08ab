#pragma once
// The processes of this machine as /proc tells them, and the desktop applications they were
// started as. Every reader takes the /proc root it reads (tests use fixture trees). Reading
// every process costs a few system calls each: call it off the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// Every process in pid order; processes that end while they are read are left out.
std::vector<ProcessRecord> listProcesses(const std::filesystem::path& proc = "/proc");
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
