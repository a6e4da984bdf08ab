// The main panel view's animation tick over a fake clock and its routing of presses.

#include "main/panel/panel_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "main/panel/panel_frame.h"
#include "main/transfer/model.h"
#include "platform/defaults/defaults.h"
#include "platform/fs/json_text.h"
#include "platform/task/task.h"
#include "platform/workspace/workspace.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::MouseEvent;
using platform::Point;
using platform::Rect;
using Drawer = PanelView::Drawer;

// The application side as the view sees it: what it was asked to do, and the two states the
// redraw rate depends on.
struct Host : PanelHost {
    bool caffeine = false;
    bool thinking = false;
    // Kept in call order as plain text, so a test can compare the whole list and notice an extra
    // call as well as a missing one.
    std::vector<std::string> calls;
    bool caffeineOn() const override { return caffeine; }
    bool assistantThinking() const override { return thinking; }
    void syncAlertSize() override { calls.push_back("syncAlertSize"); }
    void hidePanel() override { calls.push_back("hidePanel"); }
    void setCompact(bool on, bool animate) override {
        // The flags become words: setCompact(false, true) is recorded as "setCompact off
        // animated", and without animation the last word is left out.
        calls.push_back(std::string("setCompact ") + (on ? "on" : "off") + (animate ? " animated" : ""));
    }
    void snapToEdges(bool animate) override {
        calls.push_back(std::string("snapToEdges") + (animate ? " animated" : ""));
    }
};

// Drives the view by hand: no event loop runs, so time passes only when a test advances the clock,
// and the animation moves only when tick() steps it.
class PanelViewTest : public testing::Test {
protected:
    // Several tests call this again inside a loop to start a case with a fresh view. Only the view
    // is rebuilt: the clock's time, the model's fields and the host's flags and calls carry over,
    // so each loop has to set or clear what its cases depend on.
    void SetUp() override {
        // Installed before the view is built, so that any time the view takes while being
        // constructed is already fake time.
        platform::setClock(&clock);
        view = std::make_unique<PanelView>(Rect{0, 0, 384, 204});
        view->model = &model;
        view->app = host;
    }
    // The platform holds a pointer to a member of this fixture, so it is withdrawn before the
    // fixture and its clock are destroyed.
    void TearDown() override { platform::setClock(nullptr); }

    // Time moves first, then the view steps, so the step sees a clock one thirtieth of a second
    // later. The result is the view's own answer to whether it wants a redraw.
    bool tick() {
        clock.advance(platform::Seconds(1.0 / 30));
        return view->step();
    }
    // The ticks among the next `count` that asked for a redraw, counted from 1.
    std::vector<int> redraws(int count) {
        std::vector<int> ticks;
        for (int i = 1; i <= count; ++i)
            if (tick()) ticks.push_back(i);
        return ticks;
    }
    // The expected counterpart of redraws(): the multiples of n up to count, so every(3, 31) gives
    // 3, 6 and so on to 30. It matches only for a view whose frame count began at zero.
    static std::vector<int> every(int n, int count, int from = 1) {
        std::vector<int> ticks;
        for (int i = from; i <= count; ++i)
            if (i % n == 0) ticks.push_back(i);
        return ticks;
    }

    platform::FakeClock clock;
    Model model;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    // Declared last and therefore destroyed first, while the model it points to still exists.
    std::unique_ptr<PanelView> view;
};

TEST_F(PanelViewTest, IdleRedrawsOnceASecond) {
    EXPECT_EQ(redraws(95), (std::vector<int>{30, 60, 90}));
    view->app.reset();                               // a delegate that is gone changes nothing here
    EXPECT_EQ(redraws(30), (std::vector<int>{25}));  // frame 120
}

