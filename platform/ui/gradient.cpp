/*
 * Paints colours along a line laid across a rectangle or a path's bounds. Both draw methods end in
 * fillGradient, which gets the line from endPoints, spreads the colours over it and passes the
 * brush to detail::fillWithinClip, where the current shadow and clip apply. Painting therefore
 * needs a current graphics context.
 */
#include "platform/ui/gradient.h"

#include <QLinearGradient>
#include <cmath>
#include <numbers>

#include "platform/ui/graphics.h"
#include "platform/ui/path.h"

namespace platform {

namespace {

void fillGradient(const QPainterPath& shape, const Rect& box, double angle, const std::vector<Color>& colors) {
    if (colors.empty() || box.isEmpty()) return;
    auto [start, end] = Gradient::endPoints(box, angle);
    QLinearGradient gradient(start.qt(), end.qt());
    // A lone colour is set at both ends, because the even spacing below would divide by zero.
    if (colors.size() == 1) {
        gradient.setColorAt(0, colors.front().qt());
        gradient.setColorAt(1, colors.front().qt());
    }
    for (size_t i = 0; colors.size() > 1 && i < colors.size(); ++i) {
        // Three colours land at 0, 0.5 and 1.
        gradient.setColorAt(double(i) / double(colors.size() - 1), colors[i].qt());
    }
    gradient.setSpread(QGradient::PadSpread);
    detail::fillWithinClip(shape, QBrush(gradient));
}

}  // namespace

Gradient::Gradient(std::vector<Color> colors) : colors_(std::move(colors)) {}

std::pair<Point, Point> Gradient::endPoints(const Rect& rect, double angle) {
    double radians = angle * std::numbers::pi / 180;
    double dx = std::cos(radians), dy = std::sin(radians);
    // A 100 by 40 box gives 50 at 0 degrees, 20 at 90 and about 49.5 at 45.
    double half = rect.width / 2 * std::abs(dx) + rect.height / 2 * std::abs(dy);
    Point centre{rect.midX(), rect.midY()};
    return {{centre.x - half * dx, centre.y - half * dy}, {centre.x + half * dx, centre.y + half * dy}};
}

void Gradient::draw(const Rect& rect, double angle) const {
    QPainterPath shape;
    shape.addRect(rect.qt());
    fillGradient(shape, rect, angle, colors_);
}

void Gradient::draw(const Path& path, double angle) const {
    fillGradient(path.qt(), path.bounds(), angle, colors_);
}

}  // namespace platform
