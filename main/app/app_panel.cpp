// The application's side of the floating main panel: building the window, switching between
// the strip and the full panel, snapping to the screen's edges, following the drawer's height,
// the one animated frame change that remembers the window's place, and the panel's timers.
// The placement rules are pure functions in the Mac's y-up coordinates (panel_frame.h); this
// file converts once, at the window.

#include <QEasingCurve>
#include <QGuiApplication>
#include <QRect>
#include <cmath>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/panel/panel_frame.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

using platform::Rect;
using platform::Screen;

namespace {

constexpr int frameMillis = 240;

QRect pixels(const Rect& desktop) {
    return QRect(int(std::lround(desktop.x)), int(std::lround(desktop.y)), int(std::lround(desktop.width)),
                 int(std::lround(desktop.height)));
}

// The ease-out timing curve, cubic Bézier (0, 0, 0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

Rect App::screenFrame() const {
    std::optional<Screen> screen;
    if (panel) screen = Screen::of(panel->screen());
    if (!screen) screen = Screen::main();
    return screen ? screen->macVisibleFrame() : panel_frame::fallbackVisible;
}

Rect App::panelFrame() const {
    if (frameAnimation_) return frameTarget_;
    return panel ? Screen::macFromDesktop(panel->frame()) : Rect{};
}

double App::drawerHeight(const PanelDrawer& drawer) const {
    return panel_frame::drawerHeight(drawer, caffeine->isOn());
}

bool App::caffeineOn() const {
    return caffeine->isOn();
}

bool App::assistantThinking() const {
    return assistant->thinking;
}

void App::setMask(double radius) {
    if (effect) effect->setRadius(radius);
    if (panel) panel->setCornerRadius(radius);
}

void App::buildPanel() {
    if (panel) return;
    using namespace panel_frame;
    // 1-2. The main screen's visible frame; the saved place when it is still near the screen.
    auto screen = Screen::main();
    Rect visible = screen ? screen->macVisibleFrame() : fallbackVisible;
    platform::Point origin = startOrigin(Prefs::d().stringFor("origin"), visible);
    Rect frame{origin.x, origin.y, fullSize.width, fullSize.height};
    // 3. A floating panel above ordinary windows on every desktop.
    auto window = std::make_unique<KeyPanel>(Screen::desktopFromMac(frame));
    window->setLevel(platform::WindowLevel::floating);
    window->setOnAllDesktops(true);
    window->setHasShadow(true);
    // The windows the user opens keep clear of the panel while it shows.
    std::weak_ptr<App> weakSelf = weak_from_this();
    platform::setAvoidedFrame([weakSelf]() -> std::optional<platform::Rect> {
        auto app = weakSelf.lock();
        if (!app || !app->panel || !app->panel->isVisible()) return std::nullopt;
        return app->panel->frame();
    });
    // 4-5. The view on its backing card.
    Rect bounds{0, 0, fullSize.width, fullSize.height};
    auto* card = new BackingCard(bounds, 18);
    auto* panelView = new PanelView(bounds, card);
    panelView->model = model.get();
    panelView->app = std::static_pointer_cast<PanelHost>(shared_from_this());
    panel = std::move(window);
    effect = card;
    view = panelView;
    setMask(18);
    // 6. Assigned, not stored: only the user's choice writes "mode".
    view->mode = startMode(model->look, Prefs::d().stringFor("mode"), model->jobDir.has_value());
    // 7.
    panel->setContentView(card);
    panel->orderFrontRegardless();
    // 8. A click in another application closes the keep-awake drawer, no other.
    std::weak_ptr<App> weak = weak_from_this();
    panelMonitor = std::make_unique<platform::GlobalMouseMonitor>([weak] {
        auto app = weak.lock();
        if (app && app->view && app->view->userDrawer() == PanelDrawer::cafe())
            app->view->setUserDrawer(PanelDrawer::none());
    });
    // 9-10.
    if (Prefs::on("compact")) setCompact(true, false);
    snapToEdges(false);
}

void App::setCompact(bool on, bool animate) {
    if (!panel || !view) return;
    using namespace panel_frame;
    // 1. The frame before the drawer closes: a resize that closing starts is replaced below.
    Rect visible = screenFrame();
    Rect frame = panelFrame();
    // 2-4.
    if (on) view->setUserDrawer(PanelDrawer::none());
    view->compact = on;
    platform::Size size =
        on ? compactSize : platform::Size{fullSize.width, fullSize.height + drawerHeight(view->drawer())};
    // 5-8.
    setMask(on ? 25 : 18);
    Prefs::d().set("compact", platform::Value(on));
    setFrame(resizedKeepingCorner(frame, visible, size), animate);
    view->setNeedsDisplay();
}

void App::snapToEdges(bool animate) {
    if (!panel) return;
    setFrame(panel_frame::snapped(panelFrame(), screenFrame()), animate);
}

void App::syncAlertSize() {
    if (!panel || !view || view->compact) {
        alertShown = false;
        return;
    }
    PanelDrawer wanted = view->drawer();
    alertShown = wanted == PanelDrawer::alert();
    double height = panel_frame::fullSize.height + drawerHeight(wanted);
    if (auto frame = panel_frame::followingDrawer(panelFrame(), screenFrame(), height)) setFrame(*frame, true);
}

void App::setFrame(const Rect& frame, bool animate) {
    if (!panel) return;
    // One animation at a time: the one replaced stores nothing.
    if (QVariantAnimation* running = frameAnimation_) {
        frameAnimation_ = nullptr;
        running->stop();
        running->deleteLater();
    }
    Rect desktop = Screen::desktopFromMac(frame);
    if (!animate) {
        panel->setFrame(desktop);
        storeOrigin();
        if (view) view->setNeedsDisplay();
        return;
    }
    auto* animation = new QVariantAnimation(panel.get());
    animation->setStartValue(QRect(panel->geometry()));
    animation->setEndValue(pixels(desktop));
    animation->setDuration(frameMillis);
    animation->setEasingCurve(easeOut());
    KeyPanel* window = panel.get();
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& value) { window->setFrame(Rect::from(QRectF(value.toRect()))); });
    std::weak_ptr<App> weak = weak_from_this();
    QObject::connect(animation, &QVariantAnimation::finished, window, [weak, animation, desktop] {
        auto app = weak.lock();
        if (!app || app->frameAnimation_ != animation) return;
        app->frameAnimation_ = nullptr;
        app->panel->setFrame(desktop);
        app->storeOrigin();
        if (app->view) app->view->setNeedsDisplay();
        animation->deleteLater();
    });
    frameAnimation_ = animation;
    frameTarget_ = frame;
    animation->start();
}

void App::storeOrigin() {
    Rect mac = Screen::macFromDesktop(panel->frame());
    Prefs::d().set("origin", platform::Value(panel_frame::originText({mac.x, mac.y})));
}

void App::startPanelTimers() {
    auto self = shared_from_this();
    // Sizes the panel for an alert the first poll would otherwise wait 3 s to show.
    platform::after<App>(0.5, self, [](App& app) { app.syncAlertSize(); });
    // The animation step: the view says when it must be redrawn, and when it must step again.
    if (!view) return;
    panelStep = std::make_unique<StepTimer>(view);
    panelStep->start();
}
