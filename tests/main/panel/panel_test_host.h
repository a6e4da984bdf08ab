#pragma once
// The application as the main panel's view sees it, for the panel's tests: real statistics,
// keep-awake and battery watch over fixture trees and a settings file of the test's own, and a
// record of every window and action the view asked for.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "main/monitor/battery_watch.h"
#include "main/monitor/caffeine.h"
#include "main/monitor/system_stats.h"
#include "main/panel/panel_host.h"
#include "main/transfer/model.h"
#include "platform/defaults/defaults.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "tests/support/temp_folder.h"

namespace paneltest {

// A span of the panel's clock in seconds, as the drawings' ages are given.
inline std::chrono::system_clock::duration secs(double seconds) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

struct RecordingHost : PanelHost {
    RecordingHost()
        : stats(SystemStats::Sources{tree / "proc", tree / "sys", tree / "pci.ids", tree.path().string()}),
          battery(store, tree / "sys") {}

    // A battery of this charge in the fixture's power-supply folder, read at once.
    void addBattery(int percent, bool charging) {
        std::filesystem::path folder = tree / "sys/class/power_supply/BAT0";
        std::filesystem::create_directories(folder);
        platform::atomicWrite((folder / "type").string(), "Battery\n");
        platform::atomicWrite((folder / "capacity").string(), std::to_string(percent) + "\n");
        platform::atomicWrite((folder / "status").string(), charging ? "Charging\n" : "Discharging\n");
        battery.update();
    }
    // The machine at an ordinary moment, as the drawings' tests read it.
    void ordinaryStats() {
        stats.cpu = 0.34;
        stats.gpu = 0.18;
        stats.memUsed = 9.3e9;
        stats.memTotal = 16e9;
        stats.diskFree = 200e9;
        stats.diskTotal = 500e9;
    }
    // Keep-awake on for `seconds` more.
    void keepAwakeFor(double seconds) {
        caffeine.until = platform::clock().now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                       std::chrono::duration<double>(seconds));
    }

    bool caffeineOn() const override { return caffeine.isOn(); }
    bool assistantThinking() const override { return false; }
    void syncAlertSize() override { calls.push_back("syncAlertSize"); }
    void hidePanel() override { calls.push_back("hidePanel"); }
    void setCompact(bool on, bool animate) override {
        calls.push_back(std::string("setCompact ") + (on ? "on" : "off") + (animate ? " animated" : ""));
    }
    void snapToEdges(bool) override { calls.push_back("snapToEdges"); }
    const SystemStats* systemStats() const override { return &stats; }
    const Caffeine* keepAwake() const override { return &caffeine; }
    BatteryWatch* batteryWatch() override { return &battery; }
    void showLauncher() override { calls.push_back("showLauncher"); }
    void showTransferDetails() override { calls.push_back("showTransferDetails"); }
    void showCleaner() override { calls.push_back("showCleaner"); }
    void resumeActive() override { calls.push_back("resumeActive"); }
    void revealDone() override { calls.push_back("revealDone"); }
    void lowerMargin() override { calls.push_back("lowerMargin"); }
    void quitApp() override { calls.push_back("quitApp"); }

    testsupport::TempFolder tree{"hlv-panel-host"};
    platform::Defaults store{(tree / "settings.json").string()};
    SystemStats stats;
    Caffeine caffeine{store};
    BatteryWatch battery;
    std::vector<std::string> calls;
};

// A copy of 100 GB under way, 40 done, with 120 GB left on this computer.
inline void copyingJob(Model& model) {
    model.jobDir = "/tmp/job";
    model.st.name = "Fotos 2024";
    model.st.total_bytes = 100e9;
    model.st.bytes_done = 40e9;
    model.macFree = 120e9;
    model.look = Look::copying;
}

}  // namespace paneltest
