#pragma once
// User notifications on the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Sending never blocks the caller and never fails loudly: without a
// session bus or a notification service the notification is simply not shown.

#include <chrono>
#include <functional>
#include <string>

namespace platform {

// What the notification service receives, field for field: the caller words the program's name,
// the summary line and the body itself and names the sound by its freedesktop theme name. It
// replaces no earlier notification and expires when the service decides.
struct DesktopNotification {
    std::string appName;    // "HALVORA Cloud"
    std::string summary;    // the first line, as shown
    std::string body;       // the details
    std::string soundName;  // a freedesktop sound theme name ("message-new-instant"); empty for silence

    void send() const;
};

// The copy worker's form: the program's line doubles as the summary, and the title leads the body.
struct Notification {
    std::string heading;  // the program's own line ("HALVORA Transfer")
    std::string title;    // what happened
    std::string body;     // the details
    std::string sound;    // the system's sound name ("Glass"); empty for silence

    void send() const;
};

// The freedesktop sound theme name that stands in for one of the system's sound names.
std::string soundThemeName(const std::string& sound);

// Waits until every notification sent so far (in either form) has reached the service or been
// given up, for at most `limit`; true when none is left on its way. A process about to exit
// calls it so that its last notification is not lost with it.
bool waitForNotifications(std::chrono::milliseconds limit);

// Tests: receive every notification of the worker's form here instead of the bus (nullptr
// restores the bus).
void setNotificationHook(std::function<void(const Notification&)> hook);

}  // namespace platform
