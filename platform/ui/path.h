#pragma once
// A vector path with the Mac's constructors: rectangles, rounded rectangles, ovals, polygons
// and arcs, filled with the non-zero winding rule unless told otherwise.

#include <QPainterPath>
#include <utility>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

class Path {
public:
    Path() = default;
    static Path rect(const Rect& rect);
    // Corner radii are clamped to half the width and half the height.
    static Path roundedRect(const Rect& rect, double xRadius, double yRadius);
    static Path oval(const Rect& rect);
    // A closed polygon through `points` in order.
    static Path polygon(const std::vector<Point>& points);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point end, Point control1, Point control2);
    // An arc of the circle around `center`, from `startAngle` to `endAngle` in degrees measured
    // from the +x axis towards +y of the view's coordinates; `clockwise` false goes the way of
    // growing angles. With a current point a straight line joins it to the arc's start.
    void appendArc(Point center, double radius, double startAngle, double endAngle, bool clockwise = false);
    void close();
    void append(const Path& other);

    void setEvenOddFill(bool evenOdd);

    // How stroke() draws: width 1, butt caps and miter joins unless told otherwise.
    enum class LineCap { butt, round, square };
    enum class LineJoin { miter, round, bevel };
    void setLineWidth(double width) { lineWidth_ = width; }
    double lineWidth() const { return lineWidth_; }
    void setLineCap(LineCap cap) { lineCap_ = cap; }
    void setLineJoin(LineJoin join) { lineJoin_ = join; }
    // Strokes dashed: lengths in points, alternately drawn and skipped, from `phase` on; an
    // empty pattern strokes solid again.
    void setLineDash(std::vector<double> pattern, double phase = 0) {
        dash_ = std::move(pattern);
        dashPhase_ = phase;
    }
    // The area a stroke covers, as a path to fill (or to cast a glow from).
    Path strokedOutline() const;
    Rect bounds() const;
    bool contains(Point p) const;
    bool isEmpty() const { return path_.isEmpty(); }

    // Drawing into the current graphics context.
    void fill(const Color& color) const;
    void stroke(const Color& color) const;
    void stroke(const Color& color, double lineWidth) const;
    // Intersects the current clip with the path (undone by restoreGState).
    void addClip() const;

    const QPainterPath& qt() const { return path_; }

private:
    QPainterPath path_;
    double lineWidth_ = 1;
    LineCap lineCap_ = LineCap::butt;
    LineJoin lineJoin_ = LineJoin::miter;
    std::vector<double> dash_;
    double dashPhase_ = 0;
};

}  // namespace platform
