#pragma once
// logind's inhibitor locks, as one request for every caller: the keep-awake service holds one
// while it is on, and before the copy worker is started under systemd-inhibit the app asks for
// the same lock and gives it back at once. Where logind is missing or refuses, systemd-inhibit
// would fail and the copy would never start, so the worker then runs without it. Qt-free.

#include <chrono>
#include <string>

namespace platform {

// Asks org.freedesktop.login1 on the system bus for an inhibitor lock of `what` ("idle:sleep")
// in `mode` ("block"), in the names of `who` and `why`. The lock's descriptor, close-on-exec (the
// lock lasts until every copy is closed); -1 without a system bus, without logind, on a refusal
// or when no answer comes within `timeout`. Blocks: call it off the main thread.
int takeInhibitor(const std::string& what, const std::string& who, const std::string& why, const std::string& mode,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Whether logind grants that lock now: taken and closed again.
bool logindGrantsInhibitor(const std::string& what, const std::string& who, const std::string& why,
                           const std::string& mode,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace platform
