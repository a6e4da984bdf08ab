#include "platform/notify/notification.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dbus/bus_call.h"
#include "platform/notify/sound.h"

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
void deliver(const DesktopNotification& note) {
    BusCall notify("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                   "Notify");
    sd_bus_message* call = notify.message();
    bool built = call &&
                 sd_bus_message_append(call, "susss", note.appName.c_str(), 0u, "", note.summary.c_str(),
                                       note.body.c_str()) >= 0 &&
                 sd_bus_message_append(call, "as", 0) >= 0 && sd_bus_message_open_container(call, 'a', "{sv}") >= 0;
    if (built && !note.soundName.empty()) {
        built = sd_bus_message_append(call, "{sv}", "sound-name", "s", note.soundName.c_str()) >= 0;
    }
    built = built && sd_bus_message_close_container(call) >= 0 && sd_bus_message_append(call, "i", -1) >= 0;
    // A notification service that does not answer within a few seconds is as good as none.
    if (built) notify.call(std::chrono::seconds(5));
}

}  // namespace

std::string soundThemeName(const std::string& sound) {
    std::string event = eventSoundId(sound);
    if (!event.empty() || sound.empty()) return event;
    return "message";
}

void DesktopNotification::send() const {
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

void Notification::send() const {
    {
        std::lock_guard lock(hookMutex);
        if (notificationHook) {
            notificationHook(*this);
            return;
        }
    }
    std::string text = title.empty() ? body : title + "\n" + body;
    DesktopNotification{heading, heading, text, soundThemeName(sound)}.send();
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
