/*
 * Reads the batteries that power this machine from sysfs in two passes. The first sorts the
 * supplies into batteries and external ones; the second reads each battery's charge and gives it
 * the external power state gathered over all supplies, so it can start only once the first is
 * done.
 */
#include "platform/power/power_supply.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/host/kernel_files.h"

namespace platform {

namespace fs = std::filesystem;
using kernelfiles::readNumber;
using kernelfiles::readWord;

std::optional<std::vector<BatteryReading>> internalBatteries(const fs::path& sys) {
    std::error_code error;
    std::vector<fs::path> supplies;
    for (fs::directory_iterator it(sys / "class/power_supply", error), end; !error && it != end; it.increment(error)) {
        supplies.push_back(it->path());
    }
    // An error while listing, even partway, gives no result at all; a listing without batteries
    // gives an empty vector instead.
    if (error) return std::nullopt;
    std::sort(supplies.begin(), supplies.end());

    std::vector<fs::path> batteries;
    bool externalListed = false, externalOnline = false;
    for (const auto& supply : supplies) {
        if (readWord(supply / "scope") == "Device") continue;
        if (readWord(supply / "type") == "Battery") {
            batteries.push_back(supply);
        } else {
            externalListed = true;
            externalOnline = externalOnline || readNumber(supply / "online") == 1;
        }
    }

    std::vector<BatteryReading> readings;
    for (const auto& battery : batteries) {
        BatteryReading reading;
        // The first figure present decides the pair: a capacity of 57 gives 57 of 100, and
        // energy_now is not looked at. If energy_now is there without energy_full, the charge
        // files are still not tried.
        if (auto capacity = readNumber(battery / "capacity")) {
            reading.current = capacity;
            reading.maximum = 100;
        } else if (auto energy = readNumber(battery / "energy_now")) {
            reading.current = energy;
            reading.maximum = readNumber(battery / "energy_full");
        } else if (auto charge = readNumber(battery / "charge_now")) {
            reading.current = charge;
            reading.maximum = readNumber(battery / "charge_full");
        }
        if (externalListed) {
            reading.externalPower = externalOnline;
        } else {
            auto status = readWord(battery / "status");
            reading.externalPower = status == "Charging" || status == "Full" || status == "Not charging";
        }
        readings.push_back(reading);
    }
    return readings;
}

}  // namespace platform
