// The choice popover: size, placement, showing, picking, closing; and its preview mode.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <filesystem>

#include "main/app/entry.h"
#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "main/design/hv_choice_popover.h"
#include "main/design/key_panel.h"
#include "platform/fs/fs.h"
#include "tests/platform_qt/events.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xvfb.h"

namespace {

using platform::Point;
using platform::Rect;
using testing_ui::click;
using testing_ui::runFor;
using testing_ui::waitUntil;

// Qt keeps children in the order they were added, so the tests can use an index here as the
// option's index. The popover must be showing, since its panel is dereferenced, and the pointers
// are good only as long as that panel lives.
std::vector<HVButton*> buttons(const HVChoicePopover& popover) {
    std::vector<HVButton*> found;
    for (QObject* child : popover.panel()->contentView()->children()) {
        if (auto* button = dynamic_cast<HVButton*>(child)) found.push_back(button);
    }
    return found;
}

// Six options make two rows, which is where the height of 158 in the tests below comes from. The
// values are doubles inside std::any, so they must be read back as exactly double.
const std::vector<HVChoicePopover::Option> hours = {{"1 hora", 1.0},  {"2 horas", 2.0}, {"3 horas", 3.0},
                                                    {"5 horas", 5.0}, {"8 horas", 8.0}, {"1 dia", 24.0}};

TEST(HVChoicePopover, HeightGrowsByRowsOfThree) {
    struct Case {
        size_t options;
        double height;
    };
    // The height is 78 plus 40 for each row begun: 4 options need two rows, 78 + 80 = 158, and 7
    // need three, 198.
    for (Case c : {Case{0, 78}, Case{1, 118}, Case{3, 118}, Case{4, 158}, Case{6, 158}, Case{7, 198}}) {
        EXPECT_EQ(HVChoicePopover::height(c.options), c.height) << c.options;
    }
    // The column is the index modulo 3 in steps of 80 from 16, the row is the index divided by 3
    // in steps of 40 from 64. Index 4 is column 1, row 1: (96, 104).
    EXPECT_EQ(HVChoicePopover::buttonFrame(0), (Rect{16, 64, 72, 32}));
    EXPECT_EQ(HVChoicePopover::buttonFrame(2), (Rect{176, 64, 72, 32}));
    EXPECT_EQ(HVChoicePopover::buttonFrame(4), (Rect{96, 104, 72, 32}));
    EXPECT_EQ(HVChoicePopover::buttonFrame(6), (Rect{16, 144, 72, 32}));  // the seventh starts a third row
}

TEST(HVChoicePopover, PlacedByTheMacsYUpRules) {
    const Rect screen{0, 0, 1440, 875};  // visible frame, y up: the menu bar takes the top
    struct Case {
        const char* what;
        Rect anchor, visible;
        double height;
        Point origin;
    };
    // The card is 264 wide and keeps 8 points from its anchor. In the first case x is 220 - 132 =
    // 88 and y is 240 + 8 = 248. In the second, 870 + 8 + 158 passes 875, so the card goes below:
    // 850 - 8 - 158 = 684. In the narrow frame the left limit is 108 and the right one 300 - 264 -
    // 8 = 28, and 28 is taken. An empty frame runs through the same sums.
    const Case cases[] = {
        {"above, centred", {200, 200, 40, 40}, screen, 158, {88, 248}},
        {"below when the top is near", {700, 850, 40, 20}, screen, 158, {588, 684}},
        {"exactly fitting stays above", {700, 709, 40, 0}, screen, 158, {588, 717}},
        {"8 inside the right edge", {1420, 300, 20, 20}, screen, 118, {1168, 328}},
        {"8 inside the left edge", {0, 300, 20, 20}, screen, 118, {8, 328}},
        {"a narrow frame: the right limit wins", {150, 100, 10, 10}, {100, 0, 200, 600}, 78, {28, 118}},
        {"a second screen", {1500, 1060, 30, 20}, {1440, 0, 1920, 1080}, 158, {1448, 894}},
        {"no screen at all", {200, 200, 40, 40}, {}, 78, {-272, 114}},
    };
    for (const auto& c : cases) {
        Point origin = HVChoicePopover::place(c.anchor, c.visible, c.height);
        EXPECT_EQ(origin, c.origin) << c.what;
    }
}

TEST(HVChoicePopover, ShowsACardOfButtonsWithoutActivating) {
    HVChoicePopover popover;
    EXPECT_FALSE(popover.panel());
    auto screen = platform::Screen::main();
    ASSERT_TRUE(screen);
    // Placement works with y pointing up, so both the visible frame and the anchor are given in
    // those terms. So near the top the card cannot fit above its anchor, which forces the
    // placement below.
    Rect visible = screen->macVisibleFrame();
    Rect anchor{visible.maxX() - 30, visible.maxY() - 30, 20, 20};  // the top-right corner, like a tray icon
    popover.show("Manter o computador acordado", "Toque no café de novo para pausar", hours, anchor, std::nullopt,
                 nullptr);
    platform::Panel* panel = popover.panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->level(), platform::WindowLevel::popUpMenu);
    EXPECT_FALSE(panel->canBecomeKeyWindow());
    EXPECT_TRUE(panel->hasShadow());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(popover.monitoring());
    Point origin = HVChoicePopover::place(anchor, visible, 158);
    // The origin is the card's lower left corner with y up; the panel's frame is in desktop
    // coordinates, so the whole rectangle is converted, not just the point.
    EXPECT_EQ(panel->frame(), platform::Screen::desktopFromMac({origin.x, origin.y, 264, 158}));
    // Below the anchor and 8 points inside the right edge, in the desktop's terms too.
    EXPECT_EQ(panel->frame().maxX(), screen->visibleFrame().maxX() - 8);
    EXPECT_GT(panel->frame().minY(), screen->visibleFrame().minY() + 20);
    EXPECT_EQ(panel->contentView()->frame(), (Rect{0, 0, 264, 158}));
    auto options = buttons(popover);
    ASSERT_EQ(options.size(), 6u);
    for (size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i]->title(), hours[i].first);
        EXPECT_EQ(options[i]->style(), HVButton::Style::ghost);
        EXPECT_FALSE(options[i]->symbolName());
        EXPECT_EQ(options[i]->frame(), HVChoicePopover::buttonFrame(i));
    }
    // Right after show the card is visible but fully transparent; the fade advances only while the
    // event loop runs in the wait below.
    EXPECT_EQ(panel->alphaValue(), 0);
    EXPECT_GE(waitUntil([&] { return panel->alphaValue() == 1; }), 150);  // faded in over 0.16 s
}

