// The full panel in transfer mode: the card's texts, its picture per job state at scale 2 read
// back pixel by pixel, and the cross-fade of the body after a mode change.

#include <gtest/gtest.h>

#include "main/design/design.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;
using namespace paneltest;

// The right end of the bar's fill along its middle row.
double barEnd(const Canvas& canvas) {
    // Steps of half a point visit each pixel column at scale 2. The last match wins, so a gap in
    // the blue doesn't end the search, and the added 0.5 gives the pixel's right side. Without any
    // fill the result stays 0.
    double end = 0;
    for (double x = 0; x < 384; x += 0.5)
        if (bluish(canvas.at(x, 102)) && canvas.alpha(x, 102) > 0.5) end = x + 0.5;
    return end;
}

TEST(CardTexts, NamesAndDetailsAreCutByCharacters) {
    // The "í" takes two bytes in UTF-8, so a limit counted in bytes would already cut this name.
    EXPECT_EQ(PanelView::cardName("Fotos de família 2024!"), "FOTOS DE FAMÍLIA 2024!");   // 22: whole
    EXPECT_EQ(PanelView::cardName("Fotos de família 2024!!"), "FOTOS DE FAMÍLIA 2024…");  // 23: 21 and "…"
    JobStatus st;
    st.src = "/home/ana/Fotos";
    EXPECT_EQ(PanelView::detailText(st), "▸ /home/ana/Fotos");
    // Forty characters are the most a part's name may have. The forty-first makes it 39 and "…",
    // which is forty again.
    std::string forty(40, 'p'), fortyOne(41, 'p');
    struct Case {
        std::string part;
        int64_t done, total;
        std::string text;
    };
    // The part shown is the one in progress, done + 1, held to the total: 4 of 9 reads 5/9, while
    // 9 and 12 of 9 both read 9/9. A total of 0 drops the suffix.
    const Case cases[] = {
        {forty, 4, 9, "▸ " + forty + "  ·  parte 5/9"},
        {fortyOne, 4, 9, "▸ " + std::string(39, 'p') + "…  ·  parte 5/9"},
        {"Álbum", 9, 9, "▸ Álbum  ·  parte 9/9"},
        {"Álbum", 12, 9, "▸ Álbum  ·  parte 9/9"},
        {"Álbum", 0, 0, "▸ Álbum"},
    };
    for (const auto& c : cases) {
        st.part = c.part;
        st.parts_done = c.done;
        st.parts_total = c.total;
        EXPECT_EQ(PanelView::detailText(st), c.text);
    }
}

class CardTest : public testing::Test {
protected:
    void SetUp() override {
        // The fade is measured against this clock, which stands still unless moved, so a slow
        // render can't change a picture.
        platform::setClock(&clock);
        view.model = &model;
        view.app = host;
        view.mode = PanelView::Mode::transfer;
        // The job is 40% done, 40e9 of 100e9 bytes. The bar positions expected below are worked
        // out from this share.
        paneltest::copyingJob(model);
        view.phase = 0.4;  // pulses and blinks at a bright moment
    }
    // The clock is a member of the fixture and dies with it, so the global pointer must be cleared
    // first.
    void TearDown() override { platform::setClock(nullptr); }
    Canvas render(const std::string& name) {
        Canvas canvas(384, 204, 2);
        canvas.draw([&] { view.draw(view.bounds()); });
        canvas.keep("card-" + name);
        return canvas;
    }

    platform::FakeClock clock;
    Model model;
    std::shared_ptr<paneltest::RecordingHost> host = std::make_shared<paneltest::RecordingHost>();
    // Declared last and so destroyed first, while the model and the host it refers to still exist.
    PanelView view{Rect{0, 0, 384, 204}};
};

TEST_F(CardTest, TheStatesMarkTheEdgeTheBarAndTheFreeSpace) {
    // All states share one model, changed step by step, so each picture is taken before the next
    // change and the comparisons come afterwards.
    Canvas copying = render("copying");
    model.look = Look::waitingSpace;
    model.macFree = 8e9;
    Canvas space = render("waiting-space");
    model.look = Look::done;
    model.st.bytes_done = 100e9;
    Canvas done = render("done");
    model.look = Look::error;
    model.st.message = "Falha ao ler o disco de origem";
    // Back from the full bar of the done state to the 40% of the copying one.
    model.st.bytes_done = 40e9;
    Canvas error = render("error");
    // Without a job the share is 0, the case in which no fill may be drawn.
    model = Model();
    view.model = &model;
    Canvas none = render("none");

    // The edge: white normally, amber while the job needs the user.
    EXPECT_TRUE(whitish(copying.at(192, 0.6)));
    EXPECT_TRUE(amberish(space.at(192, 0.6)));
    EXPECT_FALSE(amberish(done.at(192, 0.6)));
    EXPECT_FALSE(amberish(none.at(192, 0.6)));
    // The bar ends at 18 + 348 p; none at all at 0.
    EXPECT_NEAR(barEnd(copying), 18 + 348 * 0.4, 1.5);
    // At p 1 the fill reaches 18 + 348 = 366, the right end of the track.
    EXPECT_NEAR(barEnd(done), 366, 1.5);
    EXPECT_EQ(barEnd(none), 0);
    // Only running out of room makes the free space amber.
    Rect freeSpace{260, 118, 106, 11};
    EXPECT_TRUE(anyIn(space, freeSpace, amberish));
    for (const Canvas* other : {&copying, &done, &error}) EXPECT_FALSE(anyIn(*other, freeSpace, amberish));
    // The error's status line in its red.
    EXPECT_TRUE(anyIn(error, {18, 117, 200, 13}, [](const QColor& c) { return c.red() > 200 && c.green() < 140; }));
}

