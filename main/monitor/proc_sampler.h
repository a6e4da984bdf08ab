#pragma once
// The processes of this machine as applications: each process gets a display name, the
// processes that share one are summed into one row with their processor, memory, disk and
// graphics use. The panel's detail drawers and the assistant read the rows through `top` and
// `topGPU`. A pass runs on the sampler's own worker thread and publishes its whole list at once
// on the main thread; a request while one runs is dropped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/processes.h"
#include "platform/task/serial_queue.h"

// One application row.
struct AppUse {
    std::string name;                 // display name; the key the processes are summed under
    std::optional<std::string> path;  // the application's bundle, or its desktop entry
    double cpu = 0;                   // percent of one core (can exceed 100)
    double mem = 0;                   // resident bytes
    double disk = 0;                  // bytes read and written per second since the previous pass
    int64_t gpuClients = 0;           // graphics-device clients its processes opened
    bool operator==(const AppUse&) const = default;
};

class ProcSampler : public std::enable_shared_from_this<ProcSampler> {
public:
    using Date = std::chrono::system_clock::time_point;

    // `proc` is the process table read; `dataFolders` are where desktop entries are looked for
    // (none: the XDG data folders of the moment of each pass).
    explicit ProcSampler(std::filesystem::path proc = "/proc",
                         std::optional<std::vector<std::filesystem::path>> dataFolders = std::nullopt);
    ProcSampler(const ProcSampler&) = delete;
    ProcSampler& operator=(const ProcSampler&) = delete;

    // Starts a pass unless one is under way; `done` runs on the main thread once its list is
    // published. A request that finds a pass running is dropped and its `done` never runs.
    void refresh(std::function<void()> done);
    // The `n` rows whose `field` (&AppUse::cpu, mem or disk) is above 0, largest first, equal
    // values in the order of `apps`.
    std::vector<AppUse> top(double AppUse::*field, size_t n = 5) const;
    // The `n` rows with graphics clients, most first.
    std::vector<AppUse> topGPU(size_t n = 5) const;

    // The display name and bundle of a command path or process name.
    static std::pair<std::string, std::optional<std::string>> appName(const std::string& comm);
    // Display names of executables and bundles (35 entries).
    static const std::map<std::string, std::string>& friendly();
    // The name a table lookup uses for `exe`: a final "." + digits dropped (python3.11 is
    // python3), then Linux's programs under the names of the programs they stand for (Xorg is
    // WindowServer, systemd is launchd).
    static std::string lookupName(const std::string& exe);

    // One whole pass on the caller's thread: the worker runs it for `refresh`, the benchmark
    // calls it directly (never while a refresh runs).
    std::vector<AppUse> pass();

    std::vector<AppUse> apps;  // the last published list, in no defined order
    Date lastUpdate{};         // when it was published; the distant past before the first
    // What the passes keep open between them (a few kilobytes of the kernel's memory per
    // process) is let go once no request came for this long.
    double keepSeconds = 30;

private:
    // What the previous pass saw of one process.
    struct Seen {
        uint64_t startTime = 0;
        uint64_t cpuTicks = 0;
        std::optional<uint64_t> ioBytes;
        Date at{};
    };
    // The display name given to one process, kept while its pid, start time and command stay.
    struct Naming {
        uint64_t startTime = 0;
        std::string comm;
        std::string name;
        std::optional<std::string> path;
    };
    Naming nameProcess(int32_t pid, uint64_t startTime, const std::string& comm,
                       const std::vector<std::filesystem::path>& folders);

    const std::filesystem::path proc_;
    const std::optional<std::vector<std::filesystem::path>> dataFolders_;
    bool busy_ = false;
    uint64_t requests_ = 0;  // main thread: tells the idle release whether a request came since
    // Touched only on the worker (or by a direct `pass`).
    platform::ProcessReader reader_;
    std::map<int32_t, Seen> lastSeen_;
    std::map<int32_t, Naming> names_;
    platform::SerialQueue queue_;
};
