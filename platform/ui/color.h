#pragma once
// An sRGB colour with alpha, components 0...1. A plain value: compare, copy, derive.

#include <QColor>

namespace platform {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    constexpr Color() = default;
    constexpr Color(double r, double g, double b, double a = 1) : red(r), green(g), blue(b), alpha(a) {}

    // The same colour with another alpha (the Mac's withAlphaComponent).
    constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
    QColor qt() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }
    bool operator==(const Color&) const = default;

    static constexpr Color white(double a = 1) { return {1, 1, 1, a}; }
    static constexpr Color black(double a = 1) { return {0, 0, 0, a}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
};

}  // namespace platform
