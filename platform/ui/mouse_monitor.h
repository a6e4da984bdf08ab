#pragma once
// A global monitor of left and right mouse-down events in other applications, as the Mac's
// global event monitor sees them: clicks in this application's own windows are not reported.
// On X11 it listens to the server's raw button events (XInput 2), which every press produces
// however short, a touchpad tap included; where the desktop does not tell us about other
// applications' clicks, this application losing the active state stands in for them.
// Destroying the monitor removes it.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace platform {

class GlobalMouseMonitor : public QObject {
public:
    explicit GlobalMouseMonitor(std::function<void()> handler);
    ~GlobalMouseMonitor() override;

    // Whether other applications' clicks are seen (X11), rather than only deactivation.
    bool seesOtherApplications() const { return display_ != nullptr; }

private:
    void readEvents();
    void fire();

    std::function<void()> handler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void* display_ = nullptr;  // our own connection, so Qt's event handling never sees the raw events
    int opcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
