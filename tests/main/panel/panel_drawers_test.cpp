// The drawers' common frame: the staggered entrance, the pill buttons' click registration, byte
// counts, load levels, application icons, the card's place, and what a new drawer starts.

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <fstream>

#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/fs/fs.h"
#include "tests/main/panel/panel_drawer_host.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/main_loop.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;
using Drawer = PanelView::Drawer;

using paneltest::secs;

class DrawerFrameTest : public paneltest::DrawerTest {
protected:
    // Draws just the given piece on an empty canvas. Unlike the base render it selects no drawer,
    // so it starts no sample or scan and leaves the entrance time alone.
    Canvas draw(const std::function<void()>& drawing, double height = 584) {
        Canvas canvas(384, height, 2);
        canvas.draw(drawing);
        return canvas;
    }
};

TEST_F(DrawerFrameTest, EntranceStartsIndexTimesStepAfterTheSwitchAndFollowsTheDrawer) {
    struct Case {
        double age;
        int index;
        double step, dur, drawerT;
        double expected;
    };
    // The way done is (age - index x step) / dur, held to 0 to 1, eased by x²(3 - 2x) and
    // multiplied by drawerT. For the seventh case 0.175 / 0.7 = 0.25, and 0.0625 x 2.5 = 0.15625.
    // For the fourth 0.44 - 0.45 is negative and gives 0.
    const Case cases[] = {
        {0, 0, 0.05, 0.35, 1, 0},
        {0.175, 0, 0.05, 0.35, 1, 0.5},  // half way: smoothstep 0.5
        {0.225, 1, 0.05, 0.35, 1, 0.5},  // the second element 0.05 s later
        {0.44, 9, 0.05, 0.35, 1, 0},     // not started yet
        {0.35, 0, 0.05, 0.35, 1, 1},
        {2, 3, 0.05, 0.35, 0.5, 0.5},  // fully in, times the drawer's own opening
        {0.175, 0, 0.05, 0.7, 1, 0.15625},
        {0.575, 1, 0.4, 0.35, 1, 0.5},  // a footer 0.4 s late
        {0, 0, 0.05, 0, 1, 0},          // 0 / 0: not a number counts as not in
    };
    for (const auto& c : cases) {
        openedAgo(c.age);
        view.drawerT = c.drawerT;
        double e = view.stagger(c.index, c.step, c.dur);
        EXPECT_NEAR(e, c.expected, 1e-9) << c.age << " " << c.index << " " << c.step << " " << c.dur;
    }
    openedAgo(0.575);
    view.drawerT = 1;
    // Same result as index 1 with a step of 0.4 and a duration of 0.35: 0.175 / 0.35 is half way.
    EXPECT_NEAR(view.entranceAfter(0.4), 0.5, 1e-9);
}

TEST_F(DrawerFrameTest, APillTakesClicksOnlyOnceMostlyIn) {
    int clicks = 0;
    Rect rect{40, 300, 120, 26};
    // At exactly 0.6 the pill is drawn without registering its click area; the limit is exclusive.
    draw([&] { view.pillButton(rect, "Monitor do sistema", false, Color::hvBlue, 0.6, {}, [&] { ++clicks; }); });
    EXPECT_TRUE(view.drawerRects.empty());
    draw([&] { view.pillButton(rect, "Monitor do sistema", false, Color::hvBlue, 0.61, {}, [&] { ++clicks; }); });
    ASSERT_EQ(view.drawerRects.size(), 1u);
    EXPECT_EQ(view.drawerRects[0].first, rect);

    // A click inside runs it once the drawer is open.
    click({rect.midX(), rect.midY()});
    EXPECT_EQ(clicks, 1);

    // The secondary style has no colour of its own.
    auto pill = [&](const platform::Color& color, bool primary) {
        // Whole images are compared, with the entrance complete so that no fading hides a
        // difference in colour.
        return draw([&] { view.pillButton(rect, "Esvaziar Lixeira", primary, color, 1, {}, {}); }, 400);
    };
    EXPECT_EQ(pill(Color::hvRed, false).image(), pill(Color::hvBlue, false).image());
    EXPECT_NE(pill(Color::hvRed, true).image(), pill(Color::hvBlue, true).image());
}

