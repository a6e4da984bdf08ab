/*
 * Tells whether the connection is metered by asking NetworkManager over the system bus, or an
 * installed probe in its place. Nothing is cached: each question to NetworkManager opens and
 * closes its own bus connection, and a failed one leaves both flags false.
 */
#include "platform/network/network.h"

#include <systemd/sd-bus.h>

#include <mutex>

namespace platform {

namespace {
std::mutex probeMutex;
std::function<NetworkPath()> installedProbe;

// NetworkManager's NMMetered values: 1 yes, 3 guessed yes; 0 unknown, 2 no, 4 guessed no.
NetworkPath askNetworkManager() {
    NetworkPath path;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return path;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t metered = 0;
    if (sd_bus_get_property_trivial(bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                    "org.freedesktop.NetworkManager", "Metered", &error, 'u', &metered) >= 0) {
        path.expensive = metered == 1 || metered == 3;
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return path;
}
}  // namespace

NetworkPath currentNetworkPath() {
    std::function<NetworkPath()> probe;
    {
        // Copied under the lock but called after it, so a slow probe doesn't block
        // `setNetworkPathProbe`.
        std::lock_guard lock(probeMutex);
        probe = installedProbe;
    }
    return probe ? probe() : askNetworkManager();
}

void setNetworkPathProbe(std::function<NetworkPath()> probe) {
    std::lock_guard lock(probeMutex);
    installedProbe = std::move(probe);
}

}  // namespace platform
