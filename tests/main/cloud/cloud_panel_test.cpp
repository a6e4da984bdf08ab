// The cloud panel's window: where it drops down from the tray icon, how it shows, fades and
// closes, and what the feed's changes do while it is hidden.

#include "main/cloud/cloud_panel.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/ui/screen.h"
#include "tests/main/cloud/cloud_fixture.h"
#include "tests/main/cloud/x11_properties.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using platform::Point;
using platform::Rect;
using testing_ui::runFor;
using testing_ui::waitUntil;

TEST(CloudPanelPlacement, HangsUnderTheIconInsideTheVisibleFrame) {
    const Rect screen{0, 32, 1280, 768};  // a top panel takes 32 pixels
    struct Case {
        const char* what;
        std::optional<Rect> icon;
        std::optional<Point> pointer;
        Rect visible;
        Point origin;
    };
    const Case cases[] = {
        {"a tray at the top right: 8 inside the right edge and the visible frame's top",
         Rect{1240, 4, 24, 24},
         {},
         screen,
         {872, 40}},
        {"a tray at the top left: 8 inside the left edge", Rect{10, 4, 24, 24}, {}, screen, {8, 40}},
        {"a tray in the middle: centred under the icon", Rect{628, 4, 24, 24}, {}, screen, {440, 40}},
        {"a frame narrower than the panel: the right limit wins",
         Rect{100, 4, 24, 24},
         {},
         Rect{0, 32, 300, 768},
         {-108, 40}},
        {"a bottom tray: 6 above the icon, 8 inside the bottom edge",
         Rect{1240, 772, 24, 24},
         {},
         Rect{0, 0, 1280, 768},
         {872, 200}},
        {"a bottom tray high enough: 6 above the icon", Rect{600, 600, 24, 24}, {}, Rect{0, 0, 1280, 800}, {412, 34}},
        {"no rectangle from the tray: the pointer on the icon", std::nullopt, Point{1000, 16}, screen, {800, 40}},
        {"no tray: the top-right corner", std::nullopt, std::nullopt, screen, {872, 40}},
        {"a frame shorter than the panel: the top limit wins",
         Rect{600, 4, 24, 24},
         {},
         Rect{0, 32, 1280, 300},
         {412, 40}},
    };
    for (const auto& c : cases) {
        Rect frame = CloudPanel::place(c.icon, c.pointer, c.visible);
        EXPECT_EQ(frame, (Rect{c.origin.x, c.origin.y, 400, 560})) << c.what;
    }
}

class CloudPanelLife : public cloudtest::PanelTest {};

TEST_F(CloudPanelLife, ShowingFadesInWithTheMenuClosedAndTheMonitorWatching) {
    view().menuOpen = true;
    view().openedAt = CloudView::distantPast;
    auto before = std::chrono::system_clock::now();
    panel->show(std::nullopt);
    ASSERT_TRUE(panel->panel);
    EXPECT_TRUE(panel->isShown());
    EXPECT_TRUE(panel->monitor);
    EXPECT_FALSE(view().menuOpen);
    EXPECT_GE(view().openedAt, before);
    EXPECT_EQ(panel->panel->level(), platform::WindowLevel::statusBar);
    EXPECT_TRUE(panel->panel->canBecomeKeyWindow());
    EXPECT_TRUE(panel->panel->onAllDesktops());
    EXPECT_EQ(panel->panel->frame().size(), (platform::Size{400, 560}));
    EXPECT_EQ(panel->panel->alphaValue(), 0);
    EXPECT_GE(waitUntil([&] { return panel->panel->alphaValue() == 1; }), 140);  // 0.16 s
    // No tray offscreen: the panel hangs from the visible frame's top-right corner.
    auto screen = platform::Screen::main();
    ASSERT_TRUE(screen);
    EXPECT_EQ(panel->panel->frame().maxX(), screen->visibleFrame().maxX() - 8);
    EXPECT_EQ(panel->panel->frame().minY(), screen->visibleFrame().minY() + 8);
    // Signed out, the form's fields show and the search field does not.
    EXPECT_FALSE(view().mail->isHidden());
    EXPECT_TRUE(view().search->isHidden());
}

TEST_F(CloudPanelLife, ATrayClickWhileShownOrFadingOutClosesIt) {
    panel->show(std::nullopt);
    ASSERT_GE(waitUntil([&] { return panel->panel->alphaValue() == 1; }), 0);
    panel->toggle(std::nullopt);
    EXPECT_FALSE(panel->monitor);
    EXPECT_TRUE(panel->isShown());  // fading out, still on screen
    // Clicked again during the 0.12 s fade: it closes again rather than opening.
    panel->toggle(std::nullopt);
    EXPECT_GE(waitUntil([&] { return !panel->isShown(); }), 0);
    runFor(200);
    EXPECT_FALSE(panel->isShown());
    EXPECT_EQ(panel->panel->alphaValue(), 0);
    // Closed, a click opens it.
    panel->toggle(std::nullopt);
    EXPECT_TRUE(panel->isShown());
}