// The unit is chosen before rounding, so 999,999 stays in KB and reads 1000 KB instead of 1 MB. GB
// is the largest unit, hence 2500.0 GB. Negative counts and NaN read as 0 KB, so a bad reading
// never reaches the panel as text.
TEST(DrawerText, ByteCountsInDecimalUnits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 KB"},        {999999, "1000 KB"}, {1e6, "1 MB"}, {999999999, "1000 MB"}, {1e9, "1.0 GB"},
        {1.55e9, "1.6 GB"}, {-5000, "0 KB"},     {NAN, "0 KB"}, {2.5e12, "2500.0 GB"},  {51234, "51 KB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(PanelView::fmtBytes(bytes), text) << bytes;
}

// A value equal to a threshold belongs to the higher level, and values above 1 stay in the
// highest.
TEST(DrawerText, LevelsChangeAtTheirThresholds) {
    const std::pair<double, const char*> cases[] = {
        {0.39, "Tranquilo"}, {0.4, "Moderado"}, {0.749, "Moderado"}, {0.75, "Alto"}, {3, "Alto"}};
    for (const auto& [value, label] : cases) EXPECT_EQ(PanelView::level(value, 0.4, 0.75).label, label) << value;
    EXPECT_EQ(PanelView::level(0.1, 0.4, 0.75).color, Color::hvGreen);
    EXPECT_EQ(PanelView::level(0.5, 0.4, 0.75).color, Color::hvCyan);
    EXPECT_EQ(PanelView::level(0.8, 0.4, 0.75).color, Color::hvAmber);
}

TEST_F(DrawerFrameTest, TheCardHangsUnderThePanelAsHighAsItsDrawer) {
    const std::pair<Drawer, double> cases[] = {
        {Drawer::detail(0), 292}, {Drawer::detail(3), 358}, {Drawer::cafe(), 82}, {Drawer::chat(), 306}};
    for (const auto& [drawer, height] : cases) {
        view.shownDrawer = drawer;
        // The card keeps 14 points to either side of the 384 wide panel, leaving 356. Only the
        // height depends on the drawer, and it follows shownDrawer.
        EXPECT_EQ(view.drawerCard(18), (Rect{14, 212, 356, height})) << height;
    }
    host->keepAwakeFor(600);
    view.shownDrawer = Drawer::cafe();
    // With the computer kept awake the same drawer is 36 points higher, 118 instead of 82, so the
    // height depends on the application's state as well.
    EXPECT_EQ(view.drawerCard(18).height, 118);
}

TEST_F(DrawerFrameTest, IconsComeFromTheDesktopEntryOnceAPath) {
    std::filesystem::path folder = host->tree / "share/applications";
    std::filesystem::create_directories(folder);
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::red);
    std::string png = (host->tree / "editor.png").string();
    ASSERT_TRUE(square.save(QString::fromStdString(png)));
    std::string withIcon = (folder / "editor.desktop").string();
    // The main group appears twice around a foreign one: its key counts wherever the group
    // resumes, the one under [Other] does not. Spaces around the equals sign and the carriage
    // return must be trimmed, or the path would name no file.
    platform::atomicWrite(
        withIcon, "[Desktop Entry]\nName=Editor\n[Other]\nIcon=nothing\n[Desktop Entry]\nIcon = " + png + "\r\n");
    std::string without = (folder / "plain.desktop").string();
    platform::atomicWrite(without, "[Desktop Entry]\nName=Plain\n[Action new]\nIcon=" + png + "\n");

    const QImage& image = view.icon(AppUse{"Editor", withIcon});
    ASSERT_FALSE(image.isNull());
    // The 64 pixel source is scaled down to 32 pixels and tagged with scale 2, so it is drawn
    // sharp at 16 points.
    EXPECT_EQ(image.size(), QSize(32, 32));  // 16 points at scale 2
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_EQ(QColor(image.pixel(16, 16)), QColor(Qt::red));
    // Served from the cache afterwards, also once the file is gone.
    std::filesystem::remove(png);
    EXPECT_FALSE(view.icon(AppUse{"Editor", withIcon}).isNull());

    EXPECT_TRUE(view.icon(AppUse{"Plain", without}).isNull());  // only the main group's key counts
    EXPECT_TRUE(view.icon(AppUse{"bash", std::nullopt}).isNull());
    EXPECT_TRUE(view.icon(AppUse{"bash", "/usr/bin/bash"}).isNull());
    // One entry per path: the two paths without an icon are remembered as well, which spares
    // reading them at each drawing, and the app without a path adds none.
    EXPECT_EQ(view.iconCache.size(), 3u);
}