TEST_F(PanelViewTest, LivingStatesRedrawEveryThirdTick) {
    // Each case switches on a single cause of the faster rate, so a failure names the cause that
    // stopped working.
    struct Case {
        const char* what;
        Look look;
        bool caffeine, thinking;
    };
    const Case cases[] = {
        {"copying", Look::copying, false, false},
        {"attention in system mode (no alert drawer)", Look::paused, false, false},
        {"keep-awake", Look::done, true, false},
        {"thinking", Look::none, false, true},
    };
    for (const auto& c : cases) {
        // A new view restarts the frame count, which lines the ticks up with the multiples of
        // three. Model and host survive from the previous case, hence all three fields are
        // assigned every time.
        SetUp();
        model.look = c.look;
        host->caffeine = c.caffeine;
        host->thinking = c.thinking;
        EXPECT_EQ(redraws(31), every(3, 31)) << c.what;
    }
    // Without the delegate keep-awake and the assistant count for nothing.
    SetUp();
    // The look is still Look::none from the last case, so these two flags are the only possible
    // reasons for the faster rate, and without the delegate the view falls back to one redraw in
    // thirty.
    host->caffeine = host->thinking = true;
    view->app.reset();
    EXPECT_EQ(redraws(31), every(30, 31)) << "no delegate";
}

TEST_F(PanelViewTest, AToastRedrawsEveryTickThenIsClearedAfterItsLifeEvenOnTheStrip) {
    for (bool compact : {false, true}) {
        SetUp();
        view->compact = compact;
        view->showToast("Café pausado · o computador pode dormir");
        // 2.6 s are 78 ticks; the 79th finds the toast too old.
        EXPECT_EQ(redraws(78).size(), 78u) << compact;
        // The tick that drops the toast asks for no redraw of its own: 79 is not a multiple of 30,
        // so the view is already back at the idle rate.
        EXPECT_FALSE(tick());
        EXPECT_FALSE(view->toast);
        EXPECT_EQ(redraws(41), (std::vector<int>{11, 41})) << compact;  // frames 90 and 120
    }
}

TEST_F(PanelViewTest, AModeChangeRedrawsForPointNineSecondsAndADrawerForOnePointThree) {
    view->setMode(PanelView::Mode::transfer);
    EXPECT_EQ(redraws(26).size(), 26u);  // up to 26/30 s after the change
    // The extra hundredth keeps the next tick off the limit itself. Tick 27 would otherwise land
    // on 27/30 = 0.9 s, where rounding could decide the result; now it comes at about 0.91 s.
    clock.advance(platform::Seconds(0.01));
    EXPECT_FALSE(tick());  // 0.91 s

    // A drawer fully open: the 1.3 s window counts from its opening.
    SetUp();
    // The wish, the drawer shown and its openness are all set to agree, so no opening movement is
    // left to ask for redraws and only the time window can.
    view->setUserDrawer(Drawer::cafe());
    view->shownDrawer = Drawer::cafe();
    view->drawerT = 1;
    view->frameN = 1;  // no throttle tick in reach
    // The two ticks that follow fall at about 1.23 s and 1.27 s, inside the window. The jump of
    // 0.1 s puts the third at 1.4 s, outside it.
    view->drawerOpenedAt = clock.now() - std::chrono::milliseconds(1200);
    EXPECT_TRUE(tick());
    EXPECT_TRUE(tick());
    clock.advance(platform::Seconds(0.1));
    EXPECT_FALSE(tick());
    // On the strip the window does not apply.
    view->drawerOpenedAt = clock.now();
    // The drawer was stamped as opened just now, so on the full panel this tick would redraw. With
    // openness at 0 and no drawer shown, nothing else is moving either.
    view->compact = true;
    view->drawerT = 0;
    view->shownDrawer = Drawer::none();
    EXPECT_FALSE(tick());
}

