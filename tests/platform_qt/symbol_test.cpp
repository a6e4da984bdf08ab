// System symbol names drawn from the icon font, tinted source-atop.

#include "platform/ui/symbol.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <map>
#include <set>

#include "tests/platform_qt/canvas.h"

namespace {

using platform::Color;
using platform::Symbol;
using testing_ui::Canvas;

// Every symbol name the system draws: activity entries, menus, tabs, tiles, toolbars,
// preference pages, cleaner categories and buttons.
const char* const systemSymbols[] = {
    "arrow.clockwise",
    "arrow.counterclockwise.icloud",
    "arrow.down.app",
    "arrow.down.circle.fill",
    "arrow.left.arrow.right",
    "arrow.triangle.2.circlepath",
    "arrow.up",
    "battery.0",
    "battery.100.bolt",
    "battery.75",
    "bell",
    "bell.fill",
    "bolt.horizontal.fill",
    "camera",
    "camera.viewfinder",
    "checkmark.circle",
    "checkmark.icloud",
    "chevron.down",
    "chevron.up",
    "cup.and.saucer",
    "cup.and.saucer.fill",
    "doc.badge.plus",
    "doc.fill",
    "doc.on.doc",
    "doc.text.fill",
    "exclamationmark.icloud",
    "exclamationmark.triangle",
    "externaldrive",
    "externaldrive.badge.plus",
    "externaldrive.badge.wifi",
    "externaldrive.fill",
    "film.fill",
    "folder",
    "folder.fill",
    "gauge",
    "gauge.medium",
    "gearshape",
    "globe",
    "house",
    "house.fill",
    "icloud.and.arrow.down",
    "icloud.and.arrow.up",
    "internaldrive",
    "link",
    "lock",
    "moon.zzz",
    "network",
    "pause",
    "pause.circle",
    "pause.fill",
    "person.2.badge.gearshape",
    "person.crop.circle",
    "person.text.rectangle",
    "photo.fill",
    "play",
    "plus",
    "power",
    "questionmark.circle",
    "rectangle.portrait.and.arrow.right",
    "shippingbox.fill",
    "sparkle.magnifyingglass",
    "sparkles",
    "square.grid.2x2.fill",
    "trash",
    "wifi.slash",
};

TEST(Symbol, EverySystemNameHasAGlyph) {
    // Checked first with an ASSERT, so a missing font package ends the test with its cause named
    // rather than as a failure on some symbol name.
    ASSERT_FALSE(platform::symbolFontPath().empty()) << "the icon font package is not installed";
    for (const char* name : systemSymbols) {
        auto symbol = Symbol::named(name, 13);
        ASSERT_TRUE(symbol) << name;
        Canvas canvas(20, 20);
        // A 13-point symbol has a side of 16, so at (2, 2) it spans 2 to 18 and keeps a margin
        // inside the 20 by 20 canvas.
        canvas.draw([&] { symbol->drawAt({2, 2}, Color::white()); });
        // Getting a symbol back only proves the name was found; the coverage shows that drawing it
        // leaves ink.
        EXPECT_GT(canvas.coverage(), 10) << name << " draws a visible glyph";
    }
}

TEST(Symbol, CatalogueIsSortedUniqueAndAgreesWithTheFontsCodepoints) {
    auto catalogue = platform::symbolCatalogue();
    // Starting at 1 keeps i - 1 in range and compares nothing when the catalogue holds fewer than
    // two entries.
    for (size_t i = 1; i < catalogue.size(); ++i) {
        // A strict less-than on neighbours proves both order and uniqueness, since two equal names
        // side by side fail it too. The order is by bytes, so a name comes before its own
        // extensions: "bell" before "bell.fill".
        EXPECT_LT(std::string_view(catalogue[i - 1].name), std::string_view(catalogue[i].name)) << catalogue[i].name;
    }
    // The font's own name-to-codepoint table, when the package ships it.
    QFile table("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
    // The order checks above have already run here, so without the table only the codepoint
    // comparison is skipped.
    if (!table.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no codepoint table to compare with";
    std::map<std::string, char32_t> codepoints;
    // A line such as "abc": f0a1 gives abc as the first capture and f0a1 as the second, which is
    // read below as hexadecimal.
    QRegularExpression entry("\"([a-z0-9_]+)\": ([0-9a-f]+)");
    for (auto match = entry.globalMatch(QString::fromUtf8(table.readAll())); match.hasNext();) {
        auto found = match.next();
        codepoints[found.captured(1).toStdString()] = char32_t(found.captured(2).toUInt(nullptr, 16));
    }
    for (const auto& glyph : catalogue) {
        // Looked up with count before the subscript below, because operator[] on a missing name
        // would insert a zero codepoint and report a mismatch instead of an absent glyph.
        ASSERT_TRUE(codepoints.count(glyph.glyphName)) << glyph.glyphName;
        EXPECT_EQ(codepoints[glyph.glyphName], glyph.codepoint) << glyph.name;
    }
}

TEST(Symbol, UnknownNamesGiveNothing) {
    // Each name breaks a different kind of loose lookup: empty, a prefix one letter short,
    // unknown, wrong case, and a trailing blank.
    for (const char* name : {"", "cup.and.saucer.fil", "no.such.symbol", "Cup.and.saucer.fill", "house "}) {
        EXPECT_FALSE(Symbol::named(name, 13)) << name;
    }
    // A known name is refused as well when its point size is zero.
    EXPECT_FALSE(Symbol::named("house", 0));
}

TEST(Symbol, SizeFollowsThePointSize) {
    struct Case {
        double points, side;
    };
    // The expected sides equal 1.25 times the point size with the fraction dropped: 13 gives 16.25
    // and so 16, 18 gives 22.5 and so 22.
    for (Case c : {Case{12, 15}, Case{13, 16}, Case{16, 20}, Case{18, 22}}) {
        auto symbol = Symbol::named("globe", c.points);
        ASSERT_TRUE(symbol);
        EXPECT_EQ(symbol->size(), (platform::Size{c.side, c.side})) << c.points;
    }
}

// How many pixels are opaque, each expected to be in the tint.
int opaqueIn(const Canvas& canvas, const Color& tint) {
    QColor expected = tint.qt();
    int opaque = 0;
    for (int y = 0; y < canvas.image().height(); ++y) {
        for (int x = 0; x < canvas.image().width(); ++x) {
            QColor pixel = canvas.image().pixelColor(x, y);
            // Clear pixels and the soft edges of the glyph are passed over, because a colour read
            // back at low alpha is too coarsely rounded to compare with the tint.
            if (pixel.alpha() < 250) continue;
            ++opaque;
            // These are EXPECTs, so a wrong pixel fails the calling test but the count goes on;
            // the number returned includes pixels of the wrong colour.
            EXPECT_NEAR(pixel.red(), expected.red(), 2);
            EXPECT_NEAR(pixel.green(), expected.green(), 2);
            EXPECT_NEAR(pixel.blue(), expected.blue(), 2);
        }
    }
    return opaque;
}

TEST(Symbol, TintCoversTheGlyphOnlyInTheTintColour) {
    const Color amber(1, 181 / 255.0, 71 / 255.0);
    auto symbol = Symbol::named("cup.and.saucer.fill", 13);
    ASSERT_TRUE(symbol);
    for (double scale : {1.0, 2.0}) {
        Canvas canvas(40, 40, scale);
        canvas.draw([&] { symbol->drawAt({16, 16}, amber); });
        canvas.keep("cup@" + std::to_string(int(scale)));
        QRectF ink = canvas.ink(0.02);
        // The rectangle is the symbol's 16-point box placed at (16, 16). It stays the same at both
        // scales, so the ink has to be reported in points, not in device pixels.
        EXPECT_TRUE(QRectF(16, 16, 16, 16).contains(ink)) << scale;
        int opaque = opaqueIn(canvas, amber);
        // Pixel counts grow with the square of the scale: more than 40 at scale 1, more than 160
        // at scale 2.
        EXPECT_GT(opaque, 40 * scale * scale) << scale;
    }
}

// Tinted images are made once and kept: the same symbol drawn again in another tint, at
// another scale or in another size shows its own, never the image kept from before.
TEST(Symbol, RedrawnInAnotherTintScaleOrSizeItShowsThatOne) {
    struct Case {
        double pointSize;
        Color tint;
        double scale;
    };
    const Color amber(1, 181 / 255.0, 71 / 255.0), cyan(0, 0.8, 1);
    // The order matters: the tint changes alone, then together with the scale, then alone at scale
    // 2, then with the size, and the last case repeats the first after all the others have been
    // drawn.
    const Case cases[] = {{13, amber, 1}, {13, cyan, 1}, {13, amber, 2}, {13, cyan, 2}, {20, amber, 2}, {13, amber, 1}};
    for (const auto& c : cases) {
        auto symbol = Symbol::named("house.fill", c.pointSize);
        ASSERT_TRUE(symbol);
        Canvas canvas(40, 40, c.scale);
        canvas.draw([&] { symbol->drawAt({4, 4}, c.tint); });
        // An image kept from an earlier tint fails inside opaqueIn, pixel by pixel, while the
        // count below catches a glyph that is missing or far too small.
        int opaque = opaqueIn(canvas, c.tint);
        EXPECT_GT(opaque, 30 * c.scale * c.scale);
    }
}

TEST(Symbol, HeavierWeightsThickenTheGlyph) {
    double previous = 0;
    // The weights must stay listed from light to heavy, since each is compared with the one
    // before. Starting from zero, the first only has to leave some ink.
    for (auto weight : {platform::Weight::regular, platform::Weight::semibold, platform::Weight::bold}) {
        auto symbol = Symbol::named("arrow.up", 24, weight);
        ASSERT_TRUE(symbol);
        Canvas canvas(32, 32);
        canvas.draw([&] { symbol->drawAt({0, 0}, Color::white()); });
        EXPECT_GT(canvas.coverage(), previous);
        previous = canvas.coverage();
    }
}

TEST(Symbol, FractionAndTintAlphaFadeTheImage) {
    auto symbol = Symbol::named("lock", 20);
    ASSERT_TRUE(symbol);
    Canvas full(30, 30), half(30, 30), faint(30, 30);
    full.draw([&] { symbol->draw(platform::Rect{0, 0, 24, 24}, Color::white()); });
    half.draw([&] { symbol->draw(platform::Rect{0, 0, 24, 24}, Color::white(), 0.5); });
    faint.draw([&] { symbol->draw(platform::Rect{0, 0, 24, 24}, Color::white(0.4)); });
    // The baseline is the same drawing at full strength, so the expected values are shares of it,
    // with a tolerance of 2% of the full coverage.
    EXPECT_NEAR(half.coverage(), full.coverage() / 2, full.coverage() * 0.02);
    EXPECT_NEAR(faint.coverage(), full.coverage() * 0.4, full.coverage() * 0.02);
    // White at alpha 0.4 must still read as white; a colour multiplied by its alpha would give a
    // red of about 102 here.
    EXPECT_GT(faint.at(12, 16).red(), 250);  // fainter, not darker
}

}  // namespace
