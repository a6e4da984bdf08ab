// The system view of the full panel and the system strip: tiles, their entrance and states,
// the names line, the way back to the transfer, and the strip's figures and status rules.

#include <gtest/gtest.h>

#include <algorithm>

#include "main/design/design.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;
using namespace paneltest;
using Drawer = PanelView::Drawer;

// Draws the panel's system view and its strip onto a canvas and checks pixels, registered
// rectangles and texts against statistics set by hand. The fixture joins a fake clock, a model and
// a recording host to one view. Tests change those objects directly and then render again, since
// each drawing reads their current state. Rectangles such as tileRects are filled in by drawing,
// so a render has to come before they are checked. The strip's fixture reuses all this with a
// smaller, compact view.
class SystemViewTest : public testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        view.model = &model;
        view.app = host;
        view.mode = PanelView::Mode::system;
        host->ordinaryStats();
        SystemStats& s = host->stats;
        s.cores = 8;
        s.cpuName = "Intel Core i7-8550U";
        s.gpuName = "UHD Graphics 620";
        s.cpuHistory = {0.1, 0.5, 0.2, 0.34};
        s.gpuHistory = {0.0, 0.1, 0.18};
    }
    // The clock is installed for the whole program, so it has to be taken out before the fixture's
    // own clock is destroyed.
    void TearDown() override { platform::setClock(nullptr); }
    // The view draws to its own bounds, whatever the canvas measures, so a test that resizes the
    // view must pass a matching width and height.
    Canvas render(const std::string& name, double width = 384, double height = 204) {
        Canvas canvas(width, height, 2);
        canvas.draw([&] { view.draw(view.bounds()); });
        canvas.keep(name);
        return canvas;
    }

    platform::FakeClock clock;
    Model model;
    std::shared_ptr<paneltest::RecordingHost> host = std::make_shared<paneltest::RecordingHost>();
    PanelView view{Rect{0, 0, 384, 204}};
};

// Four tiles of 81 with gaps of 8 fill the 348 points between the margins, which puts a tile at
// every 89 points from 18.
TEST_F(SystemViewTest, FourTilesInARowRiseOneAfterAnother) {
    render("system");
    // Stops the test here on a wrong count, because the loop below indexes the rectangles.
    ASSERT_EQ(view.tileRects.size(), 4u);
    const double xs[] = {18, 107, 196, 285};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(view.tileRects[i], (Rect{xs[i], 42, 81, 74})) << i;

    // The entrance is worked out from the age of the last mode change, so setting this to now
    // starts it again without a click.
    view.modeChangedAt = clock.now();
    EXPECT_EQ(view.tileEntrance(0), 0);
    EXPECT_EQ(view.tileEntrance(3), 0);
    clock.advance(platform::Seconds(0.21));
    EXPECT_GT(view.tileEntrance(0), 0.3);
    EXPECT_EQ(view.tileEntrance(3), 0);  // tile 3 starts now
    EXPECT_GT(view.tileEntrance(1), view.tileEntrance(2));
    clock.advance(platform::Seconds(0.45));
    // The age is now 0.21 + 0.45 = 0.66 seconds, enough for the last tile, which started at 0.21,
    // to finish as well.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(view.tileEntrance(i), 1, 1e-9) << i;

    // Mid-rise the tiles register where they end up, and the rising one is fainter and lower.
    view.modeChangedAt = clock.now() - secs(0.2);
    Canvas rising = render("system-rising");
    EXPECT_EQ(view.tileRects[3], (Rect{285, 42, 81, 74}));
    EXPECT_LT(rising.alpha(290, 46), 0.2 + render("system-settled-check").alpha(290, 46));
}

