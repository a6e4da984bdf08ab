// The main panel's placement rules in the Mac's y-up screen coordinates.

#include "main/panel/panel_frame.h"

#include <gtest/gtest.h>

namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
namespace pf = panel_frame;

// A screen of 1440 x 900 with a 25-point bar on top and a 40-point dock at the bottom.
const Rect visible{0, 40, 1440, 835};
// This comes to 1044, so the panel's right edge stands at 1428.
constexpr double right = 1440 - 384 - 12;  // x of a full panel kept 12 from the right edge
// With y pointing up, a frame's y is its bottom edge: 659 puts the upper edge at 863, 12 under the
// visible area's 40 + 835 = 875.
constexpr double top = 875 - 204 - 12;     // y of a full panel kept 12 from the top edge

// The limit is strict: a gap of 59 closes to 12 and a gap of 60 stays. A panel beyond an edge has
// a negative gap and falls under the same rule, so x = -150 comes back to 12. Each case but the
// last moves at most one axis, which also shows that the other coordinate is left alone.
TEST(PanelFrame, SnapsEdgesCloserThanSixtyAndKeepsTheMarginOnScreen) {
    struct Case {
        const char* what;
        Point origin;
        Point expected;
    };
    const Case cases[] = {
        {"59 from the left lands at 12", {59, 400}, {12, 400}},
        {"60 from the left stays", {60, 400}, {60, 400}},
        {"59 from the right", {1440 - 384 - 59, 400}, {right, 400}},
        {"60 from the right stays", {1440 - 384 - 60, 400}, {1440 - 384 - 60, 400}},
        {"59 above the dock", {600, 40 + 59}, {600, 52}},
        {"60 above the dock stays", {600, 100}, {600, 100}},
        {"59 under the top", {600, 875 - 204 - 59}, {600, top}},
        {"60 under the top stays", {600, 875 - 204 - 60}, {600, 875 - 204 - 60}},
        {"off the left", {-150, 400}, {12, 400}},
        {"off the right", {1300, 400}, {right, 400}},
        {"under the dock", {600, -80}, {600, 52}},
        {"over the top", {600, 800}, {600, top}},
        {"off the top-right corner", {1400, 860}, {right, top}},
    };
    for (const auto& c : cases) {
        Rect frame{c.origin.x, c.origin.y, 384, 204};
        EXPECT_EQ(pf::snapped(frame, visible), (Rect{c.expected.x, c.expected.y, 384, 204})) << c.what;
    }
}

// The drawer adds to the bare panel's 204: 372 for detail(3), 306 for the other two details, 320
// for the chat. Running keep-awake makes the cafe drawer 36 taller, from 96 to 132, and must add
// nothing when no drawer is open.
TEST(PanelFrame, DrawerHeightsGiveTheWindowHeights) {
    struct Case {
        PanelDrawer drawer;
        bool caffeineOn;
        double height;
    };
    const Case cases[] = {
        {PanelDrawer::detail(3), false, 576}, {PanelDrawer::detail(0), false, 510},
        {PanelDrawer::detail(2), false, 510}, {PanelDrawer::chat(), false, 524},
        {PanelDrawer::alert(), false, 338},   {PanelDrawer::cafe(), false, 300},
        {PanelDrawer::cafe(), true, 336},     {PanelDrawer::none(), true, 204},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pf::fullSize.height + pf::drawerHeight(c.drawer, c.caffeineOn), c.height)
            << static_cast<int>(c.drawer.kind) << " " << c.drawer.index;
}

// An index left on a kind other than detail must not make two drawers differ, so a chat carrying 4
// still equals chat().
TEST(PanelFrame, DrawersAreEqualByKindAndOnlyDetailByIndex) {
    EXPECT_EQ(PanelDrawer::detail(1), PanelDrawer::detail(1));
    EXPECT_NE(PanelDrawer::detail(1), PanelDrawer::detail(3));
    EXPECT_NE(PanelDrawer::detail(0), PanelDrawer::none());
    EXPECT_EQ((PanelDrawer{PanelDrawer::Kind::chat, 4}), PanelDrawer::chat());
}

// The half is told by the frame's middle against the screen's 457.5. A 576-high frame at y = 228
// has its middle at 516 and counts as upper, so its top edge, 804, stays and shrinking to 204
// gives y = 600. Growing from y = 400 would put the bottom at 604 - 576 = 28, which the margin
// raises to 52.
TEST(PanelFrame, FollowingTheDrawerKeepsTheOuterEdgeClampsAndNeverMovesTheLeftEdge) {
    struct Case {
        const char* what;
        Rect frame;
        double height;
        // Empty means there is nothing to change: 384.5 by 204.9 is less than a point off the
        // wanted 384 by 204.
        std::optional<Rect> expected;
    };
    const Case cases[] = {
        {"upper half grows down", {500, 600, 384, 204}, 576, Rect{500, 228, 384, 576}},
        {"lower half grows up", {500, 100, 384, 204}, 576, Rect{500, 100, 384, 576}},
        {"upper half shrinks up", {500, 228, 384, 576}, 204, Rect{500, 600, 384, 204}},
        {"upper half past the bottom is clamped", {500, 400, 384, 204}, 576, Rect{500, 52, 384, 576}},
        {"lower half past the top is clamped", {900, 300, 384, 204}, 576, Rect{900, top + 204 - 576, 384, 576}},
        {"within a point: nothing", {500, 600, 384.5, 204.9}, 204, std::nullopt},
        {"width off by more than a point", {500, 600, 300, 204}, 204, Rect{500, 600, 384, 204}},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::followingDrawer(c.frame, visible, c.height), c.expected) << c.what;
}

