#include "platform/findersync/findersync.h"

namespace platform {

// The file-manager actions are not installed by this version: nothing is enabled, and there is
// no place yet to manage them.
bool extensionEnabled() {
    return false;
}

void showExtensionManagement() {}

}  // namespace platform
