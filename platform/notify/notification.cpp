#include "platform/notify/notification.h"

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(const Notification&)> notificationHook;

// Deliveries run on detached threads that may outlive the exit handlers: what they touch
// is never destroyed.
struct Flights {
    std::mutex mutex;
    std::condition_variable landed;
    int inFlight = 0;  // under mutex
};
Flights& flights() {
    static auto* all = new Flights;
    return *all;
}

// One Notify call: texts travel as D-Bus string values, never through a shell or a script.
void deliver(const Notification& note) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string text = note.title.empty() ? note.body : note.title + "\n" + note.body;
    std::string sound = soundThemeName(note.sound);
    bool built =
        sd_bus_message_new_method_call(bus, &call, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "Notify") >= 0 &&
        sd_bus_message_append(call, "susss", note.heading.c_str(), 0u, "", note.heading.c_str(), text.c_str()) >= 0 &&
        sd_bus_message_append(call, "as", 0) >= 0 && sd_bus_message_open_container(call, 'a', "{sv}") >= 0;
    if (built && !sound.empty()) {
        built = sd_bus_message_append(call, "{sv}", "sound-name", "s", sound.c_str()) >= 0;
    }
    built = built && sd_bus_message_close_container(call) >= 0 && sd_bus_message_append(call, "i", -1) >= 0;
    // A notification service that does not answer within a few seconds is as good as none.
    if (built) sd_bus_call(bus, call, 5'000'000, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
}

}  // namespace

std::string soundThemeName(const std::string& sound) {
    if (sound == "Glass") return "complete";
    if (sound == "Funk") return "dialog-warning";
    if (sound == "Sosumi") return "battery-low";
    return sound.empty() ? "" : "message";
}

void Notification::send() const {
    {
        std::lock_guard lock(hookMutex);
        if (notificationHook) {
            notificationHook(*this);
            return;
        }
    }
    Flights& all = flights();
    {
        std::lock_guard guard(all.mutex);
        ++all.inFlight;
    }
    auto delivery = [note = *this, &all] {
        deliver(note);
        std::lock_guard guard(all.mutex);
        --all.inFlight;
        all.landed.notify_all();
    };
    try {
        std::thread(delivery).detach();
    } catch (const std::system_error&) {
        std::lock_guard guard(all.mutex);
        --all.inFlight;
    }
}

bool waitForNotifications(std::chrono::milliseconds limit) {
    Flights& all = flights();
    std::unique_lock guard(all.mutex);
    return all.landed.wait_for(guard, limit, [&] { return all.inFlight == 0; });
}

void setNotificationHook(std::function<void(const Notification&)> hook) {
    std::lock_guard lock(hookMutex);
    notificationHook = std::move(hook);
}

}  // namespace platform
