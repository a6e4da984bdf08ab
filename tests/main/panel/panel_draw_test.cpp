// The main panel's drawing, rendered offscreen at scale 2 and read back pixel by pixel.

#include <gtest/gtest.h>

#include "main/design/design.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Point;
using platform::Rect;
using testing_ui::Canvas;
using namespace paneltest;

// The compact strip, 300 by 52 points, with a copy at 0 of 100 GB. Tests change the model or the
// view and render again; positions are in points, although each point is two pixels wide.
class StripTest : public testing::Test {
protected:
    void SetUp() override {
        view.model = &model;
        view.compact = true;
        view.mode = PanelView::Mode::transfer;
        model.st.name = "Fotos 2024";
        model.st.bytes_done = 0;
        model.st.total_bytes = 100e9;
        model.look = Look::copying;
    }
    // A fresh canvas for each call, so pictures can be compared point by point without traces of
    // the one before.
    Canvas render(const std::string& name) {
        Canvas canvas(300, 52, 2);
        canvas.draw([&] { view.draw(view.bounds()); });
        canvas.keep(name);
        return canvas;
    }
    // Declared before the view, which holds a pointer to it, so it is destroyed after the view.
    Model model;
    PanelView view{Rect{0, 0, 300, 52}};
};

TEST_F(StripTest, RingAndBottomLineShowTheShareCopied) {
    Canvas empty = render("strip-p0");
    // A share of 0.665 is 239.4° clockwise from twelve, past three o'clock at 90° and six at 180°.
    // Counted from three o'clock, as below, the arc ends at 149.4°. The bottom line gets 300 x
    // 0.665 = 199.5 points.
    model.st.bytes_done = 66.5e9;
    Canvas copying = render("strip-copying");

    // At p 0 the ring is only its faint track; at 0.665 the arc runs past three and six o'clock.
    for (Point p : {Point{45, 26}, Point{28, 43}}) {
        // The ring's centre is (28, 26) and its radius 17, so these two points lie on it at three
        // and six o'clock.
        EXPECT_FALSE(cyanish(empty.at(p.x, p.y))) << p.x << "," << p.y;
        EXPECT_TRUE(cyanish(copying.at(p.x, p.y))) << p.x << "," << p.y;
    }
    // Beyond the arc's end (149°), at 200°, the track is as it was.
    EXPECT_EQ(copying.at(12.1, 20.3), empty.at(12.1, 20.3));
    // The bottom line: filled to 199.5 points, its track beyond.
    EXPECT_TRUE(anyIn(copying, {60, 49.5, 100, 2}, [](const QColor& c) { return c.blue() > 150; }));
    EXPECT_EQ(copying.at(250, 50.5), empty.at(250, 50.5));
    EXPECT_NE(copying.at(100, 50.5), empty.at(100, 50.5));
    // The percentage is drawn in the text column.
    EXPECT_TRUE(anyIn(copying, {60, 8, 40, 20}, light));
}

TEST_F(StripTest, AttentionGlowsAmberAndOnlyWarningsColourTheStatusLine) {
    Canvas calm = render("strip-copying-edge");
    model.look = Look::waitingSpace;
    // Far less than the 100 GB still to copy, in keeping with the state of waiting for space.
    model.macFree = 8e9;
    Canvas space = render("strip-waiting-space");
    model.look = Look::paused;
    Canvas paused = render("strip-paused");

    // The middle of the top edge, away from ring and text, shows the glow alone.
    EXPECT_FALSE(amberish(calm.at(150, 0.6)));
    EXPECT_TRUE(amberish(space.at(150, 0.6)));
    EXPECT_TRUE(amberish(paused.at(150, 0.6)));
    Rect status{60, 30, 180, 12};
    EXPECT_TRUE(anyIn(space, status, amberish));
    // Paused needs attention but is no warning: the edge glows while the status text keeps its
    // light colour, as the next check confirms.
    EXPECT_FALSE(anyIn(paused, status, amberish));
    EXPECT_TRUE(anyIn(paused, status, light));
}

