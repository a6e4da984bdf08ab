// Paths, gradients, clipping, glow: drawn offscreen and read back pixel by pixel.

#include <gtest/gtest.h>

#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Color;
using platform::Gradient;
using platform::Path;
using platform::Point;
using platform::Rect;
using testing_ui::Canvas;

TEST(Gradient, EndPointsFollowTheAngleAndTouchOppositeCorners) {
    // A 200 × 100 rectangle at (10, 20): centre (110, 70).
    const Rect box{10, 20, 200, 100};
    struct Case {
        double angle;
        Point start, end;
    };
    const Case cases[] = {
        {0, {10, 70}, {210, 70}},                          // left to right
        {90, {110, 20}, {110, 120}},                       // min y to max y: top to bottom when flipped
        {-90, {110, 120}, {110, 20}},                      // max y to min y
        {-20, {5.6281, 107.9883}, {214.3719, 32.0117}},    // from beyond the (min x, max y) corner
        {-60, {63.3494, 150.8013}, {156.6506, -10.8013}},  // the choice card's angle
        {-70, {82.2325, 146.2905}, {137.7675, -6.2905}},   // the glass card's angle
    };
    for (const auto& c : cases) {
        auto [start, end] = Gradient::endPoints(box, c.angle);
        EXPECT_NEAR(start.x, c.start.x, 1e-3) << c.angle;
        EXPECT_NEAR(start.y, c.start.y, 1e-3) << c.angle;
        EXPECT_NEAR(end.x, c.end.x, 1e-3) << c.angle;
        EXPECT_NEAR(end.y, c.end.y, 1e-3) << c.angle;
        // The first and last colours sit on the lines through two opposite corners.
        double radians = c.angle * M_PI / 180, dx = std::cos(radians), dy = std::sin(radians);
        auto along = [&](Point p) { return (p.x - box.midX()) * dx + (p.y - box.midY()) * dy; };
        double lowest = 1e9, highest = -1e9;
        for (Point corner : {Point{box.minX(), box.minY()}, Point{box.maxX(), box.minY()},
                             Point{box.minX(), box.maxY()}, Point{box.maxX(), box.maxY()}}) {
            lowest = std::min(lowest, along(corner));
            highest = std::max(highest, along(corner));
        }
        EXPECT_NEAR(along(start), lowest, 1e-9) << c.angle;
        EXPECT_NEAR(along(end), highest, 1e-9) << c.angle;
    }
}

TEST(Gradient, DrawnColoursRunFromCornerToCorner) {
    const Rect box{0, 0, 120, 80};
    struct Case {
        double angle;
        Point blackAt, whiteAt;
    };
    const Case cases[] = {
        {0, {1, 40}, {119, 40}},
        {90, {60, 1}, {60, 79}},
        {-90, {60, 79}, {60, 1}},
        {-60, {1, 79}, {119, 1}},
    };
    for (const auto& c : cases) {
        Canvas canvas(120, 80);
        canvas.draw([&] { Gradient(Color::black(), Color::white()).draw(box, c.angle); });
        EXPECT_LT(canvas.at(c.blackAt.x, c.blackAt.y).red(), 16) << c.angle;
        EXPECT_GT(canvas.at(c.whiteAt.x, c.whiteAt.y).red(), 239) << c.angle;
        EXPECT_NEAR(canvas.at(60, 40).red(), 128, 6) << c.angle;  // the centre is halfway
    }
}

TEST(Gradient, InsideAPathFillsOnlyThePath) {
    Canvas canvas(100, 100);
    canvas.draw([] { Gradient(Color::white(), Color::white()).draw(Path::oval({0, 0, 100, 100}), 30); });
    EXPECT_EQ(canvas.alpha(2, 2), 0);
    EXPECT_DOUBLE_EQ(canvas.alpha(50, 50), 1);
}

TEST(Path, ADashPatternStrokesOnAndOffFromItsPhase) {
    struct Case {
        double phase;
        std::vector<double> inked, empty;  // x positions along the line
    };
    const Case cases[] = {{0, {1.5, 8.5, 15.5}, {5.5, 12.5}}, {2, {0.5, 6.5}, {3.5, 10.5}}};
    for (const auto& c : cases) {
        Canvas canvas(40, 10);
        canvas.draw([&] {
            platform::Path line;
            line.moveTo({0, 5});
            line.lineTo({40, 5});
            line.setLineDash({4, 3}, c.phase);
            line.stroke(Color::white(), 1);
        });
        for (double x : c.inked) EXPECT_GT(canvas.alpha(x, 5), 0.4) << "phase " << c.phase << " x " << x;
        for (double x : c.empty) EXPECT_LT(canvas.alpha(x, 5), 0.1) << "phase " << c.phase << " x " << x;
    }
}

TEST(Drawing, AsOneImageOverlapsFadeTogether) {
    Canvas canvas(40, 20);
    canvas.draw([&] {
        platform::drawAsOneImage({0, 0, 40, 20}, 0.5, [] {
            platform::fillRect({0, 0, 25, 20}, Color::white());
            platform::fillRect({15, 0, 25, 20}, Color::white());
        });
    });
    // Where the two squares overlap the picture is as faint as elsewhere.
    EXPECT_NEAR(canvas.alpha(5, 10), 0.5, 0.02);
    EXPECT_NEAR(canvas.alpha(20, 10), 0.5, 0.02);
}

