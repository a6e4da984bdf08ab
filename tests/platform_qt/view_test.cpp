// Views, panels and screens: flipped drawing, mouse delivery, window flags, fades.

#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "platform/ui/click_targets.h"
#include "platform/ui/graphics.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/ui/panel.h"
#include "platform/ui/path.h"
#include "platform/ui/screen.h"
#include "tests/platform_qt/events.h"

namespace {

using platform::Point;
using platform::Rect;
using testing_ui::runFor;
using testing_ui::waitUntil;

// Fills a square at its top-left corner and records what reaches it.
class Probe : public platform::View {
public:
    // The frame is in the parent's coordinates, whereas draw() and the mouse handlers below work
    // in the probe's own, where its top-left corner is (0, 0).
    explicit Probe(const Rect& frame) : platform::View(frame) {}
    std::vector<std::string> seen;
    platform::Color color = platform::Color::white();

protected:
    // The square sits at the local origin whatever the frame is, so the pixels that come out
    // coloured show where the view system put that origin.
    void draw(const Rect&) override { platform::Path::rect({0, 0, 10, 10}).fill(color); }
    // Only a click count of exactly 2 is noted as "double", so the second press of a double click
    // leaves one entry and no extra "down".
    void mouseDown(const platform::MouseEvent& e) override { note(e.clickCount == 2 ? "double" : "down", e.location); }
    void rightMouseDown(const platform::MouseEvent& e) override { note("right", e.location); }
    void rightMouseUp(const platform::MouseEvent& e) override { note("right up", e.location); }
    void mouseUp(const platform::MouseEvent& e) override { note("up", e.location); }
    void mouseMoved(const platform::MouseEvent& e) override { note("moved", e.location); }
    void mouseDragged(const platform::MouseEvent& e) override { note("dragged", e.location); }
    void mouseEntered(const platform::MouseEvent&) override { seen.push_back("entered"); }
    void mouseExited(const platform::MouseEvent& e) override { note("exited", e.location); }
    bool scrollWheel(const platform::ScrollEvent& e) override {
        // The cast drops fractions towards zero, which keeps the text stable for whole deltas such
        // as -10 or 7.
        seen.push_back("scroll " + std::to_string(int(e.deltaX)) + "," + std::to_string(int(e.deltaY)) +
                       (e.precise ? " precise" : ""));
        return true;
    }

private:
    // Builds entries such as "down 10,20", so a test can compare a whole event sequence, kinds and
    // positions together, as plain strings.
    void note(const char* what, Point at) {
        seen.push_back(std::string(what) + " " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y)));
    }
};

// Paints the view and its subviews into an image of the view's size. The image starts transparent
// and the window background is left out of the render flags, so an alpha of 0 means that nobody
// painted that pixel.
QImage render(platform::View& view) {
    QImage image(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(View, DrawsFlippedWithSubviewsAtTheirFrames) {
    Probe root({0, 0, 40, 30});
    auto* child = new Probe({20, 15, 10, 10});
    child->color = platform::Color(1, 0, 0);
    root.addSubview(child);
    QImage image = render(root);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));  // y grows downwards from the top
    // The root's square covers rows 0 to 9. With an upward y axis in a view 30 high it would cover
    // rows 20 to 29, and this pixel would be white.
    EXPECT_EQ(image.pixelColor(5, 25).alpha(), 0);
    // The child covers columns 20 to 29 and rows 15 to 24, so this is its local point (5, 5).
    // Measured from the bottom it would cover rows 5 to 14 and miss row 20.
    EXPECT_EQ(image.pixelColor(25, 20), QColor(Qt::red));
    EXPECT_EQ(child->frame(), (Rect{20, 15, 10, 10}));
    EXPECT_EQ(child->bounds(), (Rect{0, 0, 10, 10}));
}

