/*
 * Builds shapes in a QPainterPath and paints them into the current graphics context. Strokes use
 * no pen: the line's outline is computed as a path of its own and then filled, so fills and
 * strokes both go through detail::fillWithinClip and get the same clip handling. Width, caps,
 * joins and dashes are read when that outline is made, so changing them later affects only later
 * strokes.
 */
#include "platform/ui/path.h"

#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/graphics.h"

namespace platform {

Path Path::rect(const Rect& rect) {
    Path path;
    path.path_.addRect(rect.qt());
    return path;
}

Path Path::roundedRect(const Rect& rect, double xRadius, double yRadius) {
    Path path;
    // Each radius stops at half its side: radius 8 on a 10 by 40 rectangle becomes 5 across and 8
    // down. The inner max keeps the upper bound from going below 0 for a negative size, which
    // std::clamp does not allow.
    xRadius = std::clamp(xRadius, 0.0, std::max(rect.width / 2, 0.0));
    yRadius = std::clamp(yRadius, 0.0, std::max(rect.height / 2, 0.0));
    path.path_.addRoundedRect(rect.qt(), xRadius, yRadius, Qt::AbsoluteSize);
    return path;
}

Path Path::oval(const Rect& rect) {
    Path path;
    path.path_.addEllipse(rect.qt());
    return path;
}

Path Path::polygon(const std::vector<Point>& points) {
    Path path;
    if (points.empty()) return path;
    path.moveTo(points.front());
    for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    path.close();
    return path;
}

void Path::moveTo(Point p) {
    path_.moveTo(p.qt());
}
void Path::lineTo(Point p) {
    path_.lineTo(p.qt());
}
void Path::curveTo(Point end, Point control1, Point control2) {
    // The end point comes first in our parameters but last in Qt's.
    path_.cubicTo(control1.qt(), control2.qt(), end.qt());
}
void Path::close() {
    path_.closeSubpath();
}
void Path::append(const Path& other) {
    path_.addPath(other.path_);
}

void Path::appendArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    // The sweep runs from start to end the short or long way as `clockwise` says, never more
    // than a full turn; equal angles give a full circle only when they differ by turns.
    double sweep = endAngle - startAngle;
    // From 350 to 10 degrees the difference is -340: counted upwards it becomes 20, while
    // clockwise keeps -340, the long way round.
    if (!clockwise) {
        while (sweep < 0) sweep += 360;
        while (sweep > 360) sweep -= 360;
    } else {
        while (sweep > 0) sweep -= 360;
        while (sweep < -360) sweep += 360;
    }
    auto at = [&](double degrees) {
        double radians = degrees * std::numbers::pi / 180;
        return QPointF(center.x + radius * std::cos(radians), center.y + radius * std::sin(radians));
    };
    QPointF start = at(startAngle);
    // An empty path starts at the arc's first point; otherwise a straight line joins the existing
    // outline to it.
    if (path_.elementCount() == 0) {
        path_.moveTo(start);
    } else {
        path_.lineTo(start);
    }
    // Qt measures arc angles the other way round (towards -y): mirror them.
    QRectF box(center.x - radius, center.y - radius, 2 * radius, 2 * radius);
    path_.arcTo(box, -startAngle, -sweep);
}

void Path::setEvenOddFill(bool evenOdd) {
    path_.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
}

Rect Path::bounds() const {
    return Rect::from(path_.boundingRect());
}

bool Path::contains(Point p) const {
    return path_.contains(p.qt());
}

void Path::fill(const Color& color) const {
    detail::fillWithinClip(path_, QBrush(color.qt()));
}

Path Path::strokedOutline() const {
    QPainterPathStroker stroker;
    stroker.setWidth(lineWidth_);
    stroker.setCapStyle(lineCap_ == LineCap::round    ? Qt::RoundCap
                        : lineCap_ == LineCap::square ? Qt::SquareCap
                                                      : Qt::FlatCap);
    stroker.setJoinStyle(lineJoin_ == LineJoin::round   ? Qt::RoundJoin
                         : lineJoin_ == LineJoin::bevel ? Qt::BevelJoin
                                                        : Qt::MiterJoin);
    // At width 2, dashes of 6 and 3 become 3 and 1.5. The width check also avoids dividing by
    // zero.
    if (!dash_.empty() && lineWidth_ > 0) {
        // The stroker counts dashes in line widths.
        QList<qreal> pattern;
        for (double length : dash_) pattern.append(length / lineWidth_);
        if (pattern.size() % 2 == 1) pattern.append(pattern);  // odd patterns repeat, as on the Mac
        stroker.setDashPattern(pattern);
        stroker.setDashOffset(dashPhase_ / lineWidth_);
    }
    Path outline;
    outline.path_ = stroker.createStroke(path_);
    // With the even-odd rule, places where the outline overlaps itself could turn into holes.
    outline.path_.setFillRule(Qt::WindingFill);
    return outline;
}

void Path::stroke(const Color& color) const {
    detail::fillWithinClip(strokedOutline().path_, QBrush(color.qt()));
}

void Path::stroke(const Color& color, double lineWidth) const {
    // Works on a copy, so this path keeps its own width; dash lengths stay the same because they
    // are divided by the new width.
    Path widened = *this;
    widened.lineWidth_ = lineWidth;
    widened.stroke(color);
}

void Path::addClip() const {
    QPainter& painter = currentPainter();
    // A further clip can only narrow the one in force; widening it again takes a restore of the
    // saved state.
    if (painter.hasClipping()) {
        painter.setClipPath(path_, Qt::IntersectClip);
    } else {
        painter.setClipPath(path_, Qt::ReplaceClip);
    }
}

}  // namespace platform