TEST_F(StripTest, HoveringTradesTheDotForTheCloseButton) {
    model.st.bytes_done = 30e9;
    view.phase = 3.14159265 / 6;  // the copying dot's blink at its brightest
    Canvas still = render("strip-still");
    // Set straight to the end of the hover transition, so no animation has to run; the same point
    // is then read in both pictures.
    view.hoverT = 1;
    Canvas hovered = render("strip-hovered");
    EXPECT_TRUE(cyanish(still.at(278, 26)));  // the dot, the copy's colour
    EXPECT_FALSE(cyanish(hovered.at(278, 26)));
    EXPECT_TRUE(light(hovered.at(278, 26)));  // the cross of the close button
    EXPECT_FALSE(light(still.at(278, 26)));
}

TEST_F(StripTest, WithoutAModelNothingIsDrawn) {
    view.model = nullptr;
    // No pixel has any alpha at all, so not even the background is painted.
    EXPECT_TRUE(render("strip-no-model").ink(0).isEmpty());
}

TEST_F(StripTest, NamesAreCutByCharactersAsTheUserSeesThem) {
    struct Case {
        std::string name;
        double bytesDone, totalBytes, filesDone, filesTotal;
        std::string text;
    };
    // Up to 12 characters stay whole, longer names keep 11 and the ellipsis. An emoji joined from
    // several code points counts as one: ten letters, the family and X make 12 and stay, one more
    // letter cuts after the family. With a total of bytes the tail is in GB; with none it counts
    // files.
    const Case cases[] = {
        {"Doze letras", 12.4e9, 100e9, 0, 0, "Doze letras · 12/100 GB"},
        {"ABCDEFGHIJKL", 0, 1e9, 0, 0, "ABCDEFGHIJKL · 0/1 GB"},
        {"ABCDEFGHIJKLM", 0, 1e9, 0, 0, "ABCDEFGHIJK… · 0/1 GB"},
        {"Férias 2024 ok", 0, 1e9, 0, 0, "Férias 2024… · 0/1 GB"},
        {"ABCDEFGHIJ👨‍👩‍👧X", 0, 0, 120, 4000, "ABCDEFGHIJ👨‍👩‍👧X · 120/4000"},
        {"ABCDEFGHIJ👨‍👩‍👧XY", 0, 0, 120, 4000, "ABCDEFGHIJ👨‍👩‍👧… · 120/4000"},
        {"ABCDEFGHI👍🏽XYZ", 0, 0, 1, 2, "ABCDEFGHI👍🏽X… · 1/2"},
    };
    for (const auto& c : cases) {
        model.st.name = c.name;
        model.st.bytes_done = c.bytesDone;
        model.st.total_bytes = c.totalBytes;
        model.st.files_done = c.filesDone;
        model.st.files_total = c.filesTotal;
        EXPECT_EQ(PanelView::compactName(model), c.text);
    }
}

TEST(PanelPrimitives, WindowButtonAppearsAboveOneHundredthAndHighlightsWithinNinePoints) {
    PanelView view{Rect{0, 0, 40, 40}};
    auto button = [&](double t, Point mouse) {
        view.mouse = mouse;
        Canvas canvas(40, 40, 2);
        canvas.draw([&] { view.drawButton({20, 20}, false, t); });
        return canvas;
    };
    // A t of 0.01 still counts as hidden; 0.02 is the first value tried that draws.
    EXPECT_TRUE(button(0.01, {-100, -100}).ink(0).isEmpty());
    QRectF ink = button(0.02, {-100, -100}).ink(0);
    ASSERT_FALSE(ink.isEmpty());
    // The button grows as it appears: at t 0.02 this is 4.236 + 0.4 = 4.636, so with half a point
    // of margin the ink must stay between 14.864 and 25.136.
    double radius = 6 * 0.706 + 0.4;  // the stroke's outer half
    EXPECT_GE(ink.left(), 20 - radius - 0.5);
    EXPECT_LE(ink.right(), 20 + radius + 0.5);

    // The circle's fill off the cross: 0.06 normally, 0.16 with the pointer 9 points away.
    double normal = button(1, {29.01, 20}).alpha(20, 23.5);
    double hover = button(1, {29, 20}).alpha(20, 23.5);
    EXPECT_NEAR(normal, 0.06, 0.01);
    EXPECT_NEAR(hover, 0.16, 0.01);
}

