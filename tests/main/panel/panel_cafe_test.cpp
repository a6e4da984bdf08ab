// The keep-awake drawer: where its chips fly from and land, when they take clicks, what a chip
// and the pause pill do, its texts and its ring.

#include <gtest/gtest.h>

#include <cmath>

#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_drawer_host.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/main_loop.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;
using Drawer = PanelView::Drawer;

// The row is 332 points wide, from 26 to 358. Five gaps of 6 take 30 of them, which leaves 302 / 6
// = 50.33 for a chip.
const double chipWidth = (332.0 - 30) / 6;

class CafeTest : public paneltest::DrawerTest {
protected:
    // Two seconds after opening, the chips' entrance is over, so a test starts with them in their
    // slots unless it moves the opening time or drawerT itself.
    void SetUp() override {
        DrawerTest::SetUp();
        view.shownDrawer = Drawer::cafe();
        view.setUserDrawer(Drawer::cafe());
        openedAgo(2);
    }
    // A test may end with the keep-awake period still running, as the chip test does, so it is
    // stopped before the base fixture is taken down.
    void TearDown() override {
        host->caffeine.stop(true);
        host->caffeine.settle();
        DrawerTest::TearDown();
    }
    Canvas draw(const std::string& name = "") { return render(Drawer::cafe(), name); }
};

TEST_F(CafeTest, ChipsFlyFromTheToolIntoSixSlots) {
    Rect tool{200, 160, 36, 36};
    // Another tool stands first in the list, so the start point has to be found by the name
    // "cafe": its middle is 218, the assistant's 168.
    view.toolRects = {{{150, 160, 36, 36}, "assistant"}, {tool, "cafe"}};
    for (int j = 0; j < 6; ++j) {
        auto [rect, e] = view.cafeChipRect(j, 18);
        EXPECT_NEAR(e, 1, 1e-12);
        // Slots are 56.33 apart: chip 5 begins at 307.67 and ends at 358.
        EXPECT_NEAR(rect.x, 26 + j * (chipWidth + 6), 1e-9) << j;
        EXPECT_EQ(rect.y, 260);
        EXPECT_NEAR(rect.width, chipWidth, 1e-9);
        EXPECT_EQ(rect.height, 28);
    }
    // Before they start they stand under the tool, 12 points higher.
    openedAgo(0);
    auto [start, e] = view.cafeChipRect(5, 18);
    EXPECT_EQ(e, 0);
    EXPECT_NEAR(start.midX(), tool.midX(), 1e-9);
    EXPECT_EQ(start.y, 248);
    // Without the tool in this frame, from where it stands in the panel.
    view.toolRects.clear();
    // With no rectangle to look up, the chip still gets a start point, centred at 38.
    EXPECT_NEAR(view.cafeChipRect(0, 18).first.midX(), 18 + 20, 1e-9);
}

TEST_F(CafeTest, AChipStillLandingIsDrawnButTakesNoClick) {
    // The drawer's own opening sets the chips' entrance around 0.8.
    auto drawerFor = [](double entrance) {
        // Bisection turns ease around: it finds the drawerT whose eased value is the wanted
        // entrance. It relies on ease rising over 0 to 1, and sixty halvings exhaust a double's
        // precision, far finer than the 1e-6 stepped to either side below.
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i) {
            double mid = (lo + hi) / 2;
            (PanelView::ease(mid) < entrance ? lo : hi) = mid;
        }
        return (lo + hi) / 2;
    };
    view.drawerT = drawerFor(0.8) - 1e-6;
    Canvas landing = draw();
    EXPECT_LT(view.cafeChipRect(0, 18).second, 0.8);
    EXPECT_TRUE(view.drawerRects.empty());
    EXPECT_TRUE(paneltest::anyIn(landing, {26, 260, chipWidth, 28}, paneltest::amberish));

    view.drawerT = drawerFor(0.8) + 1e-6;
    draw();
    EXPECT_EQ(view.drawerRects.size(), 6u);
}