TEST(View, MouseEventsArriveInViewCoordinates) {
    Probe view({0, 0, 100, 50});
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        testing_ui::sendMouse(view, type, at, button, buttons);
    };
    send(QEvent::MouseMove, {1, 2}, Qt::NoButton, Qt::NoButton);  // not tracking yet
    view.setTracksMouseMoves(true);
    send(QEvent::MouseMove, {3, 4}, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    // The pointer has left the view, which is 100 wide, while the left button is held. The drag is
    // still expected, with x at 120 and not clamped to the edge.
    send(QEvent::MouseMove, {120, 22}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {120, 22}, Qt::LeftButton, Qt::NoButton);
    // Qt sends this type in place of the second press, so the view has to turn it into a
    // mouseDown() with a click count of 2.
    send(QEvent::MouseButtonDblClick, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {10, 20}, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, {7, 8}, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, {9, 9}, Qt::NoButton, Qt::RightButton);  // a right drag is no left drag
    send(QEvent::MouseButtonRelease, {9, 9}, Qt::RightButton, Qt::NoButton);
    QEnterEvent enter({5, 5}, {5, 5}, view.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&view, &enter);
    // A plain leave event carries no position, so the view has to supply one itself; the expected
    // entry shows (-100, -100).
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    // A wheel notch has only an angle delta, in eighths of a degree: 120 is 15 degrees. The view
    // turns -120 into -10 and does not mark it precise.
    QWheelEvent notch({5, 5}, view.mapToGlobal(QPointF(5, 5)), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &notch);
    // A touchpad gives a pixel delta, which is passed on unscaled and marked precise: (3, 7) stays
    // 3,7.
    QWheelEvent pad({5, 5}, view.mapToGlobal(QPointF(5, 5)), {3, 7}, {0, 0}, Qt::NoButton, Qt::NoModifier,
                    Qt::ScrollUpdate, false);
    QApplication::sendEvent(&view, &pad);
    std::vector<std::string> expected = {"moved 3,4",    "down 10,20",       "dragged 120,22", "up 120,22",
                                         "double 10,20", "up 10,20",         "right 7,8",      "right up 9,9",
                                         "entered",      "exited -100,-100", "scroll 0,-10",   "scroll 3,7 precise"};
    // Comparing the complete list also catches extra events and a wrong order, such as an entry
    // for the first, untracked move.
    EXPECT_EQ(view.seen, expected);
}

TEST(Panel, FlagsFollowLevelAndKeyCapability) {
    struct Case {
        bool keyCapable;
        int level;
        bool onTop, bypassesManager, refusesFocus;
    };
    // In these rows refusesFocus is the opposite of keyCapable at whatever level, while onTop is
    // set for the levels other than normal. Of the three levels above floating and normal shown
    // here, popUpMenu alone goes past the window manager.
    const Case cases[] = {
        {false, platform::WindowLevel::normal, false, false, true},
        {false, platform::WindowLevel::floating, true, false, true},
        {true, platform::WindowLevel::floating, true, false, false},
        {false, platform::WindowLevel::popUpMenu, true, true, true},
        {true, platform::WindowLevel::statusBar, true, false, false},
    };
    for (const auto& c : cases) {
        // A new panel for each row keeps the flags of one level from carrying over into the next.
        platform::Panel panel({10, 20, 200, 100}, c.keyCapable);
        panel.setLevel(c.level);
        Qt::WindowFlags flags = panel.windowFlags();
        EXPECT_TRUE(flags & Qt::FramelessWindowHint);
        EXPECT_EQ(bool(flags & Qt::WindowStaysOnTopHint), c.onTop) << c.level;
        EXPECT_EQ(bool(flags & Qt::BypassWindowManagerHint), c.bypassesManager) << c.level;
        EXPECT_EQ(bool(flags & Qt::WindowDoesNotAcceptFocus), c.refusesFocus) << c.keyCapable;
        EXPECT_EQ(panel.canBecomeKeyWindow(), c.keyCapable);
        EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(panel.frame(), (Rect{10, 20, 200, 100}));
    }
}

TEST(Panel, ContentViewFillsThePanel) {
    platform::Panel panel({0, 0, 120, 80});
    // The 1 by 1 frame differs from the panel's size, so the first check passes only if
    // setContentView() resizes the content.
    auto* content = new Probe({0, 0, 1, 1});
    panel.setContentView(content);
    EXPECT_EQ(content->frame(), (Rect{0, 0, 120, 80}));
    panel.setFrame({5, 5, 150, 60});
    // The content follows the new size but keeps its origin at (0, 0), because its frame is
    // relative to the panel and not to the screen.
    EXPECT_EQ(content->frame(), (Rect{0, 0, 150, 60}));
    panel.orderFrontRegardless();
    EXPECT_TRUE(panel.isVisible());
    panel.orderOut();
    EXPECT_FALSE(panel.isVisible());
}

TEST(Panel, AlphaFadesOverTheDurationThenCompletes) {
    platform::Panel panel({0, 0, 50, 50});
    panel.setAlphaValue(0);
    panel.orderFrontRegardless();
    int completions = 0;
    // -1 means that no sample has been taken yet; an alpha value cannot be mistaken for it.
    double halfway = -1;
    panel.animateAlpha(1, 0.16, [&] { ++completions; });
    // Starting a fade does not change the value by itself; the first step comes later, while
    // waitUntil() is waiting.
    EXPECT_EQ(panel.alphaValue(), 0);
    qint64 took = waitUntil([&] {
        // Keeps the first value above 0. A fade that jumped straight to its end would store 1 here
        // and fail the check below 1.
        if (halfway < 0 && panel.alphaValue() > 0) halfway = panel.alphaValue();
        return completions > 0;
    });
    // The fade lasts 0.16 s, that is 160 ms; the bound leaves 10 ms for timer tolerance.
    EXPECT_GE(took, 150);  // over the duration, not at once
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 1);  // through values in between
    EXPECT_DOUBLE_EQ(panel.alphaValue(), 1);
    EXPECT_EQ(completions, 1);
}

