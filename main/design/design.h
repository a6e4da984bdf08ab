#pragma once
// The control kit's palette, text and drawing helpers: every hand-drawn window takes its
// colours, text and recurring shapes from here. Free functions and constant colours; the only
// outside input is the glass opacity setting, read on every glass draw.

#include <cstdint>
#include <string>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"

struct Color : platform::Color {
    constexpr Color() = default;
    constexpr Color(const platform::Color& color) : platform::Color(color) {}
    constexpr Color(double r, double g, double b, double a = 1) : platform::Color(r, g, b, a) {}

    // 0xRRGGBB in sRGB; bits above the low 24 are ignored.
    static constexpr Color hex(uint32_t rgb, double alpha = 1) {
        return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
    }

    static const Color hvBlue;       // accent, start of the primary gradient
    static const Color hvBlueLight;  // middle of the primary gradient
    static const Color hvCyan;       // end of the primary gradient, glows, the spinner
    static const Color hvBg;         // panel background
    static const Color hvLine;       // thin card outlines
    static const Color hvText;       // light text
    static const Color hvDim;        // secondary text
    static const Color hvAmber;      // warm accent
    static const Color hvGreen;      // good states
    static const Color hvRed;        // bad states
    // What a panel the Mac draws over a blurred backdrop fills its rounded card with first: the
    // desktop has no blur behind windows, and the glass alone is unreadable over a bright one.
    static const Color hvBacking;
};

inline constexpr Color Color::hvBlue = Color::hex(0x3F63DE);
inline constexpr Color Color::hvBlueLight = Color::hex(0x6E8BFF);
inline constexpr Color Color::hvCyan = Color::hex(0x5CE1FF);
inline constexpr Color Color::hvBg = Color::hex(0x070B1A, 0.92);
inline constexpr Color Color::hvLine = Color::hex(0x3F63DE, 0.35);
inline constexpr Color Color::hvText = Color::hex(0xE8EDFF);
inline constexpr Color Color::hvDim = Color::hex(0x8A97C2);
inline constexpr Color Color::hvAmber = Color::hex(0xFFB547);
inline constexpr Color Color::hvGreen = Color::hex(0x3DFFA8);
inline constexpr Color Color::hvRed = Color::hex(0xFF5C7A);
inline constexpr Color Color::hvBacking = Color::hex(0x1B2233, 0.94);

// The text in one run with its font, colour and kern (points after each character).
platform::AttributedText txt(const std::string& text, const platform::Font& font, const platform::Color& color,
                             double kern = 0);

// `value` with `decimals` digits after a point, whatever the locale (printf follows LC_NUMERIC, so
// "12.5" would read "12,5" on a Portuguese desktop). Texts the user sees format numbers here.
std::string fixedText(double value, int decimals);

// A byte count in decimal units: "%.0f GB" below 10^12 bytes, "%.2f TB" from there on, with
// a point as the decimal separator whatever the locale. Under 1 GB a size that is not nothing
// reads in whole megabytes ("84 MB", at least "1 MB"), so only an empty one reads "0 GB".
std::string gbs(double bytes);
// Two sizes as "<a><between><b> GB" when both read in gigabytes ("12 de 40 GB"), else each with
// its unit ("300 MB de 40 GB"); an empty `a` takes `b`'s unit ("0 de 25 MB").
std::string gbsPair(double a, double b, const std::string& between);

// A count before its noun, in the singular only for one: "1 item", "0 itens", "2 itens".
std::string counted(long long count, const std::string& one, const std::string& many);

// The alpha of the glass fill for a glass opacity setting: 0...1 maps to 0.84...0.06.
double glassFillAlpha(double glass);

// The dark glass card behind the floating panels; returns its outline for clipping.
platform::Path drawGlass(const platform::Rect& rect, double radius);

// Appear animations: progress 0...1 over 0.35 s since the start, eased with t² × (3 − 2t).
double appearProgress(double secondsSinceStart);
// A list row's opacity while its list appears: clamp(1.6 × progress − k × row, 0, 1), so rows
// come in one after the other; k is 0.08 for file and folder rows, 0.06 for activity rows.
double rowOpacity(double progress, int row, double k);

// The logo: a square with a V-shaped notch in the middle of each side, stretched into `rect`.
// The outline is symmetric, so `flipped` changes nothing.
void drawLogo(const platform::Rect& rect, const platform::Color& color, bool flipped = true);