TEST_F(PanelViewTest, ANewDrawerTakesOverAtTheNextTickFromAtMostPointThreeFive) {
    // On the switching tick the openness is first capped at 0.35, then covers 16% of what remains
    // to 1. From 0.6 that gives 0.35 + 0.104 = 0.454; from 0.2, below the cap, it gives 0.2 +
    // 0.128 = 0.328.
    struct Case {
        double previous;
        double expected;
    };
    for (auto c : {Case{0.6, 0.35 + 0.16 * 0.65}, Case{0.2, 0.2 + 0.16 * 0.8}}) {
        SetUp();
        view->setUserDrawer(Drawer::detail(3));
        tick();
        EXPECT_EQ(view->shownDrawer, Drawer::detail(3));
        view->drawerT = c.previous;
        // A scroll offset left over from the earlier drawer, to show that the switch puts it back
        // to 0.
        view->chatScroll = 40;
        auto opened = view->drawerOpenedAt;
        clock.advance(platform::Seconds(1));
        view->setUserDrawer(Drawer::chat());
        EXPECT_EQ(view->shownDrawer, Drawer::detail(3));  // only the tick switches
        EXPECT_TRUE(tick());
        EXPECT_EQ(view->shownDrawer, Drawer::chat());
        EXPECT_DOUBLE_EQ(view->drawerT, c.expected);
        EXPECT_EQ(view->chatScroll, 0);
        EXPECT_GT(view->drawerOpenedAt, opened);
    }
    // Another tile's detail is another drawer.
    view->setUserDrawer(Drawer::detail(1));
    tick();
    EXPECT_EQ(view->shownDrawer, Drawer::detail(1));
}

TEST_F(PanelViewTest, AClosingDrawerStaysShownUntilExactlyClosed) {
    view->setUserDrawer(Drawer::cafe());
    // Covering 16% of the gap per tick leaves about 0.00003 after 60 ticks and would not reach 1
    // by itself. The exact comparison below therefore also requires the view to settle on the end
    // value.
    for (int i = 0; i < 60; ++i) tick();
    EXPECT_EQ(view->drawerT, 1);
    view->setUserDrawer(Drawer::none());
    int ticks = 0;
    // The limit of 200 ends the loop if the drawer never closes; the checks after it then fail
    // instead of the test hanging.
    while (view->drawerT > 0 && ticks < 200) {
        EXPECT_EQ(view->shownDrawer, Drawer::cafe());
        tick();
        ++ticks;
    }
    EXPECT_EQ(view->drawerT, 0);
    EXPECT_EQ(view->shownDrawer, Drawer::none());
    EXPECT_LT(ticks, 60);
}

TEST_F(PanelViewTest, TheStripWantsNoDrawerAndNoAlert) {
    model.look = Look::waitingSpace;
    // Assigned directly, not through setMode(), so the mode is neither stored nor stamped as a
    // change. In transfer mode a job waiting for space brings up the alert without any wish from
    // the user.
    view->mode = PanelView::Mode::transfer;
    EXPECT_TRUE(view->showAlert());
    EXPECT_EQ(view->drawer(), Drawer::alert());
    for (int i = 0; i < 90; ++i) tick();
    EXPECT_EQ(view->alertT, 1);
    EXPECT_EQ(view->shownDrawer, Drawer::alert());
    // The wish is made before the panel shrinks. drawer() answers what should show now and gives
    // none on the strip, while userDrawer() keeps the wish.
    view->setUserDrawer(Drawer::cafe());
    view->compact = true;
    EXPECT_EQ(view->drawer(), Drawer::none());
    for (int i = 0; i < 90; ++i) tick();
    EXPECT_EQ(view->alertT, 0);
    EXPECT_EQ(view->drawerT, 0);
    EXPECT_EQ(view->shownDrawer, Drawer::none());
    EXPECT_EQ(view->userDrawer(), Drawer::cafe());  // the tick never changes the wish
}

TEST(PanelEase, IsSmoothstep) {
    EXPECT_EQ(PanelView::ease(0), 0);
    EXPECT_EQ(PanelView::ease(0.5), 0.5);
    EXPECT_EQ(PanelView::ease(1), 1);
    // Smoothstep is t * t * (3 - 2t): 0.0625 * 2.5 = 0.15625. The points 0, 0.5 and 1 map to
    // themselves, so this is the value that tells the curve from a straight line.
    EXPECT_DOUBLE_EQ(PanelView::ease(0.25), 0.15625);
}

