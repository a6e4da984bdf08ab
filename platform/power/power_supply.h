#pragma once
// The machine's own batteries as /sys/class/power_supply tells them: a battery that powers
// this machine (type "Battery", scope not "Device"; a mouse's or a headset's is "Device"), its
// charge, and whether the machine runs on external power.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

struct BatteryReading {
    // The charge as a current and a maximum: `capacity` (percent) over 100, else energy_now over
    // energy_full, else charge_now over charge_full; none where the battery tells neither.
    std::optional<int64_t> current;
    std::optional<int64_t> maximum;
    // On external power: any supply that is not a battery (and not a device's own) is online;
    // where none is listed, the battery says "Charging", "Full" or "Not charging".
    bool externalPower = false;
};

// The internal batteries in name order; none when the power-supply class cannot be read.
std::optional<std::vector<BatteryReading>> internalBatteries(const std::filesystem::path& sys = "/sys");

}  // namespace platform
