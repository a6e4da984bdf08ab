// The preferences switch: its knob's easing, what toggles it, and how it is painted.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <vector>

#include "main/design/design.h"
#include "main/prefs/hv_switch.h"
#include "platform/ui/graphics.h"
#include "tests/platform_qt/events.h"

namespace {

using testing_ui::press;
using testing_ui::release;

// Runs drawing code that takes no painter of its own: the scope makes this one current while
// `drawing` is called. Antialiasing matters because the knob's edges fall on half pixels.
QImage paint(const platform::Rect& size, const std::function<void()>& drawing) {
    QImage image(int(size.width), int(size.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    platform::GraphicsScope scope(painter);
    drawing();
    return image;
}

// Renders a whole view, its opacity included, where paint() runs bare drawing code. With no window
// background drawn, the alpha read back is the view's own.
QImage render(platform::View& view) {
    QImage image(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Steps until the knob rests, at most 100 times; the number of steps taken.
int stepsToRest(HVSwitch& view) {
    // The limit keeps a knob that never settles from hanging the test; a result of 100 means it
    // had not come to rest.
    int steps = 0;
    while (view.animating() && steps < 100) {
        view.step();
        ++steps;
    }
    return steps;
}

TEST(HVSwitch, KnobEasesToItsEndInThirteenTicksAndStops) {
    HVSwitch view(false, nullptr);
    EXPECT_EQ(view.frame(), (platform::Rect{0, 0, 40, 23}));
    EXPECT_EQ(view.knob(), 0);
    EXPECT_FALSE(view.animating());
    view.setOn(true);
    ASSERT_TRUE(view.animating());
    double expected = 0;
    // Each tick covers 30 % of what is left, so after n ticks the knob is at 1 - 0.7^n: 0.3, 0.51,
    // 0.657. After the 12th, 0.0138 is still missing and it must go on moving. The 13th would
    // leave 0.0097, and there it has to land on exactly 1.
    for (int tick = 1; tick <= 12; ++tick) {
        view.step();
        expected += (1 - expected) * 0.3;
        EXPECT_NEAR(view.knob(), expected, 1e-12) << tick;
        EXPECT_TRUE(view.animating()) << tick;
    }
    view.step();
    EXPECT_EQ(view.knob(), 1);
    EXPECT_FALSE(view.animating()) << "the timer stops on the 13th tick";
    // The same state again: one tick, the knob where it was.
    view.setOn(true);
    EXPECT_EQ(stepsToRest(view), 1);
    EXPECT_EQ(view.knob(), 1);
}

TEST(HVSwitch, ToggleMidWayEasesBackFromWhereTheKnobIs) {
    std::vector<bool> calls;
    HVSwitch view(false, [&](bool on) { calls.push_back(on); });
    view.setFrame({0, 0, 40, 23});
    testing_ui::click(view);
    // Four ticks bring the knob to 1 - 0.7^4 = 0.7599. The two assertions below make sure it
    // really is between the ends before the second click turns it round.
    for (int i = 0; i < 4; ++i) view.step();
    double middle = view.knob();
    ASSERT_GT(middle, 0.5);
    ASSERT_LT(middle, 1);
    testing_ui::click(view);
    view.step();
    // One tick back from 0.7599 gives 0.5319. A switch that jumped to an end before easing would
    // give 0.7 or 0.
    EXPECT_NEAR(view.knob(), middle * 0.7, 1e-12) << "back towards 0 from where it was";
    EXPECT_GT(stepsToRest(view), 1);
    EXPECT_EQ(view.knob(), 0);
    // The action gets the state after each click, and the ticks in between do not call it.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST(HVSwitch, WhatTogglesIt) {
    enum class How { releaseInside, releaseOutside, releaseBelow, assistivePress, fromCode };
    struct Case {
        const char* name;
        How how;
        bool enabled;
        bool on;    // the state after
        int calls;  // action calls
    };
    // Each row starts from off. Disabling blocks the user's ways in, by mouse or assistive press,
    // but not setOn, which changes the state without calling the action in either case.
    const Case cases[] = {
        {"release inside", How::releaseInside, true, true, 1},
        {"release outside to the right", How::releaseOutside, true, false, 0},
        {"release below", How::releaseBelow, true, false, 0},
        {"release inside, disabled", How::releaseInside, false, false, 0},
        {"assistive press", How::assistivePress, true, true, 1},
        {"assistive press, disabled", How::assistivePress, false, false, 0},
        {"set from code", How::fromCode, true, true, 0},
        {"set from code, disabled", How::fromCode, false, true, 0},
    };
    for (const auto& c : cases) {
        int calls = 0;
        HVSwitch view(false, [&](bool) { ++calls; });
        view.setFrame({0, 0, 40, 23});
        view.setEnabled(c.enabled);
        switch (c.how) {
            case How::releaseInside:
                press(view, {10, 10});
                // Released at another point than the press, yet still inside: the switch does not
                // ask for the pointer to stay still.
                release(view, {30, 12});
                break;
            case How::releaseOutside:
                press(view, {10, 10});
                release(view, {45, 10});
                break;
            case How::releaseBelow:
                press(view, {10, 10});
                // The height is 23, so rows run from 0 to 22 and y = 23 is the first one outside.
                // This pins the edge itself, where x = 45 above is well clear of the width of 40.
                release(view, {10, 23});
                break;
            case How::assistivePress: {
                // Qt owns the interface and keeps it for the widget, so it is not deleted here.
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
                ASSERT_NE(accessible, nullptr) << c.name;
                ASSERT_NE(accessible->actionInterface(), nullptr) << c.name;
                accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                break;
            }
            case How::fromCode:
                view.setOn(true);
                break;
        }
        EXPECT_EQ(view.isOn(), c.on) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

TEST(HVSwitch, SeenAsACheckboxWithValueZeroOrOne) {
    HVSwitch view(false, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    ASSERT_NE(accessible->valueInterface(), nullptr);
    EXPECT_EQ(accessible->valueInterface()->currentValue().toInt(), 0);
    EXPECT_FALSE(accessible->state().checked);
    // The interface obtained above is kept: it has to report the switch's present state, not the
    // one it had when first asked.
    view.setOn(true);
    EXPECT_EQ(accessible->valueInterface()->currentValue().toInt(), 1);
    EXPECT_TRUE(accessible->state().checked);
    // This press turns the switch from on to off. The second one, while disabled, must leave it
    // there: had it toggled, the last check would find it on again.
    EXPECT_TRUE(view.performPress()) << "reports success";
    view.setEnabled(false);
    EXPECT_TRUE(view.performPress()) << "reports success without toggling";
    EXPECT_FALSE(view.isOn());
}

// The knob's leftmost opaque-white column along the middle row, or -1.
int knobLeft(const QImage& image) {
    int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        // Alpha decides here. The off track is white too, and pixelColor undoes the
        // premultiplication, so its colour also reads as 255 with an alpha of just 16 %.
        QColor c = image.pixelColor(x, y);
        if (c.red() > 250 && c.green() > 250 && c.blue() > 250 && c.alpha() > 250) return x;
    }
    return -1;
}

TEST(HVSwitch, PaintsTrackAndKnobByPosition) {
    const platform::Rect r{0, 0, 40, 23};
    QImage off = paint(r, [&] { HVSwitch::draw(r, 0); });
    QImage on = paint(r, [&] { HVSwitch::draw(r, 1); });
    // The 18-point knob spans 2.5...20.5 at k 0 and 19.5...37.5 at k 1: its first fully white
    // column is 3 and 20.
    EXPECT_EQ(knobLeft(off), 3);
    EXPECT_EQ(knobLeft(on), 20);
    EXPECT_NEAR(off.pixelColor(1, 11).alphaF(), 0.16, 0.01) << "2.5 points of bare track left of the knob";
    // At k 0 the track is only white at 16 %; at k 1 it is the light blue, opaque.
    QColor offTrack = off.pixelColor(32, 11), onTrack = on.pixelColor(8, 11);
    // Column 32 lies right of the resting knob, which ends at 20.5, and column 8 left of the one
    // at k 1, which starts at 19.5. Both samples therefore show bare track.
    EXPECT_NEAR(offTrack.alphaF(), 0.16, 0.01);
    EXPECT_EQ(offTrack.red(), 255);
    EXPECT_EQ(onTrack.alpha(), 255);
    QColor blue = Color::hvBlueLight.qt();
    // The margin of 2 allows for rounding as the colour is painted and read back.
    EXPECT_NEAR(onTrack.red(), blue.red(), 2);
    EXPECT_NEAR(onTrack.green(), blue.green(), 2);
    EXPECT_NEAR(onTrack.blue(), blue.blue(), 2);
    // Any rectangle: the cloud panel's 36 × 20 at an offset.
    const platform::Rect small{4, 2, 36, 20};
    // The knob is 5 less than the height, with 2.5 of margin at each side. Here that is 15 wide
    // and travels 36 - 15 - 5 = 16; at 40 × 23 it is 18 and travels 17. The image is larger than
    // the switch, so paint outside its rectangle would show, as checked at column 2.
    QImage drive = paint({0, 0, 44, 24}, [&] { HVSwitch::draw(small, 1); });
    EXPECT_EQ(drive.pixelColor(2, 12).alpha(), 0);
    EXPECT_EQ(knobLeft(drive), 23) << "the 15-point knob from 4 + 2.5 + 16 = 22.5";
}

TEST(HVSwitch, DisabledShowsAtFortyPercent) {
    HVSwitch enabled(true, nullptr), disabled(true, nullptr);
    disabled.setEnabled(false);
    EXPECT_EQ(disabled.alpha(), 0.4);
    QImage a = render(enabled), b = render(disabled);
    // Both switches are on, so knob (column 25) and track (column 8) are opaque by themselves.
    // Whatever alpha the disabled one shows then comes from dimming the view as a whole, not from
    // either part's colour.
    EXPECT_EQ(a.pixelColor(25, 11).alpha(), 255);
    EXPECT_NEAR(b.pixelColor(25, 11).alphaF(), 0.4, 0.01);
    EXPECT_NEAR(b.pixelColor(8, 11).alphaF(), 0.4, 0.01);
    disabled.setEnabled(true);
    // Enabling it again must bring back the very same pixel, with no trace of the dimming.
    EXPECT_EQ(render(disabled).pixelColor(8, 11), a.pixelColor(8, 11));
}

}  // namespace