TEST_F(PanelViewTest, ModeSwitchClosesDetailAndAlertDrawersOnlyAndStoresTheMode) {
    struct Case {
        Drawer before;
        Drawer after;
    };
    const Case cases[] = {
        {Drawer::detail(2), Drawer::none()},
        {Drawer::alert(), Drawer::none()},
        {Drawer::cafe(), Drawer::cafe()},
        {Drawer::chat(), Drawer::chat()},
    };
    for (const auto& c : cases) {
        SetUp();
        view->setUserDrawer(c.before);
        // Emptied after the drawer is set, so that the last call checked below can only come from
        // setMode().
        host->calls.clear();
        view->setMode(PanelView::Mode::transfer);
        EXPECT_EQ(view->userDrawer(), c.after);
        EXPECT_EQ(host->calls.back(), "syncAlertSize");
        EXPECT_EQ(platform::Defaults::standard().stringFor("mode"), "transfer");
    }
    // The same mode again stores it but does not restart the change's window.
    view->modeChangedAt = clock.now() - std::chrono::seconds(5);
    auto stamped = view->modeChangedAt;
    view->setMode(PanelView::Mode::transfer);
    EXPECT_EQ(view->modeChangedAt, stamped);
    view->setMode(PanelView::Mode::system);
    EXPECT_EQ(view->modeChangedAt, clock.now());
    EXPECT_EQ(platform::Defaults::standard().stringFor("mode"), "system");
}

// Presses over registries as the last drawing left them.
class PanelInputTest : public PanelViewTest {
protected:
    // A still click: press and release at the same point. The screen position is the view position
    // plus a made-up window origin of (500, 300), and a double click is a single press carrying a
    // count of 2.
    void press(Point p, int clicks = 1) {
        MouseEvent event;
        event.location = p;
        event.screenLocation = {500 + p.x, 300 + p.y};
        event.clickCount = clicks;
        view->mouseDown(event);
        view->mouseUp(event);
    }
    // Only the screen position moves; the position inside the view stays, as it does for a window
    // that follows the pointer. The view must therefore take the distance from the screen
    // coordinates. The whole way is covered in one step.
    void drag(Point from, Point by) {
        MouseEvent event;
        event.location = from;
        event.screenLocation = {500 + from.x, 300 + from.y};
        view->mouseDown(event);
        event.screenLocation = {event.screenLocation.x + by.x, event.screenLocation.y + by.y};
        view->mouseDragged(event);
        view->mouseUp(event);
    }
    std::vector<std::string> ran;
    // Stands in for a button's action and notes its name in `ran`. The closure keeps a pointer to
    // the fixture, so it must not outlive the test.
    std::function<void()> record(std::string name) {
        return [this, name] { ran.push_back(name); };
    }
};

TEST_F(PanelInputTest, DrawerAreasTakeClicksOnlyWhenMoreThanPointEightOpenAndTheFirstWins) {
    view->shownDrawer = Drawer::alert();
    // The two areas overlap from x = 50 to 110. A press at 60 lies in both and must run the first,
    // while one at 120 lies in the second alone.
    view->drawerRects = {{{10, 220, 100, 30}, record("first")}, {{50, 220, 100, 30}, record("second")}};
    view->buttonRects = {{{200, 220, 100, 30}, record("button")}};
    struct Case {
        double drawerT;
        Point p;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {0.8, {60, 230}, {}},           {0.81, {60, 230}, {"first"}},
        {0.81, {120, 230}, {"second"}}, {0.8, {210, 230}, {}},
        {0.81, {210, 230}, {"button"}}, {0.81, {310, 230}, {}},  // the rectangles' right edges are outside
    };
    for (const auto& c : cases) {
        ran.clear();
        view->drawerT = c.drawerT;
        press(c.p);
        EXPECT_EQ(ran, c.ran) << c.drawerT << " " << c.p.x;
    }
    // The alert's buttons count only while the alert is the drawer shown.
    ran.clear();
    // The openness stays at 0.81 from the last case, at which this same point ran the button, so
    // the kind of drawer is the only difference.
    view->shownDrawer = Drawer::cafe();
    press({210, 230});
    EXPECT_TRUE(ran.empty());
}