TEST(HVChoicePopover, PickingClosesFirstThenReportsTheChoice) {
    HVChoicePopover popover;
    std::vector<std::string> picked;
    // A QPointer turns null when the panel is destroyed, which is how the end of the fade is
    // noticed without touching a dead object.
    QPointer<platform::Panel> shown;
    bool closedBeforePick = false, stillFading = false;
    popover.show("t", "s", hours, {200, 200, 40, 40}, std::nullopt,
                 [&](const std::string& label, const std::any& value) {
                     picked.push_back(label + "=" + std::to_string(int(std::any_cast<double>(value))));
                     // Recorded inside the callback, because the order is the point: by the time
                     // the choice is reported, the popover has let go of its panel and its
                     // monitor, while the old panel is still on screen fading.
                     closedBeforePick = !popover.panel() && !popover.monitoring();
                     stillFading = shown && shown->isVisible();
                 });
    // Taken before the click, since afterwards the popover no longer gives access to this panel.
    shown = popover.panel();
    click(*buttons(popover)[5]);
    EXPECT_EQ(picked, std::vector<std::string>{"1 dia=24"});
    EXPECT_TRUE(closedBeforePick);
    EXPECT_TRUE(stillFading);
    // The bound of 100 leaves some slack under the 120 ms fade, yet fails if the panel vanishes at
    // once.
    EXPECT_GE(waitUntil([&] { return !shown; }), 100);  // ordered out and gone after its 0.12 s fade
}