TEST_F(SystemViewTest, HoveredAndSelectedTilesLightUpAndShowTheirChevron) {
    Canvas plain = render("system-plain");
    // Taken before the pointer and the drawer are set, as the baseline for the comparisons below.
    view.mouse = {150, 60};  // over tile 1
    view.setUserDrawer(Drawer::detail(2));
    Canvas marked = render("system-hover-selected");
    // Chevrons at (maxX − 10, minY + 11): none on a plain tile.
    auto chevronNear = [&](const Canvas& c, double x) {
        // A chevron is made of thin strokes, so the search covers 3 points to each side of its
        // centre instead of one exact pixel.
        for (double dx = -3; dx <= 3; dx += 0.5)
            for (double dy = -3; dy <= 3; dy += 0.5)
                if (c.at(x + dx, 53 + dy).alphaF() > 0.6 && c.at(x + dx, 53 + dy).blue() > 150) return true;
        return false;
    };
    EXPECT_FALSE(chevronNear(plain, 178));
    EXPECT_TRUE(chevronNear(marked, 178));  // hovered
    EXPECT_TRUE(chevronNear(marked, 267));  // selected
    // Tile 3 is neither hovered nor selected in the same picture, so the marks belong to single
    // tiles and not to the row.
    EXPECT_FALSE(chevronNear(marked, 356));
    // The selected tile's edge in its colour, and its glow just outside it; the hovered tile's
    // edge only a little stronger.
    EXPECT_GT(marked.at(236, 42.2).blue(), plain.at(236, 42.2).blue() + 60);
    // Tiles begin at y = 42, so 40.5 lies outside the tile and can only catch the glow, while 42.2
    // falls on the edge itself.
    EXPECT_GT(marked.at(236, 40.5).blue(), plain.at(236, 40.5).blue() + 4);
    EXPECT_GT(marked.at(147, 42.2).blue(), plain.at(147, 42.2).blue());
    // Hovering has to stay clearly weaker than selection, here by more than 30 levels of blue.
    EXPECT_LT(marked.at(147, 42.2).blue(), marked.at(236, 42.2).blue() - 30);
}

// A total of 0 would make the used share a division by zero; it has to count as 0. The amber
// warning looks at the free bytes alone, so it is tested with the disk's total still at 0: exactly
// 6e10 free stays cyan and one byte less turns amber.
TEST_F(SystemViewTest, EmptyTotalsReadZeroWithAStubBarAndLowDiskTurnsAmber) {
    host->stats.memTotal = 0;
    host->stats.diskTotal = 0;
    host->stats.diskFree = 6e10;
    Canvas zero = render("system-zero");
    // A 3-point stub at the start of the memory bar, its track further on.
    auto barRow = [](const Canvas& c, double x) { return c.at(x, 108.5); };
    EXPECT_GT(barRow(zero, 205).blue(), 150);
    // Tile 2 starts at x = 196, so 205 falls on the stub and 230 on the bare track, which must be
    // visibly darker.
    EXPECT_GT(barRow(zero, 205).blue(), barRow(zero, 230).blue() + 40);
    EXPECT_FALSE(anyIn(zero, {290, 60, 40, 20}, amberish));
    EXPECT_TRUE(anyIn(zero, {290, 60, 40, 20}, cyanish));
    host->stats.diskFree = 6e10 - 1;
    Canvas low = render("system-low-disk");
    EXPECT_TRUE(anyIn(low, {290, 60, 40, 20}, amberish));
}

TEST_F(SystemViewTest, TheNamesLineDropsAnEmptyGraphicsName) {
    Canvas both = render("system-names");
    host->stats.gpuName.clear();
    Canvas alone = render("system-cpu-name");
    // Walks from left to right and overwrites the result at each inked column, so what remains is
    // the rightmost one, or 0 when there is no ink.
    auto inkRight = [](const Canvas& c) {
        double right = 0;
        for (double x = 18; x < 366; x += 0.5)
            for (double y = 122; y < 135; y += 0.5)
                if (c.at(x, y).alphaF() > 0.5 && c.at(x, y).blue() > 150) right = x;
        return right;
    };
    auto cpuOnly = txt("Intel Core i7-8550U", platform::Font::system(9.5), Color::hvDim).size().width;
    // The line must end where the processor's name ends; a separator left behind by the missing
    // graphics name would push the ink further right.
    EXPECT_NEAR(inkRight(alone), 18 + cpuOnly, 2);
    EXPECT_GT(inkRight(both), inkRight(alone) + 40);
}

