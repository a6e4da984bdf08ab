#pragma once
// Screens and the two coordinate systems of the desktop. The desktop's (Qt's) origin is the
// top-left corner of the primary screen with y growing downwards; the Mac's screen
// coordinates put the origin at the primary screen's bottom-left corner with y growing
// upwards. Code that places windows by the Mac's rules works in the latter and converts once.

#include <QScreen>
#include <optional>

#include "platform/ui/geometry.h"

namespace platform {

class Screen {
public:
    // The screen with the pointer's window focus as the Mac's main screen; the primary one
    // stands in. None without any screen.
    static std::optional<Screen> main();
    static std::optional<Screen> of(QScreen* screen);

    Rect frame() const;         // desktop coordinates
    Rect visibleFrame() const;  // desktop coordinates, without panels and docks
    Rect macVisibleFrame() const { return macFromDesktop(visibleFrame()); }
    double backingScale() const;
    QScreen* qt() const { return screen_; }

    static Rect macFromDesktop(const Rect& rect);
    static Rect desktopFromMac(const Rect& rect);

private:
    explicit Screen(QScreen* screen) : screen_(screen) {}
    QScreen* screen_;
};

}  // namespace platform
