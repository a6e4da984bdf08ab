#pragma once
// A global monitor of left and right mouse-down events in other applications, as the Mac's
// global event monitor sees them: clicks in this application's own windows are not reported.
// On X11 the pointer's buttons are read from the server while the monitor lives; where the
// desktop does not tell us about other applications' clicks, this application losing the
// active state stands in for them. Destroying the monitor removes it.

#include <QObject>
#include <QTimer>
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
    void poll();
    void fire();

    std::function<void()> handler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void* display_ = nullptr;
    unsigned int lastButtons_ = 0;
    QTimer timer_;
};

}  // namespace platform