TEST(HVChoicePopover, ASecondShowFadesTheOldCardOutWhileTheNewOneFadesIn) {
    HVChoicePopover popover;
    popover.show("a", "", hours, {200, 200, 40, 40}, std::nullopt, nullptr);
    QPointer<platform::Panel> first = popover.panel();
    // The first card must be fully shown before the second call, so that its fade-out starts from
    // an opaque card.
    ASSERT_GE(waitUntil([&] { return first->alphaValue() == 1; }), 0);
    popover.show("b", "", {{"só", 1}}, {300, 300, 40, 40}, std::nullopt, nullptr);
    QPointer<platform::Panel> second = popover.panel();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(buttons(popover).size(), 1u);
    EXPECT_EQ(second->frame().height, 118);
    // Both ends are awaited together: the old panel destroyed and the new one opaque.
    EXPECT_GE(waitUntil([&] { return !first && second->alphaValue() == 1; }), 0);
}

TEST(HVChoicePopover, ClosingWithNothingShownIsHarmless) {
    HVChoicePopover popover;
    popover.close();
    popover.close();
    EXPECT_FALSE(popover.panel());
    popover.show("", "", {}, {200, 200, 40, 40}, std::nullopt, nullptr);
    // An empty list is allowed and gives the bare card of 78 with no row of buttons.
    EXPECT_EQ(popover.panel()->frame().height, 78);
    EXPECT_TRUE(buttons(popover).empty());
}

TEST(HVChoicePopover, LeavingTheApplicationClosesTheCardWithoutAPick) {
    HVChoicePopover popover;
    int picks = 0;
    popover.show("t", "s", hours, {200, 200, 40, 40}, std::nullopt,
                 [&](const std::string&, const std::any&) { ++picks; });
    // Where other applications' clicks cannot be seen, losing the active state stands in.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Gives the event loop a moment, so that a close, or a wrong pick, queued by the signal would
    // have happened by now.
    runFor(20);
    EXPECT_FALSE(popover.panel());
    EXPECT_FALSE(popover.monitoring());
    EXPECT_EQ(picks, 0);
}

// A click in another application: on X11 through a real X server, with clicks as short as a
// touchpad's tap. Offscreen, the test runs itself again on a private Xvfb display when the
// machine has Xvfb and xdotool.
TEST(HVChoicePopoverOnX11, AClickInAnotherApplicationClosesTheCard) {
    if (testsupport::rerunOnXvfb()) return;
    // Started detached so that this process is not blocked and its own event loop can receive the
    // click; the waits below allow up to 10 seconds for it.
    auto xdotool = [](const QStringList& arguments) { QProcess::startDetached("xdotool", arguments); };
    HVChoicePopover popover;
    std::vector<std::string> picked;
    popover.show("Manter o computador acordado", "", hours, {200, 200, 40, 40}, std::nullopt,
                 [&](const std::string& label, const std::any&) { picked.push_back(label); });
    ASSERT_TRUE(popover.monitoring());
    // A click on the card's first button is ours: it picks, and the monitor stays out of it.
    Rect card = popover.panel()->frame(), first = HVChoicePopover::buttonFrame(0);
    xdotool({"mousemove", QString::number(int(card.x + first.midX())), QString::number(int(card.y + first.midY())),
             "click", "1"});
    EXPECT_GE(waitUntil([&] { return !picked.empty(); }, 10000), 0);
    EXPECT_EQ(picked, std::vector<std::string>{"1 hora"});
    // Shown again, then a quick right click on the bare screen closes it without a pick.
    popover.show("t", "", hours, {200, 200, 40, 40}, std::nullopt,
                 [&](const std::string& label, const std::any&) { picked.push_back(label); });
    runFor(100);
    // The point (5, 5) is clear of the card, which stays at least 8 points from the left edge.
    xdotool({"mousemove", "5", "5", "click", "3"});
    EXPECT_GE(waitUntil([&] { return !popover.panel(); }, 10000), 0);
    EXPECT_FALSE(popover.monitoring());
    // Still the one pick from the first card, so the outside click added none.
    EXPECT_EQ(picked.size(), 1u);
}

