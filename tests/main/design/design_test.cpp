// The kit's palette, text and drawing helpers.

#include "main/design/design.h"

#include <gtest/gtest.h>

#include "main/account/prefs.h"
#include "platform/ui/gradient.h"
#include "tests/platform_qt/canvas.h"

namespace {

using platform::Rect;
using testing_ui::Canvas;

TEST(Gbs, WholeGigabytesMegabytesUnderOneAndTerabytesWithAPoint) {
    struct Case {
        double bytes;
        const char* text;
    };
    // Units are decimal. 4.9e5 bytes round to 0 MB but are raised to 1 MB, and 999.6e6 round to
    // 1000 MB and so become 1 GB. The step to terabytes looks at the bytes before rounding, which
    // is why 1e12 - 1 still reads "1000 GB".
    const Case cases[] = {
        {0, "0 GB"},           {-5, "0 GB"},                            // only nothing reads "0 GB"
        {1, "1 MB"},           {84e6, "84 MB"},       {4.9e5, "1 MB"},  // a file, however small, is not nothing
        {999e6, "999 MB"},     {999.6e6, "1 GB"},                       // no "1000 MB"
        {1e9, "1 GB"},         {1.5e9, "2 GB"},       {487.3e9, "487 GB"},
        {1e12 - 1, "1000 GB"},  // still gigabytes one byte short of a terabyte
        {1e12, "1.00 TB"},     {2.345e12, "2.35 TB"}, {18e12, "18.00 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(gbs(c.bytes), c.text) << c.bytes;
}

TEST(Gbs, APairSaysAUnitTheyShareOnce) {
    struct Case {
        double a, b;
        const char* text;
    };
    // The first unit is dropped only when both amounts share it, so 300 MB keeps its own beside 40
    // GB. Zero takes the unit of the other amount: gbs(0) alone reads "0 GB", yet here it gives "0
    // de 25 MB".
    const Case cases[] = {
        {12e9, 40e9, "12 de 40 GB"}, {3e8, 40e9, "300 MB de 40 GB"},
        {12e6, 25e6, "12 de 25 MB"}, {0, 25e6, "0 de 25 MB"},
        {0, 0, "0 de 0 GB"},         {0, 40e9, "0 de 40 GB"},
        {25e6, 25e6, "25 de 25 MB"}, {1.5e12, 2e12, "1.50 de 2.00 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(gbsPair(c.a, c.b, " de "), c.text) << c.a << " " << c.b;
}

TEST(Counted, SingularOnlyForOne) {
    struct Case {
        long long count;
        const char* one;
        const char* many;
        const char* text;
    };
    // Zero takes the plural form. The forms may be whole phrases, so that the verb changes along
    // with the noun.
    const Case cases[] = {
        {0, "item", "itens", "0 itens"},          {1, "item", "itens", "1 item"},
        {2, "item", "itens", "2 itens"},          {1, "resultado", "resultados", "1 resultado"},
        {2, "arquivo", "arquivos", "2 arquivos"}, {1, "item ficou", "itens ficaram", "1 item ficou"},
    };
    for (const auto& c : cases) EXPECT_EQ(counted(c.count, c.one, c.many), c.text);
}

// A server's "used" or a disk's size may be any double: the text is the whole number, never
// whatever a too-small buffer held.
TEST(Gbs, TheLargestCountsAreWrittenOutInFull) {
    // 1e300 bytes are 1e288 terabytes, a number of 289 digits, and ".00 TB" brings the text to 295
    // characters.
    std::string huge = gbs(1e300);
    ASSERT_GT(huge.size(), 288u);
    EXPECT_EQ(huge.substr(0, 2), "10");
    EXPECT_EQ(huge.substr(huge.size() - 6), ".00 TB");
    // The first character that is not a digit must be the decimal point, six places from the end,
    // so nothing stray can hide in the long number.
    EXPECT_EQ(huge.find_first_not_of("0123456789"), huge.size() - 6);
    // -1.25 is exact in binary and lies halfway between -1.2 and -1.3. The tie goes to the even
    // digit.
    EXPECT_EQ(fixedText(-1.25, 1), "-1.2");
}

TEST(Palette, HexGivesThePaletteEntries) {
    struct Case {
        Color made, entry;
    };
    const Case cases[] = {
        {Color::hex(0x3F63DE), Color::hvBlue},      {Color::hex(0x3F63DE, 0.35), Color::hvLine},
        {Color::hex(0xFF3F63DE), Color::hvBlue},  // bits above the low 24 are ignored
        {Color::hex(0x6E8BFF), Color::hvBlueLight}, {Color::hex(0x5CE1FF), Color::hvCyan},
        {Color::hex(0x070B1A, 0.92), Color::hvBg},  {Color::hex(0xE8EDFF), Color::hvText},
        {Color::hex(0x8A97C2), Color::hvDim},       {Color::hex(0xFFB547), Color::hvAmber},
        {Color::hex(0x3DFFA8), Color::hvGreen},     {Color::hex(0xFF5C7A), Color::hvRed},
    };
    for (const auto& c : cases) EXPECT_EQ(c.made, c.entry);
    // The loop compares two finished colours, so a channel mix-up shared by both would pass it.
    // Here each channel is checked against its own byte, for example 0x3F / 255 ≈ 0.247 for red.
    EXPECT_DOUBLE_EQ(Color::hvBlue.red, 0x3F / 255.0);
    EXPECT_DOUBLE_EQ(Color::hvBlue.green, 0x63 / 255.0);
    EXPECT_DOUBLE_EQ(Color::hvBlue.blue, 0xDE / 255.0);
    EXPECT_DOUBLE_EQ(Color::hvBlue.alpha, 1);
}

TEST(Txt, OneRunWithFontColourAndKernEvenWhenZero) {
    auto font = platform::Font::system(12, platform::Weight::semibold);
    auto text = txt("Manter o computador acordado", font, Color::hvText);
    // The checks below read runs()[0], so the test stops here if there is no run.
    ASSERT_EQ(text.runs().size(), 1u);
    EXPECT_EQ(text.runs()[0].font, font);
    EXPECT_EQ(text.runs()[0].color, Color::hvText);
    EXPECT_EQ(text.runs()[0].kern, 0);
    EXPECT_EQ(txt("x", font, Color::hvDim, 1.2).runs()[0].kern, 1.2);
}

// These tests change the stored "glass" setting. It is removed after each one, so the next test
// starts from the registered default again.
class Glass : public ::testing::Test {
protected:
    void SetUp() override { Prefs::registerDefaults(); }
    void TearDown() override { Prefs::d().remove("glass"); }
    static void setGlass(double glass) { Prefs::d().set("glass", platform::Value(glass)); }
};

TEST_F(Glass, FillAlphaFollowsTheSettingOnEveryDraw) {
    struct Case {
        double glass, fill;
    };
    // The fill falls in a straight line from 0.84 to 0.06 as the setting rises: 0.84 − 0.78 × 0.72
    // = 0.2784.
    const Case cases[] = {{0, 0.84}, {0.72, 0.2784}, {1, 0.06}};
    const Rect card{0, 0, 120, 200};
    const platform::Point probe{60, 150};  // below the sheen band
    // The blue wash over the fill, from the gradient's own end points.
    auto [start, end] = platform::Gradient::endPoints(card.insetBy(1, 1), -70);
    double dx = end.x - start.x, dy = end.y - start.y;
    // Projects the probe onto the gradient's axis: t is 0 at the start point and 1 at the end
    // point.
    double t = ((probe.x - start.x) * dx + (probe.y - start.y) * dy) / (dx * dx + dy * dy);
    // The wash fades from an alpha of 0.16 at the start to nothing at the end.
    double wash = 0.16 * (1 - t);
    for (const auto& c : cases) {
        EXPECT_NEAR(glassFillAlpha(c.glass), c.fill, 1e-12);
        setGlass(c.glass);
        Canvas canvas(120, 200);
        canvas.draw([&] { drawGlass(card, 18); });
        canvas.keep("glass-" + std::to_string(c.glass));
        // One layer over another covers a + b × (1 − a). A wash of 0.08 over a fill of 0.84, for
        // example, would give 0.8528 and not 0.92.
        EXPECT_NEAR(canvas.alpha(probe.x, probe.y), c.fill + wash * (1 - c.fill), 0.01) << c.glass;
    }
    Prefs::d().remove("glass");
    EXPECT_NEAR(Prefs::glass(), 0.72, 1e-12);  // the registered default
}

TEST_F(Glass, SheenOfAShortCardIsClippedToTheCard) {
    setGlass(0.72);
    Canvas canvas(100, 60), bare(100, 60);
    canvas.draw([] { drawGlass({0, 0, 100, 30}, 10); });
    canvas.keep("glass-short");
    // Nothing below the card, though the sheen band is 46 points tall.
    for (double y : {31.0, 35.0, 45.0, 50.0}) {
        // The card ends at y = 30. The rows at 31, 35 and 45 lie within the 46 points of the band
        // and would show any sheen that escaped the clip.
        for (double x : {5.0, 50.0, 95.0}) EXPECT_EQ(canvas.alpha(x, y), 0) << x << "," << y;
    }
    // The outline is inset by 1 with a radius of 10, so its corner is centred near (11, 11). The
    // point (1, 1) is about 14 away from there.
    EXPECT_EQ(canvas.alpha(1, 1), 0);  // nor outside the rounded corner
    // The sheen lightens the top of the card: the fill alone is far darker.
    bare.draw([] { platform::Path::rect({0, 0, 100, 30}).fill(Color::hex(0x070B1A, glassFillAlpha(0.72))); });
    // The bare canvas has the same fill at the same alpha, so the extra red can come only from
    // what drawGlass lays over it.
    EXPECT_GT(canvas.at(50, 4).red(), bare.at(50, 4).red() + 20);
    EXPECT_GT(canvas.at(50, 4).red(), canvas.at(50, 27).red());  // fading downwards
}

TEST_F(Glass, ReturnsTheInsetRoundedOutline) {
    platform::Path outline;
    Canvas canvas(50, 50);
    canvas.draw([&] { outline = drawGlass({0, 0, 50, 50}, 8); });
    EXPECT_EQ(outline.bounds(), (Rect{1, 1, 48, 48}));
    // This point is inside the bounds but in the cut-off corner: with a radius of 8 centred near
    // (9, 9) it is about 10.6 away. A plain rectangle would contain it.
    EXPECT_FALSE(outline.contains({1.5, 1.5}));
    EXPECT_TRUE(outline.contains({25, 25}));
}

TEST(Appear, EasedOverAThirdOfASecondAndRowsStaggered) {
    struct Ease {
        double seconds, progress;
    };
    // Time is divided by 0.35 and held between 0 and 1, then eased by 3t² − 2t³. A quarter of the
    // way gives 0.1875 − 0.03125 = 0.15625.
    for (Ease c : {Ease{-1, 0}, Ease{0, 0}, Ease{0.175, 0.5}, Ease{0.35 * 0.25, 0.15625}, Ease{0.35, 1}, Ease{2, 1}}) {
        EXPECT_NEAR(appearProgress(c.seconds), c.progress, 1e-12) << c.seconds;
    }
    struct Row {
        double progress;
        int row;
        double k, opacity;
    };
    // The values fit 1.6 × progress − row × k, held between 0 and 1. Row 5 at half progress gives
    // 0.8 − 0.4 = 0.4, and row 7 at the end gives 1.04, cut to 1.
    const Row rows[] = {
        {0, 0, 0.08, 0}, {0.5, 0, 0.08, 0.8}, {0.5, 5, 0.08, 0.4}, {0.5, 10, 0.08, 0},
        {1, 0, 0.08, 1}, {1, 7, 0.08, 1},     {1, 20, 0.08, 0},    {0.5, 5, 0.06, 0.5},
    };
    for (const auto& c : rows) EXPECT_NEAR(rowOpacity(c.progress, c.row, c.k), c.opacity, 1e-12) << c.row;
}

TEST(Logo, SameOutlineWhetherFlippedOrNot) {
    Canvas flipped(90, 60), unflipped(90, 60);
    const Rect box{5, 5, 80, 50};
    flipped.draw([&] { drawLogo(box, Color::hvBlue, true); });
    unflipped.draw([&] { drawLogo(box, Color::hvBlue, false); });
    flipped.keep("logo");
    // The comparison is exact, so even the softened edge pixels must match. The box is wider than
    // it is tall, so the stretched shape is covered too.
    EXPECT_EQ(flipped.image(), unflipped.image());
}

TEST(Logo, SquareWithANotchInEverySide) {
    Canvas canvas(100, 100);
    // A box of 100 points lets the coordinates be read as percentages. A notch of 0.173 reaches
    // 17.3 points in, so 8 is inside it and 22 is past it.
    canvas.draw([] { drawLogo({0, 0, 100, 100}, platform::Color::white()); });
    struct Case {
        double x, y;
        bool filled;
    };
    const Case cases[] = {
        {5, 5, true},   {95, 5, true},   {5, 95, true},  {95, 95, true},   // corners
        {50, 8, false}, {50, 92, false}, {8, 50, false}, {92, 50, false},  // notches, 0.173 deep
        {50, 22, true}, {50, 78, true},  {22, 50, true}, {78, 50, true},   // just past them
        {50, 50, true},
    };
    // Half coverage is the dividing line, so a softened edge does not upset the yes-or-no answer.
    for (const auto& c : cases) EXPECT_EQ(canvas.alpha(c.x, c.y) > 0.5, c.filled) << c.x << "," << c.y;
}

}  // namespace
