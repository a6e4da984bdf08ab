/*
 * Samples the machine's load into plain fields. The constructor fills the values that are read
 * once, starts the background lookup of the graphics name and calls `update`, which later calls
 * repeat. Processor load is a difference between two samples, so `lastTicks` links each call to
 * the one before. A source that can't be read leaves its fields at their previous values.
 */
#include "main/monitor/system_stats.h"

#include <algorithm>

#include "main/app/entry.h"
#include "platform/host/host.h"
#include "platform/host/host_stats.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::string result;
    size_t at = 0;
    // The search goes on after the replaced part, so inserted text is not searched again. `from`
    // must not be empty, or the position would never advance.
    for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        result.append(text, at, found - at);
        result += to;
    }
    result.append(text, at, std::string::npos);
    text = std::move(result);
}

void appendCapped(std::vector<double>& history, double value) {
    history.push_back(value);
    if (history.size() > SystemStats::historyLength) history.erase(history.begin());
}

}  // namespace

std::string SystemStats::cleanProcessorName(const std::string& model, bool appleMachine, const std::string& machine) {
    std::string name = model;
    replaceAll(name, "(R)", "");
    replaceAll(name, "(TM)", "");
    replaceAll(name, " CPU", "");
    // Comes last because the removals can leave two blanks: "X(R) Y(TM)  CPU @ 2GHz" becomes "X Y
    // @ 2GHz", then "X Y @ 2GHz".
    replaceAll(name, "  ", " ");
    if (!name.empty()) return name;
    return appleMachine ? "Apple Silicon" : machine;
}

SystemStats::SystemStats() : SystemStats(Sources{}) {}

SystemStats::SystemStats(Sources sources) : sources_(std::move(sources)), self_(std::make_shared<SystemStats*>(this)) {
    cpuName = cleanProcessorName(platform::processorModel(sources_.proc), platform::appleMachine(sources_.sys),
                                 platform::machineName());
    cores = platform::onlineProcessors(sources_.sys);
    if (auto memory = platform::memoryFigures(sources_.proc)) memTotal = memory->total;
    // The id list is a large file: read once, off the main thread.
    platform::detach([weak = std::weak_ptr<SystemStats*>(self_), sys = sources_.sys, ids = sources_.pciIds] {
        std::string name = platform::graphicsModel(sys, ids);
        platform::onMain([weak, name] {
            if (auto self = weak.lock()) (*self)->gpuName = name;
        });
    });
    update();
}

void SystemStats::update() {
    sampleProcessors();
    if (auto memory = platform::memoryFigures(sources_.proc)) {
        memUsed = memory->total - memory->available;
        swapUsed = memory->swapTotal - memory->swapFree;
    }
    sampleGraphics();
    // A home given in the sources wins, then the application's `home`, then the platform's home
    // folder.
    std::string volume = sources_.home.empty() ? (home.empty() ? platform::homeFolder() : home) : sources_.home;
    if (auto space = platform::volumeSpace(volume)) {
        diskFree = space->available;
        diskTotal = space->total;
    }
    // Appended even when a reading failed, repeating the last value, so both histories stay
    // equally long.
    appendCapped(cpuHistory, cpu);
    appendCapped(gpuHistory, gpu);
}

void SystemStats::sampleProcessors() {
    auto ticks = platform::processorTicks(sources_.proc);
    if (!ticks) return;
    // When the number of counters changes, the load keeps its last value and the new counters
    // become the baseline.
    if (lastTicks && lastTicks->size() == ticks->size()) {
        double busy = 0, total = 0;
        for (size_t i = 0; i + 3 < ticks->size(); i += 4) {
            // Unsigned subtraction is modulo 2^32: a counter that wrapped still gives its increase.
            auto delta = [&](size_t k) { return static_cast<double>(uint32_t((*ticks)[i + k] - (*lastTicks)[i + k])); };
            // Each processor has four counters, and the third counts towards the total only.
            // Increases of 10, 5, 80 and 5 give 20 busy of 100, a load of 0.2.
            double processorBusy = delta(0) + delta(1) + delta(3);
            busy += processorBusy;
            total += processorBusy + delta(2);
        }
        cpu = total > 0 ? busy / total : 0;
    }
    lastTicks = std::move(ticks);
}

void SystemStats::sampleGraphics() {
    auto cards = platform::accelerators(sources_.sys);
    // Without a reading `gpu` keeps its value, while an empty list of cards sets it to 0.
    if (!cards) return;
    double best = 0;
    for (const auto& figures : *cards) {
        // The keys are in order of preference: the first one a card reports is used and the others
        // are ignored.
        for (const char* key : {"Device Utilization %", "GPU Activity(%)", "GPU Core Utilization"}) {
            auto found = figures.find(key);
            if (found == figures.end()) continue;
            double value = found->second;
            if (value > 100) value /= 10'000'000;
            if (best <= value) best = value;  // NaN compares false and is passed over
            break;
        }
        auto copy = [&](const char* key, double& field) {
            // With several cards, a later one that reports the key overwrites the earlier value.
            if (auto found = figures.find(key); found != figures.end()) field = found->second;
        };
        copy("Temperature(C)", gpuTemp);
        copy("Fan Speed(%)", gpuFan);
        copy("Total Power(W)", gpuPower);
        copy("inUseVidMemoryBytes", vramUsed);
        copy("vramFreeBytes", vramFree);
    }
    // From percent to a share: 45 becomes 0.45, and anything above 100 is capped at 1.
    gpu = std::min(best / 100, 1.0);
}
