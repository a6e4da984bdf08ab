#pragma once
// The loop of a thread that owns its own sd-bus connection: one step processes what is queued,
// else waits for the bus, its next deadline or a wake descriptor.

#include <systemd/sd-bus.h>

namespace platform {

// False once the connection broke or the wake descriptor became readable: the loop ends.
bool processOrWait(sd_bus* bus, int wakeFd);

}  // namespace platform
