/*
 * Subscribes to logind's PrepareForSleep signal and runs a thread that processes the bus until the
 * eventfd is written. On a wake, onPrepareForSleep calls handler_ on that thread, which passes the
 * callback on to deliver_. The destructor signals and joins first, and only then closes the
 * eventfd and the bus the thread uses.
 */
#include "platform/power/wake_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/signal/bus_wait.h"

namespace platform {

namespace {

int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    int sleeping = 1;
    // The signal carries true before sleep and false after waking; an unreadable message is
    // dropped.
    if (sd_bus_message_read(message, "b", &sleeping) < 0 || sleeping) return 0;
    auto* watch = static_cast<std::function<void()>*>(userdata);
    (*watch)();
    return 0;
}

}  // namespace

WakeWatch::WakeWatch(std::function<void()> onWake, Deliver deliver)
    : onWake_(std::move(onWake)), deliver_(std::move(deliver)) {
    if (sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    handler_ = [this] {
        // Copied, so that a delivery run after this object is gone does not reach into it.
        auto wake = onWake_;
        deliver_([wake] { wake(); });
    };
    // The sender is logind's well-known name: the bus delivers only what its owner sends.
    if (sd_bus_match_signal(bus_, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep, &handler_) < 0) {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

WakeWatch::~WakeWatch() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void WakeWatch::run() {
    while (processOrWait(bus_, stop_)) {
    }
}

}  // namespace platform
