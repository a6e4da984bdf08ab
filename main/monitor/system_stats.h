#pragma once
// The one snapshot of this machine's load: processor and graphics use, memory, swap, the
// graphics card's sensors and the home volume's space, with the last 40 processor and graphics
// readings for the panel's sparklines. The application's 2 s timer calls `update`; readers (the
// panel, the menu, the assistant) read the fields as they stand and never trigger a reading.
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SystemStats {
public:
    // Where the readings come from; tests point them at fixture trees.
    struct Sources {
        std::filesystem::path proc = "/proc";
        std::filesystem::path sys = "/sys";
        std::filesystem::path pciIds = "/usr/share/misc/pci.ids";
        std::string home;  // the volume whose space counts; "" is the user's home folder
    };

    // Fills the processor name, the processor count and the memory total, looks the graphics
    // card's name up in the background, then takes a first sample (whose processor load is 0).
    explicit SystemStats(Sources sources);
    SystemStats();  // this machine
    SystemStats(const SystemStats&) = delete;
    SystemStats& operator=(const SystemStats&) = delete;

    // Takes one sample and appends to both histories.
    void update();

    // The processor's name as the user reads it: "(R)", "(TM)" and " CPU" dropped and double
    // blanks made single; an empty `model` is "Apple Silicon" on an Apple machine, else the
    // kernel's machine name.
    static std::string cleanProcessorName(const std::string& model, bool appleMachine, const std::string& machine);

    static constexpr size_t historyLength = 40;

    double cpu = 0;  // share of all processor ticks spent busy since the previous sample, 0...1
    double gpu = 0;  // highest use any graphics card reports, 0...1
    double memUsed = 0;
    double memTotal = 0;
    double diskFree = 0;
    double diskTotal = 0;
    std::string cpuName;
    std::string gpuName;  // set once the background lookup answers
    int cores = 0;
    // Graphics sensors keep their last value when no card reports them.
    double gpuTemp = 0;   // degrees Celsius
    double gpuFan = 0;    // percent
    double gpuPower = 0;  // watts
    double vramUsed = 0;
    double vramFree = 0;
    double swapUsed = 0;
    std::vector<double> cpuHistory;  // oldest first
    std::vector<double> gpuHistory;
    std::optional<std::vector<uint32_t>> lastTicks;

private:
    void sampleProcessors();
    void sampleGraphics();

    Sources sources_;
    // The background name lookup writes through this only while the object lives.
    std::shared_ptr<SystemStats*> self_;
};