// The line needs both a job folder and a look other than none. Its clickable area reaches 4 points
// beyond the text on both sides, hence x = 14 for text at 18 and a width of 8 more than the text.
// The bar takes what is left of the 348 points after the text and a gap of 10.
TEST_F(SystemViewTest, TheTransferLineOnlyWithAJobAndItsBarOnlyWithRoom) {
    render("system-no-job");
    EXPECT_EQ(view.transferLineRect, Rect());
    model.jobDir = "/tmp/job";
    model.look = Look::none;
    render("system-look-none");
    EXPECT_EQ(view.transferLineRect, Rect());

    model.look = Look::copying;
    model.st.name = "Fotos";
    model.st.total_bytes = 100e9;
    model.st.bytes_done = 50e9;
    Canvas line = render("system-transfer-line");
    auto text =
        txt("⇄  Fotos · 50.0% · copiando", platform::Font::system(9.5, platform::Weight::medium), Color::hvCyan);
    double width = text.size().width;
    EXPECT_NEAR(view.transferLineRect.x, 14, 1e-9);
    EXPECT_NEAR(view.transferLineRect.width, width + 8, 0.01);
    EXPECT_EQ(view.transferLineRect.y, 134);
    EXPECT_EQ(view.transferLineRect.height, 18);
    // The mini bar: half filled with the state's colour.
    double x1 = 18 + width + 10, w = 348 - width - 10;
    // 50 of 100 GB fills half the bar, so a quarter along is coloured and three quarters along is
    // not.
    EXPECT_TRUE(cyanish(line.at(x1 + w * 0.25, 144)));
    EXPECT_FALSE(cyanish(line.at(x1 + w * 0.75, 144)));

    // A name that leaves 20 points or less: no bar.
    std::string name = "N";
    // Lengthens the name until the text is at least 318 wide, which leaves the bar 348 - 10 - 318
    // = 20 points or less. Measuring the text makes this hold for whatever font the machine
    // supplies.
    while (
        txt("⇄  " + name + " · 50.0% · copiando", platform::Font::system(9.5, platform::Weight::medium), Color::hvCyan)
            .size()
            .width < 348 - 10 - 20)
        name += "N";
    model.st.name = name;
    Canvas crowded = render("system-crowded");
    EXPECT_FALSE(anyIn(crowded, {356, 143, 10, 2}, cyanish));
    // Shows that only the bar was given up and the line itself is still there.
    EXPECT_GT(view.transferLineRect.width, 300);

    // A name longer than the panel is wide ends in "…" at its edge, inside the side margin.
    model.st.name = name + name;
    std::vector<platform::DrawnText> drawn;
    platform::setTextRecorder([&](const platform::DrawnText& text) { drawn.push_back(text); });
    Canvas overlong = render("system-overlong");
    // The recorder writes into a local vector, so it must be removed before the test ends.
    platform::setTextRecorder(nullptr);
    auto shown = std::find_if(drawn.begin(), drawn.end(), [](const auto& t) { return t.text.starts_with("⇄"); });
    // The checks below dereference the result, so a missing line has to stop the test.
    ASSERT_NE(shown, drawn.end());
    EXPECT_TRUE(shown->cut);
    EXPECT_TRUE(shown->text.ends_with("…")) << shown->text;
    EXPECT_LE(shown->box.maxX(), 384 - 18 + 0.01);
    // The text ends at 366 at the latest, and the area's extra 4 points may take it to 370.
    EXPECT_LE(view.transferLineRect.maxX(), 384 - 18 + 4 + 0.01);
    EXPECT_FALSE(anyIn(overlong, {368, 134, 16, 18}, cyanish)) << "nothing drawn in the right margin";
}

TEST_F(SystemViewTest, KeepAwakeNamesItsTimeInTheHeaderPill) {
    // This is 1h30 and 20 seconds; the odd seconds keep the remaining time off the exact minute.
    host->keepAwakeFor(3600 + 30 * 60 + 20);
    Canvas canvas = render("system-cafe");
    EXPECT_TRUE(anyIn(canvas, {240, 14, 120, 16}, amberish));
    view.app.reset();
    Canvas gone = render("system-no-app");
    // The area spans the whole tile row, from 18 to 366, so one light pixel of any tile would fail
    // it.
    EXPECT_FALSE(anyIn(gone, {18, 42, 348, 74}, light));  // no tiles without the application
}

// The base has to be set up first, as it connects the view to its model and host. The frame and
// the compact flag then turn the same view into the 300 by 52 strip.
class SystemStripTest : public SystemViewTest {
protected:
    void SetUp() override {
        SystemViewTest::SetUp();
        view.setFrame({0, 0, 300, 52});
        view.compact = true;
    }
    Canvas strip(const std::string& name) { return render(name, 300, 52); }
};

// 9.28 of 16 GB is exactly 58%. Each figure is followed by three spaces, the last one too, and a
// memory total of 0 reads 0% instead of dividing by it.
TEST_F(SystemStripTest, TheFiguresReadToTheCharacter) {
    host->stats.memUsed = 9.28e9;
    EXPECT_EQ(view.figuresText().string(), "CPU 34%   GPU 18%   RAM 58%   ");
    host->stats.memTotal = 0;
    EXPECT_EQ(view.figuresText().string(), "CPU 34%   GPU 18%   RAM 0%   ");
}

