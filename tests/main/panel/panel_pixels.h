#pragma once
// Reading the main panel's pictures back: the colour families its drawings use, told apart
// over the dark glass, and whether an area holds any pixel of one.

#include <QColor>
#include <cstdlib>

#include "platform/ui/geometry.h"
#include "tests/platform_qt/canvas.h"

namespace paneltest {

inline bool cyanish(const QColor& c) {
    return c.green() > 150 && c.blue() > 170 && c.red() < 150;
}
inline bool amberish(const QColor& c) {
    return c.red() > 170 && c.red() > c.blue() + 80 && c.green() > c.blue();
}
inline bool light(const QColor& c) {
    return c.red() > 150 && c.green() > 150 && c.blue() > 150;
}
// Grey to white: no channel far from the others.
inline bool whitish(const QColor& c) {
    return c.red() > 120 && std::abs(c.red() - c.blue()) < 40 && std::abs(c.red() - c.green()) < 40;
}
inline bool bluish(const QColor& c) {
    return c.blue() > 150 && c.blue() > c.red() + 40;
}

// Whether some pixel of the area has the trait.
inline bool anyIn(const testing_ui::Canvas& canvas, const platform::Rect& area, bool (*trait)(const QColor&)) {
    for (double y = area.minY(); y < area.maxY(); y += 0.5)
        for (double x = area.minX(); x < area.maxX(); x += 0.5)
            if (trait(canvas.at(x, y))) return true;
    return false;
}

}  // namespace paneltest
