#pragma once
// A stand-in for an XEmbed system tray (the freedesktop.org system tray protocol) on the test's
// X display: a panel strip that owns the _NET_SYSTEM_TRAY_S0 selection, announces itself to
// the clients, and embeds each icon that asks to dock, one after the other from its left edge.
// Xlib stays in its own file, away from Qt's names.

#include <memory>

namespace testing_ui {

class XEmbedTray {
public:
    // The strip's position and size on the root window, in pixels.
    XEmbedTray(int x, int y, int width, int height);
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // Owns the selection on a display that answers.
    bool ok() const;
    // Handles what arrived: a dock request embeds its icon at (iconX, iconY) plus 30 px per
    // icon before it, in strip coordinates; an icon that goes away leaves a gap the others close.
    void process();
    int docked() const;

    static constexpr int iconX = 10;
    static constexpr int iconY = 4;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testing_ui