TEST_F(DrawerFrameTest, ADetailDrawerStartsASampleAndTheDiskDrawerAJunkScan) {
    host->care->at = {};  // never scanned: an unforced request would run
    // The other drawers start neither; every change resizes the window.
    for (Drawer drawer : {Drawer::cafe(), Drawer::alert(), Drawer::chat(), Drawer::none()}) view.setUserDrawer(drawer);
    // Lets the loop run for a while, so a sample started by mistake would have time to publish.
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(host->procs->lastUpdate, ProcSampler::Date{});
    EXPECT_FALSE(host->care->scanning);
    // One resize for each of the four changes and no other call.
    EXPECT_EQ(host->calls, std::vector<std::string>(4, "syncAlertSize"));

    view.setUserDrawer(Drawer::detail(2));
    // A drawer of another kind starts only the process sample, although a junk scan would be due.
    EXPECT_FALSE(host->care->scanning);
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->procs->lastUpdate != ProcSampler::Date{}; }));

    auto sampled = host->procs->lastUpdate;
    // Without a new time the second sample would carry the same stamp as the first, and the wait
    // below could not tell them apart.
    clock.advance(platform::Seconds(1));
    view.setUserDrawer(Drawer::detail(3));
    EXPECT_TRUE(host->care->scanning);
    ASSERT_TRUE(testsupport::waitUntil([&] { return host->procs->lastUpdate != sampled && !host->care->scanning; }));

    // The disk drawer's scan is unforced: within 600 s of the last one nothing runs.
    view.setUserDrawer(Drawer::none());
    // The drawer was closed in between, so this is again a real change. The fake clock has not
    // moved since the scan, so the last one is 0 s old.
    view.setUserDrawer(Drawer::detail(3));
    EXPECT_FALSE(host->care->scanning);
}

TEST_F(DrawerFrameTest, WithoutTheApplicationADrawerChangeOnlyRedraws) {
    host->care->at = {};
    auto procs = host->procs;
    auto care = host->care;
    // The fixture still holds the host, so its sampler, scan and call list can be inspected after
    // the view has lost it.
    view.app.reset();
    view.setUserDrawer(Drawer::detail(3));
    EXPECT_FALSE(care->scanning);
    testsupport::waitUntil([] { return false; }, 100);
    EXPECT_EQ(procs->lastUpdate, ProcSampler::Date{});
    // Not even the window's resize is requested, as that too goes through the application.
    EXPECT_TRUE(host->calls.empty());

    // And the drawer draws nothing.
    view.shownDrawer = Drawer::detail(3);
    openedAgo(2);
    Canvas canvas = draw([&] { view.drawDrawer(model, 18, 1); });
    // Covers everything below the panel's 204 points, with any alpha counting as drawn.
    EXPECT_FALSE(paneltest::anyIn(canvas, {0, 204, 384, 380}, [](const QColor& c) { return c.alpha() > 0; }));
}

TEST_F(DrawerFrameTest, AnAlmostClosedDrawerDrawsNothingAndTakesNoClicks) {
    view.shownDrawer = Drawer::detail(0);
    openedAgo(2);
    auto opaque = [](const QColor& c) { return c.alpha() > 0; };
    // An old click area left on purpose: drawing must clear the list even when it then draws
    // nothing, or a closed drawer would still take clicks.
    view.drawerRects.emplace_back(Rect{0, 0, 10, 10}, [] {});
    view.drawerT = 0.01;
    Canvas closed = draw([&] { view.drawDrawer(model, 18, 1); });
    EXPECT_TRUE(view.drawerRects.empty());
    EXPECT_FALSE(paneltest::anyIn(closed, {0, 204, 384, 380}, opaque));

    // The same call with the drawer open shows that the empty picture above was due to drawerT
    // alone.
    view.drawerT = 1;
    Canvas open = draw([&] { view.drawDrawer(model, 18, 1); });
    EXPECT_TRUE(paneltest::anyIn(open, {14, 212, 356, 292}, opaque));
    EXPECT_EQ(view.drawerRects.size(), 1u);  // "Monitor do sistema"
}

}  // namespace
