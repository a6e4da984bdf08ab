/*
 * Turns battery readings into warnings. The constructor loads the stored switch and takes a first
 * reading; each later `update` refreshes the public fields and announces at most one threshold.
 * The set of announced thresholds keeps a warning from repeating until external power empties it.
 */
#include "main/monitor/battery_watch.h"

#include "main/account/prefs.h"
#include "platform/power/power_supply.h"

namespace {
constexpr const char* enabledKey = "batteryAlert";
}

BatteryWatch::BatteryWatch() : BatteryWatch(Prefs::d()) {}

BatteryWatch::BatteryWatch(platform::Defaults& store, std::filesystem::path sys) : store_(store), sys_(std::move(sys)) {
    // Absent, or anything but a Boolean: on.
    auto stored = store_.object(enabledKey);
    const bool* flag = stored ? std::get_if<bool>(&*stored) : nullptr;
    enabled_ = flag ? *flag : true;
    update();
}

void BatteryWatch::setEnabled(bool on) {
    enabled_ = on;
    store_.set(enabledKey, platform::Value(on));
}

void BatteryWatch::update() {
    auto batteries = platform::internalBatteries(sys_);
    hasBattery = false;
    if (!batteries) return;
    // With several batteries the last one read wins.
    for (const auto& battery : *batteries) {
        hasBattery = true;
        int64_t current = battery.current.value_or(100);
        int64_t maximum = battery.maximum.value_or(100);
        // Multiplied first because the division is in integers: 45 of 90 gives 50, while 45 / 90
        // alone would be 0. A maximum of zero or less leaves the current value as the percentage.
        percent = static_cast<int>(maximum > 0 ? current * 100 / maximum : current);
        charging = battery.externalPower;
    }
    if (!hasBattery) return;
    if (charging) {
        warned.clear();
        return;
    }
    if (!enabled_) return;
    for (int threshold : thresholds) {
        if (threshold >= percent && !warned.contains(threshold)) {
            warned.insert(threshold);
            if (onWarn) onWarn(percent);
            return;
        }
    }
}