TEST_F(PanelInputTest, AClickOnThePanelClosesKeepAwakeButNotOnItsToolOrInTheDrawer) {
    // Four tiles, 80 wide and 84 apart. A tile's place in this list is the number its detail
    // drawer gets, so the press at x = 110 falls in the second and opens detail(1).
    view->tileRects = {{18, 60, 80, 70}, {102, 60, 80, 70}, {186, 60, 80, 70}, {270, 60, 80, 70}};
    view->toolRects = {{{18, 160, 40, 30}, "cafe"}};
    struct Case {
        const char* what;
        Point p;
        Drawer after;
    };
    const Case cases[] = {
        {"on the body", {200, 40}, Drawer::none()},
        {"just above the drawer", {200, 203.9}, Drawer::none()},
        {"at 204, in the drawer", {200, 204}, Drawer::cafe()},
        // Left to the tool, whose toggle closes it: had the click closed it first, the tool would
        // have opened it again.
        {"on its own tool", {30, 170}, Drawer::none()},
        {"on a tile: closes and opens the detail", {110, 80}, Drawer::detail(1)},
    };
    for (const auto& c : cases) {
        // The view is shared by all cases, so the wish is set again before each press. No tick
        // runs in between: the press acts on the wish, not on the drawer shown.
        view->setUserDrawer(Drawer::cafe());
        press(c.p);
        EXPECT_EQ(view->userDrawer(), c.after) << c.what;
    }
}

TEST_F(PanelInputTest, TilesToggleAndSwitchDetailsAndTheTransferLineActsInSystemModeOnly) {
    view->tileRects = {{18, 60, 80, 70}, {102, 60, 80, 70}, {186, 60, 80, 70}, {270, 60, 80, 70}};
    view->transferLineRect = {18, 136, 348, 16};
    press({280, 80});
    EXPECT_EQ(view->userDrawer(), Drawer::detail(3));
    press({30, 80});
    EXPECT_EQ(view->userDrawer(), Drawer::detail(0));
    press({30, 80});
    EXPECT_EQ(view->userDrawer(), Drawer::none());
    // The same press opened detail 0 above; the registered rectangles are unchanged, so on the
    // strip the view has to ignore them by its state.
    view->compact = true;
    press({30, 80});
    EXPECT_EQ(view->userDrawer(), Drawer::none());
    view->compact = false;

    press({100, 140});
    EXPECT_EQ(view->mode, PanelView::Mode::transfer);
    press({30, 80});  // tiles of a system view no longer drawn
    EXPECT_EQ(view->userDrawer(), Drawer::none());
    view->setMode(PanelView::Mode::system);
    // The line's rectangle still contains the point, yet the mode must stay as it is on the strip.
    view->compact = true;
    press({100, 140});
    EXPECT_EQ(view->mode, PanelView::Mode::system);
}

TEST_F(PanelInputTest, WindowButtonsActOnlyWhileDrawnAndWithinNinePoints) {
    // The buttons show once hoverT is above 0.5, and the radius of 9 is inclusive. On the full
    // panel the centres are 18 apart, so the two circles just touch at x = 355. On the strip the
    // close button sits at (278, 26).
    struct Case {
        const char* what;
        bool compact;
        double hoverT;
        Point p;
        std::string call;  // empty: falls through to a click on the panel
    };
    const Case cases[] = {
        {"close at its centre, half hovered", false, 0.5, {364, 22}, ""},
        {"close at its centre", false, 0.51, {364, 22}, "hidePanel"},
        {"close 9 points off", false, 0.51, {373, 22}, "hidePanel"},
        {"close 9.01 points off", false, 0.51, {364, 31.01}, ""},
        {"minimise", false, 0.51, {346, 22}, "setCompact on animated"},
        {"minimise 9 points below", false, 0.51, {346, 31}, "setCompact on animated"},
        {"strip close", true, 0.51, {278, 26}, "hidePanel"},
        {"strip has no minimise: a still click opens it", true, 0.51, {256, 22}, "setCompact off animated"},
    };
    for (const auto& c : cases) {
        host->calls.clear();
        view->resize(c.compact ? 300 : 384, c.compact ? 52 : 204);
        view->compact = c.compact;
        view->hoverT = c.hoverT;
        press(c.p);
        std::vector<std::string> expected;
        // An empty entry demands that the host hears nothing at all, not merely that the button's
        // own call is absent.
        if (!c.call.empty()) expected.push_back(c.call);
        EXPECT_EQ(host->calls, expected) << c.what;
    }
}