TEST(Panel, ANewFadeReplacesTheRunningOneAndCompletesIt) {
    platform::Panel panel({0, 0, 50, 50});
    std::vector<std::string> done;
    panel.animateAlpha(0, 0.5, [&] { done.push_back("out"); });
    panel.animateAlpha(1, 0.02, [&] { done.push_back("in"); });
    // The replaced fade had 0.5 s to run, so its completion can only have been called from within
    // the second animateAlpha(), before any waiting.
    EXPECT_EQ(done, std::vector<std::string>{"out"});
    EXPECT_GE(waitUntil([&] { return done.size() == 2; }), 0);
    EXPECT_EQ(done, (std::vector<std::string>{"out", "in"}));
    EXPECT_DOUBLE_EQ(panel.alphaValue(), 1);
}

TEST(Screen, MacCoordinatesFlipAboutThePrimaryScreen) {
    // Must stop the test on failure, since the pointer is dereferenced further down.
    ASSERT_TRUE(platform::Screen::main());
    double height = QGuiApplication::primaryScreen()->geometry().height();
    Rect desktop{10, 20, 100, 50};
    Rect mac = platform::Screen::macFromDesktop(desktop);
    // The flipped y is the height minus the bottom edge, 20 + 50 = 70. On a screen 1080 high that
    // gives 1010, and flipping again gives 1080 - (1010 + 50) = 20.
    EXPECT_EQ(mac, (Rect{10, height - 70, 100, 50}));
    EXPECT_EQ(platform::Screen::desktopFromMac(mac), desktop);
    auto screen = platform::Screen::main();
    // The top edge is the largest y on the upward axis and the smallest on the downward one, so
    // the two must add up to the screen height.
    EXPECT_EQ(screen->macVisibleFrame().maxY(), height - screen->visibleFrame().minY());
    EXPECT_GE(screen->backingScale(), 1);
}

TEST(GlobalMouseMonitor, OffscreenItFallsBackToDeactivation) {
    int fired = 0;
    {
        platform::GlobalMouseMonitor monitor([&] { ++fired; });
        // Watching other applications is expected on the xcb platform and on no other.
        EXPECT_EQ(monitor.seesOtherApplications(), QGuiApplication::platformName() == "xcb");
    }
    // Runs events after the monitor's destruction, so that a callback still queued for it would
    // show up in the count.
    runFor(10);
    EXPECT_EQ(fired, 0);  // nothing happened and the monitor is gone
}

}  // namespace

namespace {

// Targets may overlap, and the one added last counts as the topmost. Exactly one action runs per
// click.
TEST(ClickTargets, TheLastRegisteredContainingTargetWinsOnce) {
    platform::ClickTargets targets;
    std::vector<std::string> ran;
    targets.add({0, 0, 100, 100}, [&] { ran.push_back("row"); });
    targets.add({10, 10, 20, 20}, [&] { ran.push_back("button"); });
    targets.add({50, 0, 50, 50}, [&] { ran.push_back("menu"); });  // an overlay drawn last
    struct Case {
        platform::Point at;
        const char* expected;
    };
    // The point (60, 10) lies in both row and menu, and menu was added later. The point (99.5,
    // 99.5) is below the menu, which ends at y 50, and still inside the row.
    for (Case c : {Case{{15, 15}, "button"}, Case{{60, 10}, "menu"}, Case{{5, 90}, "row"}, Case{{100, 50}, ""},
                   Case{{99.5, 99.5}, "row"}}) {
        ran.clear();
        bool hit = targets.click(c.at);
        EXPECT_EQ(hit, std::string(c.expected) != "") << c.at.x << "," << c.at.y;
        // The list has to match exactly, so a click that also ran the action of a covered target
        // would fail.
        EXPECT_EQ(ran, c.expected[0] ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
    }
    // An action that redraws empties the registry while it runs.
    targets.clear();
    // The action uses its captures after emptying the registry that held it, so click() has to
    // keep the action alive by other means until it returns.
    targets.add({0, 0, 10, 10}, [&] {
        targets.clear();
        ran.push_back("redrawn");
    });
    EXPECT_TRUE(targets.click({5, 5}));
    EXPECT_EQ(targets.size(), 0u);
}

TEST(View, HoverPointFollowsTheMouseAndLeavesOutside) {
    Probe view({0, 0, 100, 50});
    EXPECT_EQ(view.hoverPoint(), platform::View::outside);
    view.setTracksMouseMoves(true);
    QEnterEvent enter({5, 6}, {5, 6}, view.mapToGlobal(QPointF(5, 6)));
    // Entering alone sets the hover point, before any move arrives.
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(view.hoverPoint(), (Point{5, 6}));
    testing_ui::sendMouse(view, QEvent::MouseMove, {40, 30}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.hoverPoint(), (Point{40, 30}));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    // The point for "outside" has negative coordinates, so it lies in no rectangle within the
    // view's bounds.
    EXPECT_EQ(view.hoverPoint(), (Point{-100, -100}));
}

}  // namespace
