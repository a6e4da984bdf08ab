#pragma once
// The cloud panel: the dark glass card that drops down from the tray icon, with the one
// `CloudView` that fills it, the application's one activity feed and the watcher of the local
// cloud folder. It is placed under the icon, fades in and out, and closes when the user
// clicks in another application. Main thread only; held in a shared_ptr (the feed's callback
// and the view hold it weakly).

#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "main/account/activity_log.h"
#include "main/cloud/cloud_host.h"
#include "main/cloud/cloud_view.h"
#include "main/design/key_panel.h"
#include "main/sync/folder_watcher.h"
#include "platform/ui/geometry.h"
#include "platform/ui/mouse_monitor.h"

class CloudPanel : public std::enable_shared_from_this<CloudPanel> {
public:
    static constexpr platform::Size size{400, 560};

    CloudPanel();
    ~CloudPanel();
    CloudPanel(const CloudPanel&) = delete;
    CloudPanel& operator=(const CloudPanel&) = delete;

    std::weak_ptr<CloudHost> app;
    std::unique_ptr<KeyPanel> panel;                        // built by setup
    const QPointer<CloudView> view;                         // the panel's only content, for the life of this object
    std::unique_ptr<platform::GlobalMouseMonitor> monitor;  // while shown
    ActivityLog activity;
    FolderWatcher watcher;

    // The signed-in account's cloud folder, made and watched; the feed's changes redraw the
    // view and the badge; the window, and the view's fields and timer.
    void setup();
    bool isShown() const;
    // `icon` is the tray icon's rectangle on the desktop when the tray tells it.
    void toggle(const std::optional<platform::Rect>& icon);
    void show(const std::optional<platform::Rect>& icon);
    void close();

    // The panel's frame on the desktop (y down) for a tray icon's rectangle, else the pointer
    // (the pointer is on the icon when a tray reports no rectangle), else the top-right corner
    // of `visible`: centred under the anchor, 6 points below it for an anchor in the upper half
    // (6 points above it for a bottom tray), and kept 8 points inside `visible` (the right and
    // the top limits win on a frame too small).
    static platform::Rect place(const std::optional<platform::Rect>& icon,
                                const std::optional<platform::Point>& pointer, const platform::Rect& visible,
                                platform::Size size = CloudPanel::size);

    // A tray click this soon after a click elsewhere closed the panel leaves it closed: on a
    // D-Bus tray the icon belongs to another program, so pressing it closes the panel first.
    static constexpr double reopenGuard = 0.5;

private:
    void clickedElsewhere();

    int fades_ = 0;  // counts shows and closes: a fade-out ends in ordering out only if none followed
    std::optional<std::chrono::steady_clock::time_point> closedByClickAt_;
};
