// The sidebar row, the storage bar and the glass background, as they are painted.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include "main/account/prefs.h"
#include "main/design/design.h"
#include "main/prefs/prefs_views.h"

namespace {

// Paints each view into a transparent off-screen image and reads single pixels back, so the colour
// checks see what is drawn and not which fields were set. The side rows and the page side of the
// glass go through expectColor, which allows for rounding, while the bar and the sidebar band read
// alpha directly. One case drives a row through its accessibility interface instead. The glass
// case works through the shared "glass" preference and removes it again.
QImage render(platform::View& view) {
    QImage image(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void expectColor(QColor seen, platform::Color want, const char* what) {
    QColor expected = want.qt();
    EXPECT_NEAR(seen.alphaF(), expected.alphaF(), 0.01) << what;
    // A pixel with alpha 0 carries no colour, so red, green and blue are compared only where
    // something was painted.
    if (seen.alpha() == 0) return;
    EXPECT_NEAR(seen.red(), expected.red(), 3) << what;
    EXPECT_NEAR(seen.green(), expected.green(), 3) << what;
    EXPECT_NEAR(seen.blue(), expected.blue(), 3) << what;
}

TEST(SideItem, BackgroundBySelectionAndHover) {
    struct Case {
        const char* name;
        bool on, over;
        platform::Color background;
    };
    const Case cases[] = {
        {"plain", false, false, platform::Color::clear()},
        {"hovered", false, true, platform::Color::white(0.07)},
        {"selected", true, false, Color::hvBlue.withAlpha(0.85)},
        {"selected and hovered: drawn selected", true, true, Color::hvBlue.withAlpha(0.85)},
    };
    for (const auto& c : cases) {
        SideItem item("geral", "gearshape", "Geral", nullptr);
        item.setFrame({0, 0, 192, 34});
        item.setOn(c.on);
        item.setOver(c.over);
        QImage image = render(item);
        // Right of the title, inside the rounded corners.
        expectColor(image.pixelColor(170, 17), c.background, c.name);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.name << ": corners are rounded";
    }
}

TEST(SideItem, ClickAndAssistivePressRunItsActionAndItIsNamedByItsTitle) {
    int runs = 0;
    SideItem item("contas", "person.crop.circle", "Contas", [&] { ++runs; });
    item.setFrame({0, 0, 192, 34});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&item);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Contas");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(runs, 1);
}

TEST(BarView, FillByShare) {
    struct Case {
        double frac;
        int filledTo;  // the last column painted cyan, -1 for none
    };
    // Half of 504 is 252 columns, so the last cyan one is 251. A share of 0.001 would be half a
    // pixel, yet it must still show as six columns, 0 to 5, while 0 paints none.
    const Case cases[] = {{0, -1}, {0.001, 5}, {0.5, 251}, {1, 503}};
    for (const auto& c : cases) {
        BarView bar({0, 0, 504, 7});
        bar.frac = c.frac;
        QImage image = render(bar);
        int last = -1;
        for (int x = 0; x < 504; ++x) {
            QColor seen = image.pixelColor(x, 3);
            // The track's alpha of 0.12 is about 31 of 255, so the first condition already leaves
            // it out.
            if (seen.alpha() > 200 && seen.red() < 160) last = x;
        }
        EXPECT_EQ(last, c.filledTo) << c.frac;
        // The light track shows where nothing is used.
        if (c.frac < 1) {
            EXPECT_NEAR(image.pixelColor(400, 3).alphaF(), 0.12, 0.01) << c.frac;
        }
    }
}

TEST(GlassView, FillFollowsTheSettingAtEveryDrawWithTheSidebarBandDarker) {
    GlassView glass({0, 0, 780, 580});
    for (double setting : {0.1, 0.72, 1.0}) {
        // The same view is drawn again after each change, so a fill kept from an earlier draw
        // would fail.
        Prefs::d().set("glass", platform::Value(setting));
        QImage image = render(glass);
        // 0.72 gives 0.28 * 0.7 + 0.12 = 0.316, and 1.0 still leaves 0.12.
        double fill = (1 - setting) * 0.7 + 0.12;
        expectColor(image.pixelColor(400, 300), Color::hex(0x070B1A, fill), "page side");
        // Black at 0.2 over the fill, in the 216 points of the sidebar.
        double band = fill + 0.2 * (1 - fill);
        EXPECT_NEAR(image.pixelColor(100, 300).alphaF(), band, 0.01) << setting;
        EXPECT_NEAR(image.pixelColor(215, 10).alphaF(), band, 0.01) << setting;
        EXPECT_NEAR(image.pixelColor(216, 10).alphaF(), fill, 0.01) << setting;
    }
    Prefs::d().remove("glass");
    EXPECT_NEAR(GlassView::fillAlpha(0.72), 0.316, 1e-9);
}

}  // namespace
