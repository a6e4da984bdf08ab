/*
 * Asks logind over the system bus for an inhibitor lock and hands the caller a descriptor that
 * keeps it. takeInhibitor opens a connection for the one request and closes it before returning,
 * so calls share nothing; logindGrantsInhibitor builds on it and closes the lock at once, leaving
 * only the yes or no.
 */
#include "platform/power/inhibit_check.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace platform {

int takeInhibitor(const std::string& what, const std::string& who, const std::string& why, const std::string& mode,
                  std::chrono::milliseconds timeout) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return -1;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int lock = -1;
    // Each step runs only if the one before succeeded; a failure leaves lock at -1 and falls
    // through to the shared cleanup. sd-bus counts in microseconds, so 2000 ms becomes 2000000.
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit") >= 0 &&
        sd_bus_message_append(call, "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str()) >= 0 &&
        sd_bus_call(bus, call, static_cast<uint64_t>(timeout.count()) * 1000, &error, &reply) >= 0) {
        int received = -1;
        // The message owns the descriptor it carries and closes it when freed: ours is a copy,
        // close-on-exec, so no program we start keeps the machine awake by accident.
        if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
            lock = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return lock;
}

bool logindGrantsInhibitor(const std::string& what, const std::string& who, const std::string& why,
                           const std::string& mode, std::chrono::milliseconds timeout) {
    int lock = takeInhibitor(what, who, why, mode, timeout);
    if (lock < 0) return false;
    ::close(lock);
    return true;
}

}  // namespace platform