// The strip is 84 narrower and 152 lower than the full panel. Keeping the right edge therefore
// adds 84 to x, and keeping the top edge adds 152 to y; at the left and at the bottom the origin
// itself stays.
TEST(PanelFrame, CompactAndBackKeepTheCornerAwayFromTheCentre) {
    struct Case {
        const char* what;
        Rect full;
        Point compactOrigin;
    };
    const Case cases[] = {
        {"top right", {right, top, 384, 204}, {right + 84, top + 152}},
        {"top left", {12, top, 384, 204}, {12, top + 152}},
        {"bottom right", {right, 52, 384, 204}, {right + 84, 52}},
        {"bottom left", {12, 52, 384, 204}, {12, 52}},
    };
    for (const auto& c : cases) {
        Rect compact = pf::resizedKeepingCorner(c.full, visible, pf::compactSize);
        EXPECT_EQ(compact, (Rect{c.compactOrigin.x, c.compactOrigin.y, 300, 52})) << c.what;
        // Growing back has to pick the same corner from the strip's own place, or the panel would
        // drift with each switch.
        EXPECT_EQ(pf::resizedKeepingCorner(compact, visible, pf::fullSize), c.full) << c.what;
    }
}

// The whole text has to match, so a trailing x spoils an otherwise good pair. Both numbers must
// also be finite: nan is refused, and so is 1e999, which is too large for a double.
TEST(PanelFrame, OriginTextReadsTwoNumbersInBracesAndAnythingElseAsZero) {
    struct Case {
        const char* text;
        Point point;
    };
    const Case cases[] = {
        {"{1044, 684}", {1044, 684}},
        {"{1044.5,-3}", {1044.5, -3}},
        {" { 1 , 2 } ", {1, 2}},
        {"", {}},
        {"1044, 684", {}},
        {"{1044}", {}},
        {"{a, b}", {}},
        {"{1, 2}x", {}},
        {"{nan, 1}", {}},
        {"{1e999, 1}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pf::parseOrigin(c.text), c.point) << c.text;
    EXPECT_EQ(pf::originText({1044, 684}), "{1044, 684}");
    EXPECT_EQ(pf::originText({1044.5, -0.25}), "{1044.5, -0.25}");
    // Fractions have to survive being written and read back, or a saved panel would shift.
    EXPECT_EQ(pf::parseOrigin(pf::originText({12.125, 659})), (Point{12.125, 659}));
}

// A saved origin counts while it lies within the screen grown by a margin: x = -40 is accepted and
// -50.5 is not. Unreadable text becomes (0, 0), which is 40 under the visible area and still
// accepted, so it ends bottom left and not top right.
TEST(PanelFrame, StartingPlaceIsTheSavedOriginNearTheScreenElseTopRight) {
    struct Case {
        const char* what;
        std::optional<std::string> saved;
        Point origin;  // after the snap that ends the build
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, {right, top}},
        {"saved far outside", "{3000, 400}", {right, top}},
        {"saved just beyond the grown frame", "{-50.5, 400}", {right, top}},
        {"saved within the grown frame", "{-40, 400}", {12, 400}},
        {"saved in the middle", "{500, 300}", {500, 300}},
        {"nonsense reads as (0, 0): bottom left", "upper left", {12, 52}},
    };
    for (const auto& c : cases) {
        Point start = pf::startOrigin(c.saved, visible);
        EXPECT_EQ(pf::snapped({start.x, start.y, 384, 204}, visible).origin(), c.origin) << c.what;
    }
    // Compared without the snap, so the default place must already be right by itself.
    EXPECT_EQ(pf::startOrigin(std::nullopt, pf::fallbackVisible), (Point{1044, 684}));
}

// Copying, waitingHD and starting win over a saved "system". For the other looks a saved
// "transfer" counts only with a job folder, and a missing value means system.
TEST(PanelFrame, StartingModeFollowsTheRunningJobThenTheSavedMode) {
    struct Case {
        Look look;
        std::optional<std::string> saved;
        bool hasJobDir;
        PanelMode mode;
    };
    const Case cases[] = {
        {Look::copying, "system", true, PanelMode::transfer},
        {Look::waitingHD, std::nullopt, true, PanelMode::transfer},
        {Look::starting, "system", true, PanelMode::transfer},
        {Look::done, "transfer", true, PanelMode::transfer},
        {Look::stopped, "transfer", true, PanelMode::transfer},
        {Look::none, "transfer", false, PanelMode::system},
        {Look::done, "system", true, PanelMode::system},
        {Look::error, std::nullopt, true, PanelMode::system},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pf::startMode(c.look, c.saved, c.hasJobDir), c.mode) << static_cast<int>(c.look);
}

}  // namespace
