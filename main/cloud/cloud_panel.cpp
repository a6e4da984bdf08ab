/*
 * Owns the panel window and runs its life: setup picks and watches the cloud folder, wires the
 * activity feed and puts the view into a window, and after that toggle, show and close move the
 * panel in and out. Before setup there is no window, and show does nothing. The fade counter links
 * show and close, so that the end of an old fade-out cannot hide a panel that was shown again.
 * Callbacks hold the panel weakly, so setup needs the object to be in a shared_ptr already.
 */
#include "main/cloud/cloud_panel.h"

#include <QCursor>
#include <QGuiApplication>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/design/backing_card.h"
#include "main/design/design.h"
#include "platform/task/task.h"
#include "platform/ui/panel.h"
#include "platform/ui/path.h"
#include "platform/ui/screen.h"
#include "platform/ui/status_item.h"

using platform::Rect;

CloudPanel::CloudPanel() : view(new CloudView({0, 0, size.width, size.height})) {}

CloudPanel::~CloudPanel() {
    monitor.reset();
    // Before setup the view has no parent that would delete it. After setup the backing owns it,
    // and deleting it here, while the window still exists, takes it out of that parent, so it is
    // not deleted twice. The QPointer is null if the view is already gone.
    delete view.data();
}

void CloudPanel::setup() {
    // Comes first because cloudRoot, used for the folder and the watcher below, depends on the
    // root picked here.
    pickCloudRoot(Account::shared().me.email);
    std::error_code ignored;  // a folder that cannot be made is watched all the same, silently
    std::filesystem::create_directories(cloudRoot(), ignored);
    watcher.start(cloudRoot());
    std::weak_ptr<CloudPanel> weak = weak_from_this();
    activity.onChange = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->view->setNeedsDisplay();
        if (auto host = self->app.lock()) host->updateStatusBadge();
    };

    Rect bounds{0, 0, size.width, size.height};
    auto window = std::make_unique<KeyPanel>(bounds);
    window->setLevel(platform::WindowLevel::statusBar);
    window->setHasShadow(true);
    window->setOnAllDesktops(true);
    window->setCornerRadius(20);
    auto* backing = new BackingCard(bounds, 20);
    view->setParent(backing);
    view->setFrame(bounds);
    // Qt hides a widget when its parent changes, so it has to be shown again explicitly.
    view->show();
    view->owner = weak;
    window->setContentView(backing);
    // A second setup replaces the window; the view has moved over already.
    panel = std::move(window);
    view->build();
}

bool CloudPanel::isShown() const {
    return panel && panel->isVisible();
}

// For a visible area from (0, 24) to (1920, 1080) and a 24-point icon at (1800, 0), centring gives
// x 1612, which the right limit pulls back to 1512. The icon lies in the upper half, so y starts
// at 24 + 6 = 30 and is raised to the minimum of 32.
Rect CloudPanel::place(const std::optional<Rect>& icon, const std::optional<platform::Point>& pointer,
                       const Rect& visible, platform::Size size) {
    Rect anchor = icon      ? *icon
                  : pointer ? Rect{pointer->x, pointer->y, 0, 0}
                            : Rect{visible.maxX(), visible.minY(), 0, 0};
    double x = std::min(visible.maxX() - size.width - 8, std::max(anchor.midX() - size.width / 2, visible.minX() + 8));
    double y = anchor.midY() < visible.midY() ? anchor.maxY() + 6 : anchor.minY() - 6 - size.height;
    y = std::max(std::min(y, visible.maxY() - size.height - 8), visible.minY() + 8);
    return {x, y, size.width, size.height};
}

void CloudPanel::toggle(const std::optional<Rect>& icon) {
    if (isShown()) {
        close();
        return;
    }
    // The time is recorded by clickedElsewhere alone, so closing by toggle or Escape does not
    // delay the next opening.
    if (closedByClickAt_ &&
        std::chrono::steady_clock::now() - *closedByClickAt_ < std::chrono::duration<double>(reopenGuard)) {
        return;
    }
    show(icon);
}

void CloudPanel::show(const std::optional<Rect>& icon) {
    if (!panel) return;
    // Without a rectangle from the tray the pointer is on the icon, when there is a tray.
    std::optional<platform::Point> pointer;
    if (!icon && platform::StatusItem::trayAvailable()) pointer = platform::Point::from(QCursor::pos());
    std::optional<platform::Screen> screen;
    if (icon || pointer) {
        platform::Point at = icon ? platform::Point{icon->midX(), icon->midY()} : *pointer;
        screen = platform::Screen::of(QGuiApplication::screenAt(at.qt().toPoint()));
    }
    if (!screen) screen = platform::Screen::main();
    // With no screen known, the area is just the panel plus its margins, and place returns a frame
    // at (8, 8).
    Rect visible = screen ? screen->visibleFrame() : Rect{0, 0, size.width + 16, size.height + 16};
    panel->setFrame(place(icon, pointer, visible));

    view->menuOpen = false;
    view->layoutLogin();
    view->reload();
    // The refreshed profile reaches the view through the account's change callback.
    if (Account::shared().signedIn()) platform::detach([] { Account::shared().refresh(); });

    // Makes a fade-out still running out of date: if close took number 5, this raises the count to
    // 6 and the completion finds that they differ.
    ++fades_;
    panel->setAlphaValue(0);
    panel->makeKeyAndOrderFront();
    panel->animateAlpha(1, 0.16);
    // Escape reaches the view when no field has the keyboard.
    if (!panel->focusWidget()) view->setFocus(Qt::OtherFocusReason);
    // Must precede wakeClock, which refuses to start the timer once 0.8 seconds have passed since
    // openedAt.
    view->openedAt = std::chrono::system_clock::now();
    view->wakeClock();
    std::weak_ptr<CloudPanel> weak = weak_from_this();
    monitor = std::make_unique<platform::GlobalMouseMonitor>([weak] {
        if (auto self = weak.lock()) self->clickedElsewhere();
    });
}

void CloudPanel::clickedElsewhere() {
    if (isShown()) closedByClickAt_ = std::chrono::steady_clock::now();
    close();
}

void CloudPanel::close() {
    monitor.reset();
    // A panel that is fading out still counts as shown, so a second close in that time takes a new
    // number and starts the fade again, and the newer completion does the hiding.
    if (!isShown()) return;
    int fade = ++fades_;
    std::weak_ptr<CloudPanel> weak = weak_from_this();
    panel->animateAlpha(0, 0.12, [weak, fade] {
        auto self = weak.lock();
        // A show during the fade-out keeps the panel.
        if (self && self->fades_ == fade && self->panel) self->panel->orderOut();
    });
}