TEST_F(PanelInputTest, ADoubleClickOpensOnlyAnExistingDestinationFolder) {
    testsupport::TempFolder temp;
    // The temporary stream closes at the end of the statement, so the file exists before the first
    // press. It covers a path that exists but is no folder.
    std::ofstream(temp.path() / "file.txt") << "x";
    // A drive folder named by a byte that is no UTF-8: the status file holds it in its JSON form.
    const std::filesystem::path stray = temp.path() / "HD \xFF";
    std::filesystem::create_directory(stray);
    std::vector<std::string> opened;
    // Requests to open something are collected here. The hook refers to the local list, so it has
    // to be removed before the test returns.
    platform::setWorkspaceHook(
        [&](const std::string& verb, const std::string& target) { opened.push_back(verb + " " + target); });
    struct Case {
        std::string dst;  // as "status.json" holds it
        bool compact;
        std::string opens;  // empty: nothing opens
    };
    // The third entry needs the view to turn the JSON form back into the raw bytes, both to find
    // the folder and to pass its real name on.
    const Case cases[] = {
        {temp.path().string(), false, temp.path().string()},
        {temp.path().string(), true, ""},  // on the strip a double click is a click
        {platform::jsonText(stray.string()), false, stray.string()},
        {(temp.path() / "file.txt").string(), false, ""},
        {(temp.path() / "gone").string(), false, ""},
        {"relative/folder", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        opened.clear();
        model.st.dst = c.dst;
        view->compact = c.compact;
        // No tile, tool or drawer area is registered in this test, so the press reaches the panel
        // itself.
        press({100, 100}, 2);
        EXPECT_EQ(opened, c.opens.empty() ? std::vector<std::string>{} : std::vector<std::string>{"open " + c.opens})
            << c.dst;
    }
    platform::setWorkspaceHook(nullptr);
}

TEST_F(PanelInputTest, OnTheStripAStillClickExpandsAndADragMovesAndSnaps) {
    view->resize(300, 52);
    view->compact = true;
    press({100, 26});
    EXPECT_EQ(host->calls, std::vector<std::string>{"setCompact off animated"});
    host->calls.clear();
    QPoint before = view->pos();
    drag({100, 26}, {-40, 25});
    // The view moves by exactly the pointer's screen distance. Snapping is only recorded by the
    // host, so it does not disturb the position compared here.
    EXPECT_EQ(view->pos(), before + QPoint(-40, 25));
    EXPECT_EQ(host->calls, std::vector<std::string>{"snapToEdges animated"});
    // On the full panel a still click does nothing; a drag snaps.
    host->calls.clear();
    view->compact = false;
    press({100, 100});
    EXPECT_TRUE(host->calls.empty());
    // Three points are already enough to count as a drag and not as a still click.
    drag({100, 100}, {3, 0});
    EXPECT_EQ(host->calls, std::vector<std::string>{"snapToEdges animated"});
}

TEST_F(PanelInputTest, HoverTracksThePointerAndForgetsItOnLeaving) {
    MouseEvent event;
    event.location = {120, 30};
    view->mouseEntered(event);
    view->mouseMoved(event);
    EXPECT_TRUE(view->hovering);
    EXPECT_EQ(view->mouse, (Point{120, 30}));
    // The event still carries (120, 30), so the view must not take the position from it. The point
    // it stores instead lies well outside the view, where no hover test on a drawn area can match.
    view->mouseExited(event);
    EXPECT_FALSE(view->hovering);
    EXPECT_EQ(view->mouse, (Point{-100, -100}));
}

}  // namespace
