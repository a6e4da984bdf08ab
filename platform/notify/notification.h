#pragma once
// User notifications on the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Sending never blocks the caller and never fails loudly: without a
// session bus or a notification service the notification is simply not shown.

#include <chrono>
#include <functional>
#include <string>

namespace platform {

struct Notification {
    std::string heading;   // the program's own line ("HALVORA Transfer")
    std::string title;     // what happened
    std::string body;      // the details
    std::string sound;     // the system's sound name ("Glass"); empty for silence

    void send() const;
};

// The freedesktop sound theme name that stands in for one of the system's sound names.
std::string soundThemeName(const std::string& sound);

// Waits until every notification sent so far has reached the service or been given up, for
// at most `limit`; true when none is left on its way. A process about to exit calls it so
// that its last notification is not lost with it.
bool waitForNotifications(std::chrono::milliseconds limit);

// Tests: receive every notification here instead of the bus (nullptr restores the bus).
void setNotificationHook(std::function<void(const Notification&)> hook);

}  // namespace platform