// One image is kept for these drawings between frames: each drawing starts from a clear
// image of its own size, and one drawn inside another does not paint over the outer one.
TEST(Drawing, AsOneImageStartsClearEachTimeAndNestedOnesKeepTheirOwn) {
    Canvas first(40, 20), second(40, 20);
    first.draw([&] {
        platform::drawAsOneImage({0, 0, 40, 20}, 1, [] { platform::fillRect({0, 0, 40, 20}, Color::white()); });
    });
    second.draw([&] {
        platform::drawAsOneImage({0, 0, 40, 20}, 1, [] {
            platform::fillRect({0, 0, 10, 20}, Color::white());
            platform::drawAsOneImage({20, 0, 10, 20}, 0.5, [] { platform::fillRect({20, 0, 10, 20}, Color::white()); });
        });
    });
    EXPECT_EQ(first.alpha(35, 10), 1);
    EXPECT_EQ(second.alpha(5, 10), 1);   // the outer drawing survives the inner one
    EXPECT_EQ(second.alpha(15, 10), 0);  // and nothing of the first frame is left in it
    EXPECT_NEAR(second.alpha(25, 10), 0.5, 0.02);
    EXPECT_EQ(second.alpha(35, 10), 0);
}

TEST(Path, RoundedRectClampsItsRadiiToACapsule) {
    Canvas canvas(60, 20);
    canvas.draw([] { Path::roundedRect({0, 0, 60, 20}, 100, 100).fill(Color::white()); });
    EXPECT_EQ(canvas.alpha(0.5, 0.5), 0);  // the corner is rounded away
    EXPECT_EQ(canvas.alpha(30, 10), 1);
    EXPECT_GT(canvas.alpha(1, 10), 0.5);    // a semicircular end still reaches the side
    EXPECT_GT(canvas.alpha(30, 0.5), 0.3);  // and the flat top
}

TEST(Path, ArcsRunTowardsGrowingYUnlessClockwise) {
    struct Case {
        double start, end;
        bool clockwise;
        Point last;
        Rect bounds;
    };
    const Case cases[] = {
        // From +x towards +y: a quarter through the bottom-right of a flipped view.
        {0, 90, false, {50, 90}, {50, 50, 40, 40}},
        // The same end points the other way round: three quarters.
        {0, 90, true, {50, 90}, {10, 10, 80, 80}},
        {180, 0, false, {90, 50}, {10, 10, 80, 40}},  // through 270: the top half
        {90, 90, false, {50, 90}, {50, 90, 0, 0}},
    };
    for (const auto& c : cases) {
        Path path;
        path.appendArc({50, 50}, 40, c.start, c.end, c.clockwise);
        QPointF last = path.qt().currentPosition();
        EXPECT_NEAR(last.x(), c.last.x, 1e-6) << c.start << "→" << c.end;
        EXPECT_NEAR(last.y(), c.last.y, 1e-6) << c.start << "→" << c.end;
        Rect bounds = path.bounds();
        EXPECT_NEAR(bounds.x, c.bounds.x, 0.01) << c.start << "→" << c.end;
        EXPECT_NEAR(bounds.y, c.bounds.y, 0.01) << c.start << "→" << c.end;
        EXPECT_NEAR(bounds.width, c.bounds.width, 0.01) << c.start << "→" << c.end;
        EXPECT_NEAR(bounds.height, c.bounds.height, 0.01) << c.start << "→" << c.end;
    }
}

TEST(Path, ArcAfterAPointJoinsItWithALine) {
    Path path;
    path.moveTo({0, 50});
    path.appendArc({50, 50}, 20, 180, 360);
    EXPECT_EQ(path.bounds(), (Rect{0, 30, 70, 20}));  // the line, then the top half (toward −y)
}

TEST(Path, PolygonAndOvalContainment) {
    Path triangle = Path::polygon({{0, 0}, {10, 0}, {0, 10}});
    EXPECT_TRUE(triangle.contains({2, 2}));
    EXPECT_FALSE(triangle.contains({8, 8}));
    Path oval = Path::oval({0, 0, 20, 10});
    EXPECT_TRUE(oval.contains({10, 5}));
    EXPECT_FALSE(oval.contains({1, 1}));
    EXPECT_TRUE(Path::polygon({}).isEmpty());
}

TEST(Graphics, ClipHoldsUntilRestore) {
    Canvas canvas(40, 20);
    canvas.draw([] {
        platform::saveGState();
        Path::rect({0, 0, 20, 20}).addClip();
        Path::oval({10, 5, 20, 10}).addClip();  // clips intersect
        platform::fillRect({0, 0, 40, 20}, Color::white());
        platform::restoreGState();
        platform::fillRect({35, 0, 5, 5}, Color::white());
    });
    EXPECT_EQ(canvas.alpha(5, 10), 0);   // outside the oval
    EXPECT_EQ(canvas.alpha(15, 10), 1);  // inside both
    EXPECT_EQ(canvas.alpha(25, 10), 0);  // outside the rectangle
    EXPECT_EQ(canvas.alpha(37, 2), 1);   // after restore nothing clips
}