// Being shown without activation and refusing focus are separate settings: this panel has the
// first but not the second, unlike the popover's panel, which cannot become the key window.
TEST(KeyPanel, TakesTheKeyboardThoughShownWithoutActivating) {
    KeyPanel panel({0, 0, 300, 200});
    EXPECT_TRUE(panel.canBecomeKeyWindow());
    EXPECT_FALSE(panel.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
}

class PreviewCafe : public ::testing::Test {
protected:
    testsupport::TempFolder folder{"hlv-cafe"};
};

TEST_F(PreviewCafe, WritesTheCardWithItsCupAndTitle) {
    auto path = (folder / "cafe.png").string();
    // Starting from a file that is not an image shows that the mode really wrote one, as the old
    // bytes would not load.
    platform::atomicWrite(path, "an older file is replaced");
    ASSERT_EQ(runMode(Mode::PreviewCafe, {"HalvoraCloud", "--preview-cafe", path}), 0);
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    if (const char* keep = std::getenv("HLV_TEST_PNG"))
        image.save(QString::fromStdString(std::string(keep) + "/preview-cafe.png"));
    EXPECT_EQ(image.size(), QSize(264, 158));  // two rows of three
    // The card's fill below the buttons, nearly opaque and dark blue.
    QColor fill = image.pixelColor(132, 148);
    // The sampled point is at y 148, between the last row of buttons, which ends at 136, and the
    // card's edge at 158.
    EXPECT_GT(fill.alphaF(), 0.95);
    EXPECT_LT(fill.red(), 40);
    EXPECT_GT(fill.blue(), fill.red());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
    // QRect's bottom and right are the last pixels inside it, hence the inclusive bounds. One
    // matching pixel is enough, so the checks do not depend on exact glyph shapes.
    auto any = [&](QRect area, auto&& test) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (test(image.pixelColor(x, y))) return true;
        return false;
    };
    // The amber cup at (16, 16).
    EXPECT_TRUE(any(QRect(16, 16, 16, 16), [](QColor c) {
        return c.alpha() > 240 && c.red() > 235 && c.green() > 160 && c.green() < 200 && c.blue() < 110;
    }));
    // No amber may appear just under the cup, which bounds where it is drawn.
    EXPECT_FALSE(any(QRect(4, 40, 30, 14), [](QColor c) { return c.red() > 200 && c.blue() < 110; }));
    // The title in light text from (40, 14); the subtitle below it is dimmer.
    EXPECT_TRUE(
        any(QRect(40, 14, 150, 14), [](QColor c) { return c.red() > 215 && c.green() > 220 && c.blue() > 235; }));
    // The two subtitle checks belong together: nothing there is as bright as the title, but
    // something lighter than the background must be there, or an absent subtitle would pass.
    EXPECT_FALSE(any(QRect(40, 33, 200, 12), [](QColor c) { return c.red() > 215 && c.green() > 220; }));
    EXPECT_TRUE(any(QRect(40, 33, 200, 12), [](QColor c) { return c.red() > 110 && c.blue() > 160; }));
}

TEST_F(PreviewCafe, WithoutAUsablePathItFailsClearly) {
    EXPECT_EQ(runMode(Mode::PreviewCafe, {"HalvoraCloud", "--preview-cafe", ""}), 1);
    // The parent folders do not exist and the mode must not create them: it returns 1 and leaves
    // no file.
    auto missing = (folder / "no" / "such" / "folder" / "cafe.png").string();
    EXPECT_EQ(runMode(Mode::PreviewCafe, {"HalvoraCloud", "--preview-cafe", missing}), 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
