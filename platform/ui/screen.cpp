/*
 * Wraps Qt's screens, with an empty result where none is found, and flips rectangles between
 * y-down desktop and y-up Mac coordinates about the primary screen's current height.
 */
#include "platform/ui/screen.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {

namespace {

double primaryHeight() {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

}  // namespace

std::optional<Screen> Screen::main() {
    // The primary screen serves only when the pointer lies on no screen.
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) return Screen(under);
    if (QScreen* primary = QGuiApplication::primaryScreen()) return Screen(primary);
    return std::nullopt;
}

std::optional<Screen> Screen::of(QScreen* screen) {
    if (!screen) return std::nullopt;
    return Screen(screen);
}

Rect Screen::frame() const {
    return Rect::from(QRectF(screen_->geometry()));
}
Rect Screen::visibleFrame() const {
    return Rect::from(QRectF(screen_->availableGeometry()));
}
double Screen::backingScale() const {
    return screen_->devicePixelRatio();
}

// The map is its own inverse: flipping y about the primary screen's height twice is nothing.
Rect Screen::macFromDesktop(const Rect& rect) {
    // With a primary 1080 high, y 100 and height 200 give 1080 - 300 = 780; flipping again gives
    // 1080 - 980 = 100.
    return {rect.x, primaryHeight() - rect.maxY(), rect.width, rect.height};
}
Rect Screen::desktopFromMac(const Rect& rect) {
    return macFromDesktop(rect);
}

}  // namespace platform
