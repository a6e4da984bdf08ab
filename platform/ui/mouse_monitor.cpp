#include "platform/ui/mouse_monitor.h"

#include <QCursor>
#include <QGuiApplication>

// Xlib's macros (None, Bool, Status...) clash with Qt's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace platform {

namespace {

// Opens a connection of our own that receives every raw button press on the screen.
Display* openRawButtonListener(int& opcode) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    return display;
}

}  // namespace

GlobalMouseMonitor::GlobalMouseMonitor(std::function<void()> handler) : handler_(std::move(handler)) {
    if (!qGuiApp) return;
    if (Display* display = openRawButtonListener(opcode_)) {
        display_ = display;
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) fire();
    });
}

GlobalMouseMonitor::~GlobalMouseMonitor() {
    *alive_ = false;
    notifier_.reset();
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void GlobalMouseMonitor::readEvents() {
    auto* display = static_cast<Display*>(display_);
    bool clickedElsewhere = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display, cookie)) continue;
        if (cookie->evtype == XI_RawButtonPress) {
            int button = static_cast<XIRawEvent*>(cookie->data)->detail;
            // Left and right only (the wheel arrives as buttons 4 to 7); our own windows
            // receive their clicks themselves.
            if ((button == 1 || button == 3) && !QGuiApplication::topLevelAt(QCursor::pos())) clickedElsewhere = true;
        }
        XFreeEventData(display, cookie);
    }
    if (clickedElsewhere) fire();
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
