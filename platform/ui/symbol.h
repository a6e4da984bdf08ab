#pragma once
// System symbol images. The system names its icons with the Mac's symbol names
// ("icloud.and.arrow.up"); our catalogue maps each name the system uses to a glyph of the
// Material Design Icons font. A symbol is drawn at a point size and weight and tinted the way
// the system's views tint: the glyph goes into an image of its own size, the tint is filled
// over it with source-atop compositing, and the image is drawn source-over. A name the
// catalogue does not know, or a missing icon font, gives no symbol: nothing is drawn.

#include <QImage>
#include <QPainterPath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace platform {

struct SymbolGlyph {
    const char* name;       // the system's symbol name
    const char* glyphName;  // the icon font's name for the glyph
    char32_t codepoint;     // the glyph's code point in the icon font
};

std::span<const SymbolGlyph> symbolCatalogue();
const SymbolGlyph* findSymbol(std::string_view name);

// The icon font file in use (or its family name when found through the font database);
// empty when none was found.
std::string symbolFontPath();

class Symbol {
public:
    static std::optional<Symbol> named(std::string_view name, double pointSize, Weight weight = Weight::regular);

    // The image's own size in points: a square a little larger than the point size, as the
    // glyphs carry their own margin.
    Size size() const { return {side_, side_}; }
    const SymbolGlyph& glyph() const { return *glyph_; }

    // The tinted image at `scale` pixels per point, in the tint's colour at full alpha.
    QImage tinted(const Color& tint, double scale = 1) const;
    // Draws the tinted image into `rect` (source-over) at the tint's alpha × `fraction`.
    void draw(const Rect& rect, const Color& tint, double fraction = 1) const;
    // At its own size with its top-left corner at `topLeft`.
    void drawAt(Point topLeft, const Color& tint, double fraction = 1) const {
        draw(Rect{topLeft.x, topLeft.y, side_, side_}, tint, fraction);
    }

private:
    Symbol(const SymbolGlyph* glyph, QPainterPath outline, double side, double extraStroke)
        : glyph_(glyph), outline_(std::move(outline)), side_(side), extraStroke_(extraStroke) {}
    const SymbolGlyph* glyph_;
    QPainterPath outline_;  // the glyph in a 1 × 1 box
    double side_;
    double extraStroke_;  // heavier weights thicken the outline by this fraction of the side
};

}  // namespace platform
