#pragma once
// Battery alerts: reads the machine's own battery once a minute (the application's 60 s timer)
// and calls `onWarn` once per threshold as the charge falls to 20, 10 and 5 %, unless the machine
// is on external power or the user switched the alerts off with the panel's battery tool.
// Main thread only.

#include <filesystem>
#include <functional>
#include <set>

#include "platform/defaults/defaults.h"

class BatteryWatch {
public:
    // Reads "batteryAlert" from `store`, then the battery once. A threshold already reached at
    // creation counts as announced (the callback is not set yet).
    explicit BatteryWatch(platform::Defaults& store, std::filesystem::path sys = "/sys");
    BatteryWatch();  // on the application's settings and this machine
    BatteryWatch(const BatteryWatch&) = delete;
    BatteryWatch& operator=(const BatteryWatch&) = delete;

    // Reads the battery; may call `onWarn` with the current percent (at most once per call).
    void update();

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);  // stored at once under "batteryAlert"

    static constexpr int thresholds[] = {20, 10, 5};

    bool hasBattery = false;  // a battery of this machine was found at the last reading
    int percent = 100;
    bool charging = true;  // on external power at the last reading
    std::set<int> warned;  // thresholds announced since the last time on external power
    std::function<void(int percent)> onWarn;

private:
    platform::Defaults& store_;
    const std::filesystem::path sys_;
    bool enabled_ = true;
};
