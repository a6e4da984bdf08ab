/*
 * Paints the pill and turns mouse events into its action. The mouse handlers and setters store
 * flags or text and ask for a repaint; the whole look is then worked out in draw from the style,
 * the enabled flag and the hover and press flags. Measuring and painting build the title with the
 * same font, so the size asked for matches the text drawn. The action is reached only from
 * mouseUp, after the press flag is cleared.
 */
#include "main/design/hv_button.h"

#include <algorithm>

#include "main/design/design.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/symbol.h"

HVButton::HVButton(std::string title, Style style, std::optional<std::string> symbol, std::function<void()> action)
    : platform::View({0, 0, 0, 0}),
      action(std::move(action)),
      title_(std::move(title)),
      style_(style),
      symbolName_(std::move(symbol)) {}

void HVButton::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay();
}

void HVButton::setEnabled(bool enabled) {
    enabled_ = enabled;
    setNeedsDisplay();
}

platform::Font HVButton::font(Style style) {
    return platform::Font::system(style == Style::ghost ? 11.5 : 12.5, platform::Weight::semibold);
}

// The padding around the title is 32 points, or 50 with a symbol, and 90 is the least width. A
// title 40 points wide gives 72 and is raised to 90; one 80 points wide with a symbol gives 130.
platform::Size HVButton::intrinsicContentSize() const {
    double textWidth = txt(title_, font(style_), Color::hvText).size().width;
    double width = std::max(90.0, textWidth + (symbolName_ ? 50 : 32));
    return {width, style_ == Style::ghost ? 30.0 : 34.0};
}

QSize HVButton::sizeHint() const {
    auto size = intrinsicContentSize();
    // Rounded up, because a width such as 100.3 cut to 100 would leave less room than the title
    // was measured to need.
    return QSize(int(std::ceil(size.width)), int(std::ceil(size.height)));
}

void HVButton::draw(const platform::Rect&) {
    // The point left free on each side holds the outline and the primary glow, which could not be
    // drawn past the bounds. Half the height as the corner radius makes the ends full half
    // circles.
    platform::Rect inset = bounds().insetBy(1, 1);
    platform::Path shape = platform::Path::roundedRect(inset, inset.height / 2, inset.height / 2);
    double k = enabled_ ? 1 : 0.4;
    platform::Color titleColor;
    switch (style_) {
        case Style::primary: {
            // The glow belongs to the gradient only. A view draws within its bounds: the glow
            // shows in the point around the shape, kept to the pill's outline so that no
            // square corners of the bounds appear.
            platform::GStateScope state;
            platform::Rect outer = bounds();
            platform::Path::roundedRect(outer, outer.height / 2, outer.height / 2).addClip();
            platform::setShadow(platform::Shadow{Color::hvCyan.withAlpha(over_ ? 0.55 : 0.25), over_ ? 14.0 : 8.0});
            platform::Gradient(
                {Color::hvBlue.withAlpha(k), Color::hvBlueLight.withAlpha(k), Color::hvCyan.withAlpha(k * 0.9)})
                .draw(shape, 0);
        }
            if (down_) shape.fill(platform::Color::black(0.15));
            titleColor = platform::Color::white();
            break;
        case Style::ghost:
            shape.fill(Color::hex(0xE8EDFF, (over_ ? 0.12 : 0.05) * k));
            shape.stroke(Color::hex(0xE8EDFF, (over_ ? 0.40 : 0.18) * k), 0.8);
            titleColor = Color::hvText.withAlpha(k);
            break;
        case Style::amber:
            platform::Gradient(Color::hvAmber.withAlpha(k), Color::hex(0xFF8A3D, k)).draw(shape, 0);
            if (down_) shape.fill(platform::Color::black(0.15));
            titleColor = Color::hex(0x1A1205);
            break;
    }
    auto title = txt(title_, font(style_), titleColor);
    platform::Size textSize = title.size();
    double x = inset.midX() - textSize.width / 2;
    if (symbolName_) {
        if (auto symbol = platform::Symbol::named(*symbolName_, 12, platform::Weight::semibold)) {
            // The title moves 9 points right and the symbol ends 6 points before it, which keeps
            // the pair centred for a symbol 12 points wide. With the middle at 60 and a title 40
            // wide, the title starts at 49 and the symbol covers 31 to 43. A name that yields no
            // symbol leaves the title centred alone.
            x += 9;
            platform::Size own = symbol->size();
            symbol->drawAt(platform::Point{x - 6 - own.width, inset.midY() - own.height / 2}, titleColor);
        }
    }
    title.drawAt(platform::Point{x, inset.midY() - textSize.height / 2});
}

void HVButton::mouseEntered(const platform::MouseEvent&) {
    over_ = true;
    setNeedsDisplay();
}

void HVButton::mouseExited(const platform::MouseEvent&) {
    over_ = false;
    setNeedsDisplay();
}

void HVButton::mouseDown(const platform::MouseEvent&) {
    down_ = true;
    setNeedsDisplay();
}

void HVButton::mouseUp(const platform::MouseEvent& event) {
    // Cleared before the enabled check, since mouseDown sets the flag on a disabled button too and
    // the pressed shade would otherwise stay.
    down_ = false;
    setNeedsDisplay();
    // The action comes last and no member is touched after it, so it may change the button or
    // start closing the card that holds it.
    if (!enabled_) return;
    // Releasing outside the button cancels the click.
    if (bounds().contains(event.location) && action) action();
}

void HVButton::resetCursorRects() {
    setCursorShape(enabled_ ? std::optional(Qt::PointingHandCursor) : std::nullopt);
}
