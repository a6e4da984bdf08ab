#include "tests/platform_qt/xembed_tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace testing_ui {

namespace {
constexpr long requestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
}

struct XEmbedTray::State {
    Display* display = nullptr;
    Window strip = 0;
    Atom opcode = 0;
    bool owner = false;
    std::vector<Window> icons;
};

XEmbedTray::XEmbedTray(int x, int y, int width, int height) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.display = XOpenDisplay(nullptr);
    if (!s.display) return;
    Window root = DefaultRootWindow(s.display);
    s.strip = XCreateSimpleWindow(s.display, root, x, y, unsigned(width), unsigned(height), 0, 0, 0x202020);
    // No window manager runs on the test display: the strip stays where it is put.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(s.display, s.strip, CWOverrideRedirect, &attributes);
    // Learns when an embedded icon goes away (destroyed, or taken out by its client).
    XSelectInput(s.display, s.strip, SubstructureNotifyMask);
    XMapRaised(s.display, s.strip);
    Atom selection = XInternAtom(s.display, "_NET_SYSTEM_TRAY_S0", False);
    s.opcode = XInternAtom(s.display, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(s.display, selection, s.strip, CurrentTime);
    s.owner = XGetSelectionOwner(s.display, selection) == s.strip;
    // The announcement clients wait for when they started before the tray.
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = root;
    manager.message_type = XInternAtom(s.display, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = CurrentTime;
    manager.data.l[1] = long(selection);
    manager.data.l[2] = long(s.strip);
    XSendEvent(s.display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
    XSync(s.display, False);
}

XEmbedTray::~XEmbedTray() {
    if (state_->display) XCloseDisplay(state_->display);
}

bool XEmbedTray::ok() const {
    return state_->display && state_->owner;
}

void XEmbedTray::process() {
    State& s = *state_;
    if (!s.display) return;
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == DestroyNotify || (event.type == ReparentNotify && event.xreparent.parent != s.strip)) {
            Window gone = event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
            auto it = std::find(s.icons.begin(), s.icons.end(), gone);
            if (it == s.icons.end()) continue;
            s.icons.erase(it);
            // The others close the gap, as panels do.
            for (size_t i = 0; i < s.icons.size(); ++i) XMoveWindow(s.display, s.icons[i], iconX + 30 * int(i), iconY);
            XSync(s.display, False);
            continue;
        }
        if (event.type != ClientMessage || event.xclient.message_type != s.opcode) continue;
        if (event.xclient.data.l[1] != requestDock) continue;
        auto icon = Window(event.xclient.data.l[2]);
        // A client may ask again (Qt does when it sees the tray announce itself): same place.
        if (std::find(s.icons.begin(), s.icons.end(), icon) != s.icons.end()) continue;
        XReparentWindow(s.display, icon, s.strip, iconX + 30 * int(s.icons.size()), iconY);
        XMapRaised(s.display, icon);
        s.icons.push_back(icon);
        XSync(s.display, False);
    }
}

int XEmbedTray::docked() const {
    return int(state_->icons.size());
}

}  // namespace testing_ui