TEST_F(CloudPanelLife, AShowDuringTheFadeOutKeepsThePanel) {
    panel->show(std::nullopt);
    ASSERT_GE(waitUntil([&] { return panel->panel->alphaValue() == 1; }), 0);
    panel->close();
    runFor(40);
    ASSERT_TRUE(panel->isShown());
    panel->show(std::nullopt);
    runFor(400);  // well past both fades
    EXPECT_TRUE(panel->isShown());
    EXPECT_EQ(panel->panel->alphaValue(), 1);
    EXPECT_TRUE(panel->monitor);
}

TEST_F(CloudPanelLife, ATrayClickRightAfterAClickElsewhereClosedItLeavesItClosed) {
    panel->show(std::nullopt);
    ASSERT_GE(waitUntil([&] { return panel->panel->alphaValue() == 1; }), 0);
    // Where other applications' clicks cannot be seen, leaving the application stands in.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    ASSERT_GE(waitUntil([&] { return !panel->monitor; }), 0);
    // The press on a D-Bus tray's icon closed it; the icon's click arrives after.
    ASSERT_GE(waitUntil([&] { return !panel->isShown(); }), 0);
    panel->toggle(std::nullopt);
    EXPECT_FALSE(panel->isShown());
    runFor(int(CloudPanel::reopenGuard * 1000) + 50);
    panel->toggle(std::nullopt);
    EXPECT_TRUE(panel->isShown());
    // A close of its own leaves the next click free.
    panel->close();
    ASSERT_GE(waitUntil([&] { return !panel->isShown(); }), 0);
    panel->toggle(std::nullopt);
    EXPECT_TRUE(panel->isShown());
}

// What the panel reaches of the application: the tray icon's badge.
struct Host : CloudHost {
    void updateStatusBadge() override { ++badges; }
    int badges = 0;
};

TEST_F(CloudPanelLife, ANewActivityEntryRedrawsTheViewAndTheBadgeWhileHidden) {
    auto host = std::make_shared<Host>();
    panel->app = host;
    render();
    ASSERT_FALSE(view().needsDisplay());
    ASSERT_FALSE(panel->isShown());
    panel->activity.add("link", "Link copiado: nota.txt", "Cole onde quiser compartilhar");
    EXPECT_TRUE(view().needsDisplay());
    EXPECT_EQ(host->badges, 1);
    panel->activity.markAllRead();
    EXPECT_EQ(host->badges, 2);
    // The application gone, the view still redraws.
    host.reset();
    render();
    panel->activity.add("link", "Link copiado: outra.txt", "");
    EXPECT_TRUE(view().needsDisplay());
}

TEST_F(CloudPanelLife, SetupMakesAndWatchesTheCloudFolder) {
    fs::path elsewhere = folder / "outra" / "HALVORA Cloud";
    setCloudRoot("", elsewhere.string());
    std::vector<std::string> seen;
    panel->watcher.onEvents = [&](const std::vector<std::string>& paths) { seen = paths; };
    panel->setup();  // again: a new window, the same view
    EXPECT_TRUE(fs::is_directory(elsewhere));
    EXPECT_EQ(panel->view->window(), panel->panel.get());
    EXPECT_EQ(panel->view->owner.lock(), panel);
    std::ofstream(elsewhere / "nota.txt") << "x";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !seen.empty(); }, 10000));
    EXPECT_EQ(seen, std::vector<std::string>{(elsewhere / "nota.txt").string()});
}

// What offscreen Qt cannot show: a click in another application, the window's desktop
// properties, and a bare X server without a compositor. The test runs itself again on a
// private Xvfb display.
class CloudPanelOnX11 : public cloudtest::PanelTest {};

TEST_F(CloudPanelOnX11, AClickElsewhereClosesItAndABareServerGetsNoFadesAndRoundedCorners) {
    if (testsupport::rerunOnXvfb()) return;
    ASSERT_FALSE(platform::Panel::compositing()) << "Xvfb runs no compositing manager";
    panel->show(std::nullopt);
    // No fade without a compositor: shown at full alpha at once, in the shape of the card.
    EXPECT_EQ(panel->panel->alphaValue(), 1);
    EXPECT_FALSE(panel->panel->mask().isEmpty());
    EXPECT_FALSE(panel->panel->mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(panel->panel->mask().contains(QPoint(200, 280)));
    runFor(200);
    ASSERT_TRUE(panel->isShown());
    // On every virtual desktop.
    auto states = cloudtest::windowAtoms(panel->panel->winId(), "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_STICKY"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_EQ(cloudtest::windowCardinal(panel->panel->winId(), "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    // A click on the panel itself is ours: it stays.
    auto xdotool = [](const QStringList& arguments) { QProcess::execute("xdotool", arguments); };
    Rect frame = panel->panel->frame();
    xdotool({"mousemove", QString::number(int(frame.x + 200)), QString::number(int(frame.y + 530)), "click", "1"});
    runFor(300);
    EXPECT_TRUE(panel->isShown());
    // A click on the bare screen closes it, at once.
    xdotool({"mousemove", "5", "700", "click", "1"});
    EXPECT_GE(waitUntil([&] { return !panel->isShown(); }, 10000), 0);
    EXPECT_FALSE(panel->monitor);
    // The click that follows on the icon leaves it closed.
    panel->toggle(std::nullopt);
    EXPECT_FALSE(panel->isShown());
}

}  // namespace