TEST(Graphics, StrokeStraddlesThePath) {
    Canvas canvas(20, 20);
    canvas.draw([] { Path::rect({5, 5, 10, 10}).stroke(Color::white(), 2); });
    EXPECT_GT(canvas.alpha(4.5, 10), 0.9);
    EXPECT_GT(canvas.alpha(5.5, 10), 0.9);
    EXPECT_EQ(canvas.alpha(10, 10), 0);
    EXPECT_EQ(canvas.alpha(3, 10), 0);
}

TEST(Graphics, GlowIsABlurredCopyAroundTheShape) {
    for (double scale : {1.0, 2.0}) {
        Canvas canvas(80, 60, scale);
        canvas.draw([] { platform::drawGlow(Path::rect({20, 20, 40, 20}), Color(0, 1, 1, 1), 14); });
        canvas.keep("glow@" + std::to_string(int(scale)));
        double inside = canvas.alpha(40, 30), near = canvas.alpha(40, 44), farther = canvas.alpha(40, 50);
        EXPECT_GT(inside, 0.6) << scale;
        EXPECT_GT(near, 0.1) << scale;  // spreads beyond the shape
        EXPECT_LT(near, inside) << scale;
        EXPECT_LT(farther, near) << scale;
        EXPECT_LT(canvas.alpha(2, 2), 0.01) << scale;
        EXPECT_GT(canvas.at(40, 44).green(), 240) << scale;  // in the glow's colour
        EXPECT_LT(canvas.at(40, 44).red(), 16) << scale;
    }
}

TEST(Graphics, AShadowIsSavedStateAndGlowsUnderFills) {
    Canvas canvas(120, 40);
    canvas.draw([] {
        platform::saveGState();
        platform::setShadow(platform::Shadow{Color(0, 1, 1), 10});
        Path::rect({10, 10, 20, 20}).fill(Color::white());
        Path::rect({50, 10, 20, 20}).fill(Color::white(0.25));  // a faint shape casts a faint shadow
        platform::restoreGState();
        EXPECT_FALSE(platform::currentShadow());
        Path::rect({90, 10, 20, 20}).fill(Color::white());  // after restore: no shadow
    });
    EXPECT_GT(canvas.alpha(20, 34), 0.1);  // around the first square
    EXPECT_GT(canvas.at(20, 34).green(), 240);
    EXPECT_LT(canvas.at(20, 34).red(), 16);
    EXPECT_LT(canvas.alpha(60, 34), canvas.alpha(20, 34) * 0.5);
    EXPECT_GT(canvas.alpha(60, 34), 0);
    EXPECT_EQ(canvas.alpha(100, 34), 0);
    EXPECT_EQ(canvas.at(20, 20), QColor(Qt::white));  // the fill itself lies over its shadow
}

TEST(Graphics, AlphaAndCompositingApplyUntilRestore) {
    Canvas canvas(30, 10);
    canvas.draw([] {
        platform::saveGState();
        platform::setAlpha(0.5);
        platform::fillRect({0, 0, 10, 10}, Color::white());
        platform::restoreGState();
        platform::fillRect({10, 0, 20, 10}, Color::white());
        platform::saveGState();
        platform::setCompositing(platform::Compositing::clear);
        platform::fillRect({20, 0, 10, 10}, Color::white());
        platform::restoreGState();
    });
    EXPECT_NEAR(canvas.alpha(5, 5), 0.5, 0.01);
    EXPECT_EQ(canvas.alpha(15, 5), 1);
    EXPECT_EQ(canvas.alpha(25, 5), 0);
}

TEST(Path, LineCapsAndWidthShapeTheStroke) {
    struct Case {
        Path::LineCap cap;
        bool paintsBeyondTheEnd;
    };
    for (Case c :
         {Case{Path::LineCap::butt, false}, Case{Path::LineCap::round, true}, Case{Path::LineCap::square, true}}) {
        Path line;
        line.moveTo({10, 10});
        line.lineTo({30, 10});
        line.setLineWidth(6);
        line.setLineCap(c.cap);
        Canvas canvas(40, 20);
        canvas.draw([&] { line.stroke(Color::white()); });
        EXPECT_EQ(canvas.alpha(20, 12.5), 1);  // 3 points either side of the line
        EXPECT_EQ(canvas.alpha(20, 14), 0);
        EXPECT_EQ(canvas.alpha(31, 10) > 0.5, c.paintsBeyondTheEnd) << int(c.cap);
        EXPECT_EQ(line.strokedOutline().bounds().maxX() > 30.5, c.paintsBeyondTheEnd) << int(c.cap);
    }
}

TEST(Graphics, DrawingWithoutAContextIsRefused) {
    EXPECT_FALSE(platform::hasCurrentPainter());
    EXPECT_THROW(Path::rect({0, 0, 1, 1}).fill(Color::white()), std::logic_error);
}

}  // namespace
