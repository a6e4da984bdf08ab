#pragma once
// What the kernel tells about this machine's load: processor tick counters, memory and swap,
// the graphics cards' own figures, the home volume's space. Every reader takes the root of
// /proc or /sys it reads, so tests run on fixture trees. Nothing here keeps state.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Four counters per processor ("cpuN" lines of /proc/stat, in their order): user; system + irq
// + softirq + steal; idle + iowait; nice. Each is kept as its low 32 bits, so the difference of
// two readings modulo 2^32 is still the true increase. None when the file cannot be read.
std::optional<std::vector<uint32_t>> processorTicks(const std::filesystem::path& proc = "/proc");

// /proc/meminfo in bytes; none when it cannot be read or lacks one of the four figures.
struct MemoryFigures {
    double total = 0;      // MemTotal
    double available = 0;  // MemAvailable
    double swapTotal = 0;
    double swapFree = 0;
};
std::optional<MemoryFigures> memoryFigures(const std::filesystem::path& proc = "/proc");

// Processors online (sys/devices/system/cpu/online), else what sysconf says.
int onlineProcessors(const std::filesystem::path& sys = "/sys");

// The first "model name" of /proc/cpuinfo as the kernel gives it; "" when there is none.
std::string processorModel(const std::filesystem::path& proc = "/proc");
// Whether the device tree's "compatible" list names an "apple," machine.
bool appleMachine(const std::filesystem::path& sys = "/sys");
// The kernel's machine name ("x86_64", "aarch64").
std::string machineName();

// One graphics card's figures under the names the system's statistics use: "Device Utilization
// %", "Temperature(C)", "Fan Speed(%)", "Total Power(W)", "inUseVidMemoryBytes",
// "vramFreeBytes"; a figure the driver does not give is absent.
using Accelerator = std::map<std::string, double>;
// Every drm card<N> with a device folder, in card order. A card that sleeps (runtime power
// "suspended") is left out: reading it would wake it. No drm folder: no card. None when the
// folder is there but cannot be read.
std::optional<std::vector<Accelerator>> accelerators(const std::filesystem::path& sys = "/sys");

// The first card's model from its vendor and device ids in the PCI id list: the bracketed part
// of the device's name when it has one, else the whole name; "" when not found. Reads a large
// file: call it off the main thread.
std::string graphicsModel(const std::filesystem::path& sys = "/sys",
                          const std::filesystem::path& pciIds = "/usr/share/misc/pci.ids");

// Available (to this user) and total bytes of the volume that holds `path`.
struct VolumeSpace {
    double available = 0;
    double total = 0;
};
std::optional<VolumeSpace> volumeSpace(const std::filesystem::path& path);

}  // namespace platform