TEST_F(CardTest, ATinyShareStillDrawsBothRoundedEnds) {
    model.st.bytes_done = 0.1e9;  // p 0.001
    Canvas tiny = render("tiny");
    // A share of 0.001 would be 0.35 points wide. The fill is held to 8 points instead, so it ends
    // at 18 + 8 = 26.
    EXPECT_NEAR(barEnd(tiny), 26, 1.5);
}

TEST_F(CardTest, HoveringMovesThePillLeftForTheWindowButtons) {
    auto pillLeft = [](const Canvas& canvas) {
        // Walks right along the header's middle and returns the first opaque pixel in the pill's
        // colour. If neither picture had a pill, both results would be -1 and the expected
        // difference of 36 would fail.
        for (double x = 200; x < 384; x += 0.5)
            if (canvas.at(x, 22).alphaF() > 0.5 && [&] {
                    QColor c = canvas.at(x, 22);
                    return c.green() > 150 && c.blue() > 170 && c.red() < 150;
                }())
                return x;
        return -1.0;
    };
    Canvas still = render("still");
    view.hoverT = 1;
    // The pointer is below the 204-point view and so over none of the buttons. Only hoverT moves
    // the pill.
    view.mouse = {300, 300};
    Canvas hovered = render("hovered");
    EXPECT_NEAR(pillLeft(still) - pillLeft(hovered), 36, 1);
    // The close button's cross where the pill ended.
    EXPECT_TRUE(whitish(hovered.at(364, 22)));
    EXPECT_FALSE(whitish(still.at(364, 22)));
}

TEST_F(CardTest, ALongStatusLineStopsTwelvePointsBeforeTheFreeSpace) {
    model.look = Look::error;
    // Far wider than the card, so the line has to be cut.
    model.st.message = std::string(200, 'W');
    Canvas canvas = render("long-status");
    // The same text, font and tracking as on the card, built here to measure where the
    // right-aligned label begins, counting back from 366.
    auto free = txt("DISCO " + gbs(model.macFree) + " LIVRES", platform::Font::system(9, platform::Weight::medium),
                    Color::hvDim, 1);
    double freeLeft = 366 - free.size().width;
    double inkRight = 0;
    for (double x = 18; x < freeLeft; x += 0.5)
        for (double y = 117; y < 129; y += 0.5)
            if (canvas.at(x, y).red() > 200 && canvas.at(x, y).green() < 140) inkRight = std::max(inkRight, x);
    // Guards the next check, which a missing status line would pass with inkRight at 0.
    EXPECT_GT(inkRight, 18 + 100);
    EXPECT_LE(inkRight, freeLeft - 12);
}

TEST_F(CardTest, AfterAModeChangeTheBodyFadesInWhileHeaderAndToolbarStay) {
    Canvas settled = render("settled");
    view.modeChangedAt = clock.now();
    struct Case {
        double seconds;
        double low, high;
    };
    for (const Case& c : {Case{0, 0, 0.02}, Case{0.15, 0.3, 0.7}, Case{0.3, 0.98, 1.0}}) {
        // The clock's duration counts whole ticks, and a duration in double seconds doesn't
        // convert to it implicitly, hence the cast.
        view.modeChangedAt = clock.now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                               std::chrono::duration<double>(c.seconds));
        Canvas fading = render("fade-" + std::to_string(int(c.seconds * 100)));
        // The big percentage, inside the body: its brightness over the glass follows the fade.
        double lit = 0, full = 0;
        for (double x = 16; x < 120; x += 0.5)
            for (double y = 44; y < 84; y += 0.5) {
                // Subtracting 60 leaves out the dark glass, so lit / full compares the digits'
                // brightness alone: about 0 at the start, near a half at 0.15 s and 1 from 0.3 s.
                lit += std::max(0, fading.at(x, y).red() - 60);
                full += std::max(0, settled.at(x, y).red() - 60);
            }
        EXPECT_GE(lit / full, c.low) << c.seconds;
        EXPECT_LE(lit / full, c.high) << c.seconds;
        // The brand and the toolbar's labels are as they always are.
        EXPECT_EQ(fading.image().copy(60, 20, 150, 30), settled.image().copy(60, 20, 150, 30)) << c.seconds;
        EXPECT_EQ(fading.image().copy(0, 330, 768, 60), settled.image().copy(0, 330, 768, 60)) << c.seconds;
    }
}

}  // namespace
