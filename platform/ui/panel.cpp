#include "platform/ui/panel.h"

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/view.h"

// Xlib's macros (None, Bool, Status...) clash with Qt's names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform {

Panel::Panel(const Rect& contentRect, bool keyCapable) : QWidget(nullptr), keyCapable_(keyCapable) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    applyFlags();
    setFrame(contentRect);
}

Panel::~Panel() {
    if (fade_) fade_->stop();
}

void Panel::applyFlags() {
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (level_ >= WindowLevel::popUpMenu) {
        // A pop-up sits exactly where it is put, outside the window manager's placement.
        flags |= Qt::Tool | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
    } else {
        flags |= Qt::Tool;
        if (level_ > WindowLevel::normal) flags |= Qt::WindowStaysOnTopHint;
    }
    if (!keyCapable_) flags |= Qt::WindowDoesNotAcceptFocus;
    bool wasVisible = QWidget::isVisible();
    setWindowFlags(flags);
    if (wasVisible) show();
}

namespace {

Display* x11Display() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Before the window is mapped: the window manager reads these when it manages the window (and
// drops _NET_WM_STATE when it is withdrawn, so every showing sets them again). Qt merges its own
// states (the stays-on-top one) with what it finds there. A panel is never a taskbar or pager
// entry; one on every desktop is sticky and on the desktop "all".
void setDesktopState(QWidget& window, bool allDesktops) {
    Display* display = x11Display();
    if (!display) return;
    Window id = static_cast<Window>(window.winId());
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<Atom> wanted = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                                XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    if (allDesktops) wanted.push_back(XInternAtom(display, "_NET_WM_STATE_STICKY", False));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> present;
    if (XGetWindowProperty(display, id, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        present.assign(atoms, atoms + count);
        XFree(data);
    }
    for (Atom atom : wanted) {
        if (std::find(present.begin(), present.end(), atom) != present.end()) continue;
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(&atom), 1);
    }
    if (allDesktops) {
        long all = 0xFFFFFFFF;
        XChangeProperty(display, id, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&all), 1);
    }
    XFlush(display);
}

}  // namespace

bool Panel::compositing() {
    Display* display = x11Display();
    if (!display) return true;
    // A compositing manager owns _NET_WM_CM_S<screen> while it runs (EWMH).
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

void Panel::showEvent(QShowEvent* event) {
    // Sent before the window is mapped.
    setDesktopState(*this, allDesktops_);
    QWidget::showEvent(event);
}

void Panel::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    applyShape();
}

void Panel::applyShape() {
    if (cornerRadius_ <= 0 || compositing()) {
        clearMask();
        return;
    }
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    setMask(QRegion(card.toFillPolygon().toPolygon()));
}

void Panel::setLevel(int level) {
    level_ = level;
    applyFlags();
}

void Panel::setContentView(View* view) {
    if (content_ && content_ != view) content_->deleteLater();
    content_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(0, 0, width(), height());
    view->show();
}

Rect Panel::frame() const {
    return Rect::from(QRectF(geometry()));
}

void Panel::setFrame(const Rect& frame) {
    setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                      int(std::lround(frame.height))));
    // A hidden window hears of its new size only when shown; its content must know now.
    if (content_) content_->setGeometry(0, 0, width(), height());
    if (cornerRadius_ > 0) applyShape();
}

namespace {

// The offscreen platform (previews, tests) has neither stacking order nor window opacity,
// and says so on every attempt.
bool offscreen() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void raiseAboveOthers(QWidget& window) {
    if (!offscreen()) window.raise();
}

}  // namespace

void Panel::orderFrontRegardless() {
    show();
    raiseAboveOthers(*this);
}

void Panel::makeKeyAndOrderFront() {
    show();
    raiseAboveOthers(*this);
    activateWindow();
}

void Panel::orderOut() {
    hide();
}

void Panel::setAlphaValue(double alpha) {
    alpha_ = alpha;
    if (!offscreen()) setWindowOpacity(alpha);
}

void Panel::animateAlpha(double target, double seconds, std::function<void()> completion) {
    if (fade_) {
        auto replaced = std::move(fadeCompletion_);
        fadeCompletion_ = nullptr;
        fade_->stop();
        fade_->deleteLater();
        if (replaced) replaced();
    }
    if (!compositing()) {
        setAlphaValue(target);
        if (completion) completion();
        return;
    }
    fadeCompletion_ = std::move(completion);
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(alphaValue());
    fade->setEndValue(target);
    fade->setDuration(std::max(0, int(std::lround(seconds * 1000))));
    connect(fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setAlphaValue(value.toDouble()); });
    connect(fade, &QVariantAnimation::finished, this, [this, fade] {
        setAlphaValue(fade->endValue().toDouble());
        auto done = std::move(fadeCompletion_);
        fadeCompletion_ = nullptr;
        fade->deleteLater();
        if (fade_ == fade) fade_ = nullptr;
        if (done) done();
    });
    fade_ = fade;
    fade->start();
}

void Panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(0, 0, width(), height());
    if (cornerRadius_ > 0) applyShape();
}

}  // namespace platform
