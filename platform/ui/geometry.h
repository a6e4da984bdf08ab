#pragma once
// Points, sizes and rectangles in view points. Every view of the layer is flipped: y grows
// downwards from the top-left corner, so min y is the top edge.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    QPointF qt() const { return {x, y}; }
    static Point from(const QPointF& p) { return {p.x(), p.y()}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    QSizeF qt() const { return {width, height}; }
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // Grows inwards by dx and dy on each side (negative values grow outwards).
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    // Half-open like the Mac's point-in-rect test: the max edges are outside.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    Rect intersection(const Rect& other) const {
        double left = std::max(x, other.x), top = std::max(y, other.y);
        double right = std::min(maxX(), other.maxX()), bottom = std::min(maxY(), other.maxY());
        if (right <= left || bottom <= top) return {};
        return {left, top, right - left, bottom - top};
    }

    QRectF qt() const { return {x, y, width, height}; }
    static Rect from(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
    bool operator==(const Rect&) const = default;
};

}  // namespace platform