TEST_F(CafeTest, AChipStartsItsPeriodConfirmsAndCloses) {
    const std::pair<int, const char*> cases[] = {{5, "1 dia"}, {3, "5 h"}, {0, "1 h"}};
    for (const auto& [j, end] : cases) {
        // The click at the end of the previous round closed the drawer, so it is opened again
        // here.
        view.setUserDrawer(Drawer::cafe());
        draw();
        // From the second round on, the period started before is still running, and the pause pill
        // adds a seventh target. The chips keep indices 0 to 5 either way.
        ASSERT_EQ(view.drawerRects.size(), host->caffeineOn() ? 7u : 6u);
        // 274 is the middle of the chip row, 260 + 28 / 2.
        click({view.drawerRects[size_t(j)].first.midX(), 274});
        ASSERT_TRUE(host->caffeineOn()) << j;
        double hours = PanelView::cafeChips()[size_t(j)].hours;
        double left = std::chrono::duration<double>(*host->caffeine.until - clock.now()).count();
        EXPECT_NEAR(left, hours * 3600, 1) << j;
        ASSERT_TRUE(view.toast);
        EXPECT_EQ(view.toast->text, std::string("Café ligado · o computador fica acordado por ") + end);
        EXPECT_EQ(view.userDrawer(), Drawer::none());
    }
}

TEST_F(CafeTest, WhileOnTheTimeLeftTheRingAndAPauseThatStops) {
    EXPECT_EQ(view.cafeTexts(),
              std::make_pair(std::string("Manter o computador acordado"),
                             std::string("Por quanto tempo? Bom para cópias longas e renderizações.")));
    Canvas off = draw("cafe-off");
    EXPECT_EQ(view.drawerRects.size(), 6u);  // the chips only
    // A 26-point square centred on (344, 236).
    Rect ring{384 - 14 - 26 - 13, 212 + 24 - 13, 26, 26};
    EXPECT_FALSE(paneltest::anyIn(off, ring, paneltest::amberish));
    EXPECT_EQ(panel_frame::fullSize.height + panel_frame::drawerHeight(Drawer::cafe(), false), 300);

    // 3930 seconds are 65.5 minutes. The text below says 1h05, so the odd half minute is dropped
    // and not rounded up.
    host->keepAwakeFor(65 * 60 + 30);
    EXPECT_EQ(view.cafeTexts().second, "Faltam 1h05. Escolha outro tempo ou pause.");
    EXPECT_EQ(view.cafeTexts().first, "Café ligado · o computador não dorme");
    Canvas on = draw("cafe-on");
    EXPECT_EQ(view.bounds().height, 336);
    EXPECT_TRUE(paneltest::anyIn(on, ring, paneltest::amberish));
    ASSERT_EQ(view.drawerRects.size(), 7u);
    // The pill is registered after the six chips. Its row makes the panel 36 points taller than
    // when off, 336 against 300.
    EXPECT_EQ(view.drawerRects[6].first, (Rect{26, 212 + 86, 332, 26}));

    click({view.drawerRects[6].first.midX(), view.drawerRects[6].first.midY()});
    EXPECT_FALSE(host->caffeineOn());
    ASSERT_TRUE(view.toast);
    EXPECT_EQ(view.toast->text, "Café pausado · o computador pode dormir");
    EXPECT_EQ(view.userDrawer(), Drawer::none());
}

TEST_F(CafeTest, WithoutTheApplicationNothingIsDrawnOrRegistered) {
    view.app.reset();
    view.setFrame({0, 0, 384, 300});
    Canvas canvas(384, 300, 2);
    // The drawer is drawn alone on an empty canvas, so a pixel with any alpha in its strip could
    // only come from drawDrawer.
    canvas.draw([&] { view.drawDrawer(model, 18, 1); });
    EXPECT_TRUE(view.drawerRects.empty());
    EXPECT_FALSE(paneltest::anyIn(canvas, {0, 204, 384, 96}, [](const QColor& c) { return c.alpha() > 0; }));
}

}  // namespace
