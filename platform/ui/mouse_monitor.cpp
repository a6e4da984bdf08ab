#include "platform/ui/mouse_monitor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWindow>

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif

// Xlib's macros (None, Bool, Status...) clash with Qt's names: include it last.
#include <X11/Xlib.h>

namespace platform {

namespace {

constexpr unsigned int leftAndRight = Button1Mask | Button3Mask;

Display* x11Display() {
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return x11->display();
#endif
    return nullptr;
}

unsigned int pointerButtons(Display* display) {
    Window root, child;
    int rootX, rootY, x, y;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return 0;
    return mask & leftAndRight;
}

}  // namespace

GlobalMouseMonitor::GlobalMouseMonitor(std::function<void()> handler) : handler_(std::move(handler)) {
    if (!qGuiApp) return;
    display_ = x11Display();
    if (display_) {
        lastButtons_ = pointerButtons(static_cast<Display*>(display_));
        // A click lasts about a tenth of a second; reading the buttons at 40 Hz sees it.
        timer_.setInterval(25);
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) fire();
    });
}

GlobalMouseMonitor::~GlobalMouseMonitor() {
    *alive_ = false;
}

void GlobalMouseMonitor::poll() {
    unsigned int buttons = pointerButtons(static_cast<Display*>(display_));
    unsigned int pressed = buttons & ~lastButtons_;
    lastButtons_ = buttons;
    if (!pressed) return;
    // Our own windows receive their clicks themselves; only clicks elsewhere count.
    if (QGuiApplication::topLevelAt(QCursor::pos())) return;
    fire();
}

void GlobalMouseMonitor::fire() {
    // The handler usually removes this monitor: run it after the current event, once.
    QMetaObject::invokeMethod(
        qGuiApp,
        [alive = alive_, handler = handler_] {
            if (*alive && handler) handler();
        },
        Qt::QueuedConnection);
}

}  // namespace platform