// The order is attention, keep-awake, a running copy, then the plain name. Attention needs a job
// folder, so an error look without one lets keep-awake through. Only the plain name is spaced out,
// with a kern of 1.6.
TEST_F(SystemStripTest, TheStatusLineTakesTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        bool job;
        Look look;
        bool awake;
        std::string text;
        platform::Color color;
        double kern;
    };
    const Case cases[] = {
        {"a job in need outranks keep-awake", true, Look::waitingSpace, true,
         "transferência precisa de atenção · toque", Color::hvAmber, 0},
        {"paused needs the user too", true, Look::paused, false, "transferência precisa de atenção · toque",
         Color::hvAmber, 0},
        {"keep-awake", true, Look::copying, true, "café ligado · 1h30", Color::hvAmber, 0},
        {"no job folder: the attention rule does not apply", false, Look::error, true, "café ligado · 1h30",
         Color::hvAmber, 0},
        {"copying", true, Look::copying, false, "transferindo Fotos · 25.0%", Color::hvCyan, 0},
        {"nothing running", false, Look::none, false, "HALVORA CLOUD", Color::hvDim, 1.6},
        {"done", true, Look::done, false, "HALVORA CLOUD", Color::hvDim, 1.6},
    };
    model.st.name = "Fotos";
    model.st.total_bytes = 100e9;
    model.st.bytes_done = 25e9;
    for (const auto& c : cases) {
        // The job folder and the keep-awake time outlast a case, so both are cleared before the
        // next one sets what it needs.
        model.jobDir.reset();
        if (c.job) model.jobDir = "/tmp/job";
        model.look = c.look;
        host->caffeine.until.reset();
        if (c.awake) host->keepAwakeFor(90 * 60 + 20);
        PanelView::StatusLine line = view.compactSystemStatus();
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.color, c.color) << c.name;
        EXPECT_EQ(line.kern, c.kern) << c.name;
    }
}

// The cup and the close button share one place, so the cup has to give way as the pointer arrives.
// The switch lies between the eased values 0.46 and 0.54, and the two middle pictures test either
// side of it.
TEST_F(SystemStripTest, TheCupShowsWhileKeepAwakeRunsAndThePointerIsAway) {
    Canvas off = strip("strip-system");
    host->keepAwakeFor(600);
    Canvas on = strip("strip-system-cafe");
    view.hoverT = 0.47;  // eased 0.46: still there
    Canvas nearly = strip("strip-system-cafe-nearly");
    view.hoverT = 0.53;  // eased 0.54: gone
    Canvas hovered = strip("strip-system-cafe-hovered");
    view.hoverT = 1;
    Canvas over = strip("strip-system-cafe-over");
    Rect cup{268, 22, 16, 14};
    // Without keep-awake there is no amber here, so amber found in the later pictures comes from
    // the cup.
    EXPECT_FALSE(anyIn(off, cup, amberish));
    EXPECT_TRUE(anyIn(on, cup, amberish));
    EXPECT_TRUE(anyIn(nearly, cup, amberish));
    EXPECT_FALSE(anyIn(hovered, cup, amberish));
    EXPECT_TRUE(light(over.at(278, 26)));  // the close button in its place
}

TEST_F(SystemStripTest, AnIdleProcessorKeepsAStubAndNoApplicationDrawsNothing) {
    host->stats.cpu = 0;
    Canvas idle = strip("strip-system-idle");
    // The ring's top (radius 17 around (28, 26)): the stub just right of twelve o'clock, track
    // beyond it.
    EXPECT_TRUE(cyanish(idle.at(28.6, 9.2)));
    EXPECT_FALSE(cyanish(idle.at(33, 9.8)));
    host->stats.cpu = 0.5;
    Canvas half = strip("strip-system-half");
    // The ring fills clockwise from twelve o'clock: at 0.5 it has passed three o'clock, at (45,
    // 26), but has not reached nine, at (11, 26).
    EXPECT_TRUE(cyanish(half.at(45, 26)));
    EXPECT_FALSE(cyanish(half.at(11, 26)));
    view.app.reset();
    // An empty ink area at threshold 0 means that not even a background was drawn.
    EXPECT_TRUE(strip("strip-system-no-app").ink(0).isEmpty());
}

}  // namespace
