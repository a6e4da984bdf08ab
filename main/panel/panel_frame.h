#pragma once
// Where the floating main panel stands and how big it is, as pure functions of its frame and
// the screen's visible frame. They work in the Mac's screen coordinates (origin at the primary
// screen's bottom-left corner, y growing upwards, so maxY is the top edge): the placement rules
// speak of bottom-left origins, upper halves and top edges, and the window code converts once
// (platform::Screen::desktopFromMac).

#include <optional>
#include <string>
#include <string_view>

#include "main/panel/panel_types.h"
#include "main/transfer/look.h"
#include "platform/ui/geometry.h"

namespace panel_frame {

inline constexpr platform::Size fullSize{384, 204};  // the full panel without a drawer
inline constexpr double baseHeight = 156;            // the body above the toolbar
inline constexpr double toolbarHeight = 48;          // 156 + 48 = 204
inline constexpr double alertHeight = 134;           // added while the alert drawer shows
inline constexpr platform::Size compactSize{300, 52};
inline constexpr double margin = 12;        // kept between the panel and the visible frame's edges
inline constexpr double snapDistance = 60;  // an edge closer than this snaps to the margin

// The visible frame used when there is no screen at all.
inline constexpr platform::Rect fallbackVisible{0, 0, 1440, 900};

// The height a drawer adds below the full panel's 204 points.
double drawerHeight(const PanelDrawer& drawer, bool caffeineOn);

// The panel pulled to `margin` from every edge it lies within `snapDistance` of, then kept
// `margin` inside the visible frame `visible`.
platform::Rect snapped(const platform::Rect& frame, const platform::Rect& visible);

// `frame` resized to `size`, keeping fixed the corner that points away from the visible
// frame's centre (the right edge in the right half, the top edge in the upper half).
platform::Rect resizedKeepingCorner(const platform::Rect& frame, const platform::Rect& visible, platform::Size size);

// The full panel's frame for a drawer height `height` (204 plus the drawer's), or nothing when
// the frame is already within a point of it: the top edge kept in the upper half, the bottom
// in the lower, clamped `margin` inside the visible frame at both ends; the left edge stays.
std::optional<platform::Rect> followingDrawer(const platform::Rect& frame, const platform::Rect& visible,
                                              double height);

// The saved origin's text form, "{x, y}": the bottom-left corner in the Mac's coordinates.
// Anything that does not read as two numbers in braces reads as (0, 0).
platform::Point parseOrigin(std::string_view text);
std::string originText(platform::Point origin);

// The first origin of the full panel: `saved` when it lies inside the visible frame grown by
// 50 points on every side, else the top-right corner inset by the margin.
platform::Point startOrigin(const std::optional<std::string>& saved, const platform::Rect& visible);

// The mode the panel opens in: transfer while a job runs or waits, or when the saved mode
// says transfer and there is a job folder; system otherwise.
PanelMode startMode(Look look, const std::optional<std::string>& savedMode, bool hasJobDir);

}  // namespace panel_frame
