#pragma once
// What the current network connection costs: whether it has a data limit (a metered
// connection) or runs in a low-data mode. Transfers that must not use such networks ask here.

#include <functional>

namespace platform {

struct NetworkPath {
    bool expensive = false;    // metered: a phone's mobile internet, a tethered connection
    bool constrained = false;  // a low-data mode; the Linux desktop has none, so always false
};

// The primary connection as NetworkManager sees it; a desktop without NetworkManager, or one
// that cannot tell, counts as neither expensive nor constrained.
NetworkPath currentNetworkPath();

// Replaces the probe behind currentNetworkPath (nullptr brings NetworkManager back). For tests.
void setNetworkPathProbe(std::function<NetworkPath()> probe);

}  // namespace platform
