#include "main/design/design.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "main/account/prefs.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

std::string fixedText(double value, int decimals) {
    char buffer[400];  // room for the largest double written out in full
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "0";
    return std::string(buffer, result.ptr);
}

namespace {

// The outline's vertices in unit coordinates, in order.
constexpr platform::Point logoOutline[] = {
    {0, 0}, {0.324, 0}, {0.5, 0.173}, {0.676, 0}, {1, 0}, {1, 0.324}, {0.827, 0.5}, {1, 0.676},
    {1, 1}, {0.676, 1}, {0.5, 0.827}, {0.324, 1}, {0, 1}, {0, 0.676}, {0.173, 0.5}, {0, 0.324},
};

}  // namespace

platform::AttributedText txt(const std::string& text, const platform::Font& font, const platform::Color& color,
                             double kern) {
    return platform::AttributedText(text, font, color, kern);
}

namespace {

// A size's number and unit apart, so that a pair can say a shared unit once.
std::pair<std::string, std::string> sizeParts(double bytes) {
    if (!(bytes > 0)) return {"0", "GB"};  // nothing, negative or not a number
    if (bytes >= 1e12) return {fixedText(bytes / 1e12, 2), "TB"};
    double megabytes = std::max(1.0, std::round(bytes / 1e6));
    if (megabytes < 1000) return {fixedText(megabytes, 0), "MB"};
    return {fixedText(bytes / 1e9, 0), "GB"};
}

}  // namespace

std::string gbs(double bytes) {
    auto [number, unit] = sizeParts(bytes);
    return number + " " + unit;
}

std::string gbsPair(double a, double b, const std::string& between) {
    auto [first, firstUnit] = sizeParts(a);
    auto [second, secondUnit] = sizeParts(b);
    if (!(a > 0)) firstUnit = secondUnit;
    if (firstUnit == secondUnit) return first + between + second + " " + secondUnit;
    return first + " " + firstUnit + between + second + " " + secondUnit;
}

std::string counted(long long count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

double appearProgress(double secondsSinceStart) {
    double t = std::clamp(secondsSinceStart / 0.35, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double rowOpacity(double progress, int row, double k) {
    return std::clamp(1.6 * progress - k * row, 0.0, 1.0);
}

double glassFillAlpha(double glass) {
    return (1 - glass) * 0.78 + 0.06;
}

platform::Path drawGlass(const platform::Rect& rect, double radius) {
    platform::Path shape = platform::Path::roundedRect(rect.insetBy(1, 1), radius, radius);
    double alpha = glassFillAlpha(Prefs::glass());
    // The same glass comes back on every frame of a panel: drawn once per size and setting.
    std::string key = "glass";
    for (double value : {radius, alpha}) key.append(reinterpret_cast<const char*>(&value), sizeof value);
    platform::drawRemembered(key, rect, [&] {
        shape.fill(Color::hex(0x070B1A, alpha));
        platform::Gradient(Color::hvBlue.withAlpha(0.16), Color::hvBlue.withAlpha(0)).draw(shape, -70);
        {
            // The sheen is measured from the outer rectangle, so a short card still shows it,
            // clipped to the card.
            platform::GStateScope state;
            shape.addClip();
            platform::Rect band{rect.minX(), rect.minY(), rect.width, 46};
            platform::Gradient(platform::Color::white(0.10), platform::Color::white(0)).draw(band, 90);
        }
        shape.stroke(platform::Color::white(0.16), 1);
    });
    return shape;
}

void drawLogo(const platform::Rect& rect, const platform::Color& color, bool) {
    std::vector<platform::Point> points;
    for (const auto& vertex : logoOutline) {
        points.push_back({rect.minX() + vertex.x * rect.width, rect.minY() + vertex.y * rect.height});
    }
    platform::Path::polygon(points).fill(color);
}
