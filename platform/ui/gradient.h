#pragma once
// A linear gradient drawn at an angle, with the Mac's rule for its end points.
//
// The rule: the angle is in degrees from the +x axis towards +y of the drawing's coordinates
// (0 runs left to right; 90 runs from min y to max y, which is top to bottom in our flipped
// views, bottom to top in the Mac's unflipped ones). The gradient line passes through the
// rectangle's centre in direction d = (cos a, sin a) and reaches, on either side, as far as
// the farthest corner projects onto it: half length L = w/2 × |cos a| + h/2 × |sin a|,
// start = centre − L·d, end = centre + L·d. So the first colour touches exactly one corner
// (or edge) and the last colour the opposite one, and the whole rectangle is covered.
// Inside a path the rectangle is the path's bounds and the fill is clipped to the path.

#include <utility>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace platform {

class Path;

class Gradient {
public:
    // Colours spread evenly from location 0 to 1.
    Gradient(std::vector<Color> colors);
    Gradient(Color start, Color end) : Gradient(std::vector<Color>{start, end}) {}

    // The start and end points of the rule above.
    static std::pair<Point, Point> endPoints(const Rect& rect, double angle);

    void draw(const Rect& rect, double angle) const;
    void draw(const Path& path, double angle) const;

    const std::vector<Color>& colors() const { return colors_; }

private:
    std::vector<Color> colors_;
};

}  // namespace platform