TEST(PanelPrimitives, SparklineNeedsTwoValuesAndKeepsOutOfRangeValuesOnItsEdges) {
    auto chart = [](std::vector<double> values) {
        Canvas canvas(120, 60, 2);
        canvas.draw([&] { PanelView::sparkline(values, {10, 10, 100, 40}, Color::hvCyan); });
        return canvas;
    };
    // One value gives no line to draw.
    EXPECT_TRUE(chart({0.5}).ink(0).isEmpty());
    // 2 and -1 are held to the range 0 to 1, so the line runs from the top left corner of the
    // rectangle to its bottom right. Pixels with an alpha up to 0.2 are not measured, which keeps
    // faint edges out.
    QRectF ink = chart({2, -1}).ink(0.2);
    EXPECT_NEAR(ink.top(), 10, 1);
    EXPECT_NEAR(ink.bottom(), 50, 1);
    EXPECT_NEAR(ink.left(), 10, 1);
    EXPECT_NEAR(ink.right(), 110, 1);
}

TEST(PanelPrimitives, PillSlidesLeftAsTheButtonsAppear) {
    PanelView view{Rect{0, 0, 384, 204}};
    auto pill = [&](double t) {
        Canvas canvas(384, 40, 2);
        canvas.draw([&] { view.drawPill("COPIANDO", Color::hvCyan, t, false); });
        return canvas.ink(0.05);
    };
    // The shift of 36 points makes room for the window buttons. At t 0 the right edge is 18 points
    // from the panel's, at 366.
    EXPECT_NEAR(pill(0).left() - pill(1).left(), 36, 0.6);
    EXPECT_NEAR(pill(0).right(), 384 - 18, 0.6);
}

TEST(PanelPrimitives, ASymbolKeepsItsColoursAlpha) {
    // A fading colour fades the glyph with it: the strongest pixel carries the colour's alpha.
    for (double alpha : {1.0, 0.3, 0.0}) {
        SCOPED_TRACE(alpha);
        Canvas canvas(30, 30, 2);
        canvas.draw([&] {
            PanelView::drawSymbol(PanelView::symbol("pause.fill", 18, Color::hvText.withAlpha(alpha)), {15, 15});
        });
        // Edges of a glyph are blended and weaker, so only its strongest pixel tells the colour's
        // alpha. At alpha 0 this also proves that nothing is painted.
        double strongest = 0;
        for (int y = 0; y < canvas.image().height(); ++y)
            for (int x = 0; x < canvas.image().width(); ++x)
                strongest = std::max(strongest, double(canvas.image().pixelColor(x, y).alphaF()));
        EXPECT_NEAR(strongest, alpha, 0.02);
    }
}

TEST(PanelPrimitives, UnknownSymbolsDrawNothing) {
    // An unknown name gives an empty result instead of a failure, and drawSymbol has to accept
    // that, so callers can pass one to the other unchecked.
    EXPECT_FALSE(PanelView::symbol("no.such.symbol", 12, Color::hvText));
    Canvas canvas(20, 20, 2);
    canvas.draw([] { PanelView::drawSymbol(std::nullopt, {10, 10}); });
    EXPECT_TRUE(canvas.ink(0).isEmpty());
}

}  // namespace
