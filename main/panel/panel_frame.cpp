/*
 * Works out the panel's position, size and opening mode from plain values and keeps no state
 * between calls. The rectangle functions return a new frame that the caller must apply. At
 * opening, startOrigin() hands saved text to parseOrigin(), whose small readers consume a view
 * from the front; originText() writes the form it reads back.
 */
#include "main/panel/panel_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace panel_frame {

using platform::Point;
using platform::Rect;
using platform::Size;

double drawerHeight(const PanelDrawer& drawer, bool caffeineOn) {
    switch (drawer.kind) {
        case PanelDrawer::Kind::detail:
            return drawer.index == 3 ? 372 : 306;
        case PanelDrawer::Kind::none:
            return 0;
        case PanelDrawer::Kind::alert:
            return alertHeight;
        case PanelDrawer::Kind::cafe:
            return caffeineOn ? 132 : 96;
        case PanelDrawer::Kind::chat:
            return 320;
    }
    return 0;
}

Rect snapped(const Rect& frame, const Rect& visible) {
    const Rect& v = visible;
    double x = frame.x, y = frame.y, w = frame.width, h = frame.height;
    // A panel already past an edge has a negative gap, so it snaps too. Opposite edges are tested
    // with the updated x or y, so right and top win when both are near. On a frame 1440 wide, a
    // 384-wide panel at x = 1000 leaves 56 and moves to 1440 - 384 - 12 = 1044.
    if (frame.minX() - v.minX() < snapDistance) x = v.minX() + margin;
    if (v.maxX() - (x + w) < snapDistance) x = v.maxX() - w - margin;
    if (y - v.minY() < snapDistance) y = v.minY() + margin;
    if (v.maxY() - (y + h) < snapDistance) y = v.maxY() - h - margin;
    // Kept on screen; on a frame too small the left and bottom limits give way.
    x = std::min(v.maxX() - w - margin, std::max(x, v.minX() + margin));
    y = std::min(v.maxY() - h - margin, std::max(y, v.minY() + margin));
    return {x, y, w, h};
}

Rect resizedKeepingCorner(const Rect& frame, const Rect& visible, Size size) {
    // Going from 384 to 300 wide at x = 1044 on a 1440-wide frame keeps the right edge at 1428 and
    // gives x = 1128.
    double x = visible.midX() < frame.midX() ? frame.maxX() - size.width : frame.minX();
    double y = visible.midY() < frame.midY() ? frame.maxY() - size.height : frame.minY();
    return {x, y, size.width, size.height};
}

std::optional<Rect> followingDrawer(const Rect& frame, const Rect& visible, double height) {
    if (std::abs(frame.height - height) <= 1 && std::abs(frame.width - fullSize.width) <= 1) return std::nullopt;
    double y = visible.midY() < frame.midY() ? frame.maxY() - height : frame.minY();
    // The bottom limit is applied last, so a height that does not fit keeps the bottom margin and
    // runs over the top, the reverse of snapped().
    y = std::max(visible.minY() + margin, std::min(visible.maxY() - height - margin, y));
    return Rect{frame.minX(), y, fullSize.width, height};
}

namespace {

void skipSpaces(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
}

bool take(std::string_view& text, char c) {
    skipSpaces(text);
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

std::optional<double> number(std::string_view& text) {
    skipSpaces(text);
    // from_chars takes no leading plus sign, and it accepts inf and nan, hence the finite test
    // below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

void appendNumber(std::string& out, double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error == std::errc()) out.append(buffer, end);
}

}  // namespace

Point parseOrigin(std::string_view text) {
    std::optional<double> x, y;
    // The chain stops at the first mismatch, so x and y are both set once it passes.
    if (!take(text, '{') || !(x = number(text)) || !take(text, ',') || !(y = number(text)) || !take(text, '}'))
        return {};
    skipSpaces(text);
    if (!text.empty()) return {};
    return {*x, *y};
}

std::string originText(Point origin) {
    std::string text = "{";
    appendNumber(text, origin.x);
    text += ", ";
    appendNumber(text, origin.y);
    text += "}";
    return text;
}

Point startOrigin(const std::optional<std::string>& saved, const Rect& visible) {
    Point origin{visible.maxX() - fullSize.width - margin, visible.maxY() - fullSize.height - margin};
    if (saved) {
        Point p = parseOrigin(*saved);
        // Only the corner point is tested, not the whole panel; negative insets grow the frame.
        if (visible.insetBy(-50, -50).contains(p)) origin = p;
    }
    return origin;
}

PanelMode startMode(Look look, const std::optional<std::string>& savedMode, bool hasJobDir) {
    switch (look) {
        case Look::copying:
        case Look::verifying:
        case Look::waitingSpace:
        case Look::waitingHD:
        case Look::paused:
        case Look::starting:
            return PanelMode::transfer;
        default:
            break;
    }
    // The looks listed above win over the saved mode. An absent saved mode compares unequal and
    // gives system.
    return savedMode == "transfer" && hasJobDir ? PanelMode::transfer : PanelMode::system;
}

}  // namespace panel_frame
