// The pill button and the three-dot spinner.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cmath>

#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "main/design/hv_spinner.h"
#include "main/design/save_png.h"
#include "tests/platform_qt/events.h"

namespace {

using Style = HVButton::Style;
using testing_ui::press;
using testing_ui::release;

// Draws the view into a transparent image and returns it for pixel checks. The device pixel ratio
// makes the view paint in points while pixelColor still counts pixels, so at scale 2 the point (8,
// 17) is read at pixel (16, 34).
QImage render(platform::View& view, double scale = 1) {
    QImage image(int(view.width() * scale), int(view.height() * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    // DrawChildren is passed without DrawWindowBackground, so no widget background is painted and
    // the alpha read later comes from the view's own drawing.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Writes the picture only when HLV_TEST_PNG names a folder, which must already exist because
// QImage::save creates none. The result of the save is ignored, so a failed write does not fail a
// test.
void keep(const QImage& image, const std::string& name) {
    if (const char* folder = std::getenv("HLV_TEST_PNG"))
        image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// Delivers the enter or leave event straight to the view, so the result is there when the call
// returns and the real pointer plays no part.
void hover(platform::View& view, bool inside) {
    if (inside) {
        QEnterEvent event({5, 5}, {5, 5}, view.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&view, &event);
    } else {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&view, &event);
    }
}

TEST(HVButton, NaturalSizeByStyleAndSymbol) {
    const std::string title = "Selecionar no gerenciador de arquivos";
    struct Case {
        Style style;
        bool symbol;
        double fontSize, extra, height;
    };
    // The extra width is 32 points without a symbol and 50 with one, so a symbol takes 18 points
    // in each style.
    const Case cases[] = {
        {Style::ghost, false, 11.5, 32, 30},   {Style::ghost, true, 11.5, 50, 30},
        {Style::primary, false, 12.5, 32, 34}, {Style::primary, true, 12.5, 50, 34},
        {Style::amber, false, 12.5, 32, 34},   {Style::amber, true, 12.5, 50, 34},
    };
    for (const auto& c : cases) {
        std::optional<std::string> symbol;
        if (c.symbol) symbol = "folder";
        HVButton button(title, c.style, symbol);
        // The title is measured here with the same size and weight the style uses, so the expected
        // width follows the installed font instead of a fixed number.
        double text =
            txt(title, platform::Font::system(c.fontSize, platform::Weight::semibold), Color::hvText).size().width;
        // A sum below 90 would be replaced by the minimum width, and the next check would no
        // longer test the formula.
        ASSERT_GT(text + c.extra, 90);
        EXPECT_NEAR(button.intrinsicContentSize().width, text + c.extra, 1e-9) << int(c.style) << c.symbol;
        EXPECT_EQ(button.intrinsicContentSize().height, c.height);
        // A short title stays at the 90-point minimum.
        HVButton empty("", c.style, symbol);
        // With no text the sum is 32 or 50, both below 90, so the minimum decides the width.
        EXPECT_EQ(empty.intrinsicContentSize(), (platform::Size{90, c.height}));
    }
    // A name the system has no symbol for still counts the symbol's room.
    EXPECT_EQ(HVButton("Analisar o computador", Style::primary, "no.such.symbol").intrinsicContentSize().width,
              HVButton("Analisar o computador", Style::primary, "folder").intrinsicContentSize().width);
}

TEST(HVButton, ClickRunsOnReleaseInsideOnly) {
    int clicks = 0;
    HVButton button("Refazer pendências", Style::amber, "arrow.clockwise", [&] { ++clicks; });
    button.setFrame({0, 0, 160, 34});
    press(button, {20, 10});
    EXPECT_TRUE(button.isDown());
    release(button, {20, 10});
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(clicks, 1);
    // Pressed inside, dragged out, released outside: nothing runs and the press look clears.
    press(button, {20, 10});
    // The button is 160 points wide, so x = 170 is 10 points past its right edge.
    release(button, {170, 10});
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(clicks, 1);
    // No press comes before this release, and y = 40 lies below the 34-point height.
    release(button, {20, 40});
    EXPECT_EQ(clicks, 1);
    // A right click is no click.
    press(button, {20, 10}, Qt::RightButton);
    release(button, {20, 10}, Qt::RightButton);
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(clicks, 1);
}

TEST(HVButton, DisabledShowsThePressButDoesNothing) {
    int clicks = 0;
    HVButton button("Mover para o Lixo", Style::amber, "trash", [&] { ++clicks; });
    button.setFrame({0, 0, 160, 34});
    button.setEnabled(false);
    // Taken after disabling, so the two pictures differ by the press alone and not by the dimming.
    QImage idle = render(button);
    press(button, {40, 17});
    EXPECT_TRUE(button.isDown());
    QImage held = render(button);
    EXPECT_LT(held.pixelColor(20, 17).alpha(), 255);
    EXPECT_NE(held.pixelColor(20, 17), idle.pixelColor(20, 17)) << "still darkens while held";
    release(button, {40, 17});
    EXPECT_EQ(clicks, 0);
    button.setEnabled(true);
    // The same button is used again to show that the press held while disabled left nothing behind
    // that blocks or doubles a later click.
    press(button, {40, 17});
    release(button, {40, 17});
    EXPECT_EQ(clicks, 1);
}

TEST(HVButton, HoverFollowsEnterAndExit) {
    HVButton button("Analisar de novo", Style::ghost, "arrow.clockwise");
    button.setFrame({0, 0, 140, 30});
    QImage idle = render(button);
    hover(button, true);
    EXPECT_TRUE(button.isOver());
    QImage over = render(button);
    EXPECT_GT(over.pixelColor(8, 15).alpha(), idle.pixelColor(8, 15).alpha());  // brighter body
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    hover(button, false);
    EXPECT_FALSE(button.isOver());
    // Only an enabled button shows the hand.
    button.setEnabled(false);
    // The pointer left before the button was disabled, so this is a new entry and the cursor is
    // judged for the disabled state.
    hover(button, true);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

TEST(HVButton, DisabledBodyDimsButPrimaryAndAmberTitlesStayFull) {
    struct Case {
        Style style;
        bool titleDims;
    };
    for (Case c : {Case{Style::primary, false}, Case{Style::amber, false}, Case{Style::ghost, true}}) {
        HVButton enabled("MMMMMMMM", c.style, "plus"), disabled("MMMMMMMM", c.style, "plus");
        for (HVButton* button : {&enabled, &disabled}) button->setFrame({0, 0, 170, 34});
        disabled.setEnabled(false);
        // At scale 2 the 170 by 34 button gives 340 by 68 pixels, so row 34 below is the middle of
        // its height.
        QImage on = render(enabled, 2), off = render(disabled, 2);
        keep(on, "button-" + std::to_string(int(c.style)));
        keep(off, "button-" + std::to_string(int(c.style)) + "-disabled");
        // The body near the left end has nothing on it (the primary's glow stays as it is).
        if (c.style == Style::amber) {
            EXPECT_NEAR(off.pixelColor(16, 34).alphaF(), on.pixelColor(16, 34).alphaF() * 0.4, 0.02);
        } else {
            EXPECT_LT(off.pixelColor(16, 34).alphaF(), on.pixelColor(16, 34).alphaF());
        }
        // Title and symbol: the most opaque pixel over the middle of the button.
        int strongest = 0;
        // These pixels cover the points from 30 to 140 across and from 8 to 26 down, which keeps
        // the scan away from the button's edges.
        for (int x = 60; x < 280; ++x) {
            for (int y = 16; y < 52; ++y) strongest = std::max(strongest, off.pixelColor(x, y).alpha());
        }
        if (c.titleDims) {
            // Alpha runs from 0 to 255, so a dimmed ghost title stays under about 0.55, while the
            // other styles must reach nearly full opacity over a dimmed body.
            EXPECT_LT(strongest, 140) << int(c.style);
        } else {
            EXPECT_GT(strongest, 250) << int(c.style);
        }
    }
}

TEST(HVButton, SymbolShiftsTheTitleOnlyWhenItExists) {
    // Finds the right edge of the title. Both renders hold the same word, so a shift measured at
    // this edge is the shift of the whole title.
    auto titleLeft = [](const char* symbol) {
        HVButton button("Nova", Style::ghost, symbol ? std::optional<std::string>(symbol) : std::nullopt);
        button.setFrame({0, 0, 140, 30});
        QImage image = render(button);
        // The first column, from the right, of the title's ink along the middle line.
        int right = 0;
        // Zero stands for "nothing found yet", and the loop ends at the first column that sets it.
        for (int x = 139; x >= 0 && !right; --x) {
            for (int y = 8; y < 22; ++y) {
                // The limit has to stay above the alpha of the ghost body, or the scan would stop
                // at the button's edge instead of the letters.
                if (image.pixelColor(x, y).alpha() > 150) right = x;
            }
        }
        return right;
    };
    int plain = titleLeft(nullptr);
    EXPECT_EQ(titleLeft("no.such.symbol"), plain);  // an unknown symbol leaves the title centred
    // The symbol widens the centred group by 18 points, which moves the title right by half of
    // that. The tolerance of 1 allows for whole pixel columns.
    EXPECT_NEAR(titleLeft("plus"), plain + 9, 1);
}

TEST(HVSpinner, DotAlphaPulsesBetweenAQuarterAndOne) {
    struct Case {
        double phase;
        int index;
        double alpha;
    };
    const double quarterTurn = M_PI / 2 / 6;  // sin(6 × phase) = 1
    // The expected alpha is 0.25 plus 0.75 times the sine of 6 × phase − 0.9 × index, with a
    // negative sine counted as 0. At a quarter turn the second dot has sin(π/2 − 0.9) ≈ 0.622,
    // which gives about 0.716.
    const Case cases[] = {
        {0, 0, 0.25},
        {quarterTurn, 0, 1},
        {quarterTurn, 1, std::sin(M_PI / 2 - 0.9) * 0.75 + 0.25},
        {(M_PI / 2 + 0.9) / 6, 1, 1},  // the second dot trails by 0.9 rad
        {(M_PI / 2 + 1.8) / 6, 2, 1},
        {3 * quarterTurn, 0, 0.25},          // sine below zero: resting
        {quarterTurn + 2 * M_PI / 6, 0, 1},  // one period later
    };
    for (const auto& c : cases) EXPECT_NEAR(HVSpinner::dotAlpha(c.phase, c.index), c.alpha, 1e-12) << c.phase;
}

TEST(HVSpinner, StartsOnceStopsHiddenAndKeepsItsPhase) {
    HVSpinner spinner({0, 0, 40, 20});
    EXPECT_FALSE(spinner.isSpinning());
    spinner.start();
    spinner.start();
    EXPECT_TRUE(spinner.isSpinning());
    EXPECT_FALSE(spinner.isHidden());
    // Six ticks of 1/30 bring the phase to 0.2. The 1e-9 absorbs the rounding of adding the steps
    // one by one.
    qint64 took = testing_ui::waitUntil([&] { return spinner.phase() >= 6.0 / 30 - 1e-9; });
    ASSERT_GE(took, 0);
    // Six ticks take about 200 ms, and 190 is the least accepted. Two timers running together
    // would get there in about 100 ms.
    EXPECT_GE(took, 6 * 1000 / 30 - 10);  // one timer at 30 ticks a second, not two
    double afterRun = spinner.phase();
    spinner.stop();
    EXPECT_FALSE(spinner.isSpinning());
    EXPECT_TRUE(spinner.isHidden());
    spinner.stop();
    EXPECT_TRUE(spinner.isHidden());
    spinner.start();
    EXPECT_EQ(spinner.phase(), afterRun);  // goes on from where it stopped
    spinner.tick();
    EXPECT_NEAR(spinner.phase(), afterRun + 1.0 / 30, 1e-12);
}

TEST(HVSpinner, DrawsThreeDotsCentredAtTheirAlphas) {
    HVSpinner spinner({0, 0, 40, 20});
    spinner.color = Color::hvGreen;
    // The ticks are made by hand, so the phase is exact and does not depend on a timer. The dots
    // then have alphas of about 0.757, 0.998 and 0.673, different enough to show a wrong order.
    for (int i = 0; i < 12; ++i) spinner.tick();  // phase 0.4
    QImage image = render(spinner);
    keep(image, "spinner");
    for (int i = 0; i < 3; ++i) {
        // Three dots 5 points wide, set 9 apart, span 23 points, so the row starts 11.5 left of
        // the middle at x = 20. The centres fall at x = 11, 20 and 29.
        QColor centre = image.pixelColor(int(20 - 11.5 + 9 * i + 2.5), 10);
        EXPECT_NEAR(centre.alphaF(), HVSpinner::dotAlpha(spinner.phase(), i), 0.02) << i;
        // pixelColor takes the alpha back out of the premultiplied pixel, so the green stays near
        // 255 however faint the dot is.
        EXPECT_NEAR(centre.green(), 255, 2);
    }
    // One point to the left of the first dot and one above the middle dot must stay empty, which
    // limits the size of the dots.
    EXPECT_EQ(image.pixelColor(3, 10).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 3).alpha(), 0);
}

}  // namespace
