// The system font and attributed text: measuring and drawing as the Mac's strings do.

#include "platform/ui/text.h"

#include <gtest/gtest.h>

#include "tests/platform_qt/canvas.h"

namespace {

using platform::AttributedText;
using platform::Color;
using platform::Font;
using platform::Weight;
using testing_ui::Canvas;

TEST(Font, SystemFamilyIsAnInstalledSansWithOneDigitWidth) {
    EXPECT_TRUE(Font::family() == "DejaVu Sans" || Font::family() == "Noto Sans") << Font::family().toStdString();
    Font font = Font::system(13);
    double ones = AttributedText("1111", font, Color::white()).size().width;
    for (const char* digits : {"0000", "4444", "8888", "9999"}) {
        EXPECT_NEAR(AttributedText(digits, font, Color::white()).size().width, ones, 0.01) << digits;
    }
}

TEST(Font, HeavierWeightsPaintMoreInk) {
    double previous = 0;
    for (Weight weight : {Weight::regular, Weight::semibold}) {
        Canvas canvas(200, 30);
        canvas.draw([&] { AttributedText("Manter o Mac", Font::system(14, weight), Color::white()).drawAt({2, 2}); });
        EXPECT_GT(canvas.coverage(), previous * 1.1);
        previous = canvas.coverage();
    }
}

TEST(Font, SizesAreInPointsOnEveryDevice) {
    // A 20-point line is about 20 points tall whatever the device's dots per inch.
    Font font = Font::system(20);
    double height = AttributedText("Hg", font, Color::white()).size().height;
    EXPECT_GT(height, 20);
    EXPECT_LT(height, 26);
    for (double scale : {1.0, 2.0}) {
        Canvas canvas(100, 40, scale);
        canvas.draw([&] { AttributedText("H", font, Color::white()).drawAt({0, 0}); });
        QRectF ink = canvas.ink();
        // A capital is about 0.73 em tall in both candidate families.
        EXPECT_NEAR(ink.height(), 20 * 0.73, 1.5) << scale;
    }
}

TEST(Text, KernAddsAfterEveryCharacter) {
    Font font = Font::system(12);
    struct Case {
        const char* text;
        double kern;
    };
    const Case cases[] = {{"abc", 0}, {"abc", 2}, {"HALVORA", 1.5}, {"café", -0.5}};
    for (const auto& c : cases) {
        AttributedText plain(c.text, font, Color::white());
        AttributedText kerned(c.text, font, Color::white(), c.kern);
        ASSERT_EQ(kerned.runs().size(), 1u);
        EXPECT_EQ(kerned.runs().front().kern, c.kern);
        size_t characters = QString::fromUtf8(c.text).size();
        EXPECT_NEAR(kerned.size().width - plain.size().width, c.kern * characters, 0.6) << c.text << " " << c.kern;
    }
}

TEST(Text, RunsMeasureAsTheirSum) {
    Font small = Font::system(10), large = Font::system(16, Weight::bold);
    AttributedText left("HAL", small, Color::white()), right("VORA", large, Color::white());
    AttributedText both = left;
    both.append(right);
    EXPECT_EQ(both.string(), "HALVORA");
    EXPECT_NEAR(both.size().width, left.size().width + right.size().width, 0.6);
    EXPECT_NEAR(both.size().height, right.size().height, 1);  // the line is as tall as its tallest run
}

TEST(Text, DrawnAtAPointTheLineBoxStartsThere) {
    Canvas canvas(200, 60);
    AttributedText text("Hg", Font::system(20), Color(1, 0, 0));
    canvas.draw([&] { text.drawAt({30, 10}); });
    QRectF ink = canvas.ink();
    auto size = text.size();
    EXPECT_GE(ink.left(), 30);
    EXPECT_LT(ink.left(), 33);
    EXPECT_GE(ink.top(), 10);  // the top of the line box is the point
    EXPECT_LT(ink.top(), 10 + 0.3 * size.height);
    EXPECT_LE(ink.bottom(), 10 + size.height + 0.5);
    EXPECT_GT(canvas.at(ink.center().x(), ink.center().y()).red() + canvas.ink().width(), 0);
    // In the run's colour.
    bool red = false;
    for (int x = int(ink.left()); x < ink.right(); ++x) {
        QColor pixel = canvas.at(x, ink.center().y());
        if (pixel.alpha() > 200 && pixel.red() > 240 && pixel.green() < 20) red = true;
    }
    EXPECT_TRUE(red);
}

// Texts are laid out once and kept: a text that differs from one laid out before in any of
// its runs' letters, splits, fonts, colours or kern, or in the width it wraps to, is laid out
// afresh, even when the earlier one was just measured or drawn.
TEST(Text, EachDifferenceFromAnEarlierTextIsLaidOutAfresh) {
    Font small = Font::system(10), large = Font::system(18, Weight::bold);
    auto split = [&](const char* left, const char* right) {
        AttributedText text(left, small, Color::white());
        return text.append(AttributedText(right, large, Color::white()));
    };
    // The same letters split between the runs at another place.
    double early = split("HALV", "ORA").size().width, late = split("H", "ALVORA").size().width;
    EXPECT_GT(late, early + 5);
    EXPECT_NEAR(split("HALV", "ORA").size().width, early, 0.01);
    struct Case {
        AttributedText before, after;
    };
    const Case cases[] = {
        {AttributedText("café", small, Color::white()), AttributedText("café", large, Color::white())},
        {AttributedText("café", small, Color::white()), AttributedText("café", small, Color::white(), 3)},
        {AttributedText("café", large, Color::white()), AttributedText("cafés", large, Color::white())},
    };
    for (const auto& c : cases) {
        double before = c.before.size().width;
        EXPECT_GT(c.after.size().width, before + 2) << c.after.string();
        EXPECT_NEAR(c.before.size().width, before, 0.01) << c.before.string();
    }
    AttributedText words("Toque no café de novo para pausar", small, Color::white());
    double wide = words.heightFor(1000), narrow = words.heightFor(60);
    EXPECT_GT(narrow, 2 * wide);
    EXPECT_NEAR(words.heightFor(1000), wide, 0.01);
    // The colour of what was drawn last, not of the same text drawn before it.
    for (Color colour : {Color(1, 0, 0), Color(0, 0, 1), Color(1, 0, 0)}) {
        Canvas canvas(120, 40);
        canvas.draw([&] { AttributedText("HALVORA", large, colour).drawAt({4, 4}); });
        int right = 0, wrong = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 120; ++x) {
                QColor pixel = canvas.at(x, y);
                if (pixel.alpha() < 250) continue;
                bool red = pixel.red() > 240 && pixel.blue()<15, blue = pixel.blue()> 240 && pixel.red() < 15;
                (colour.red > 0.5 ? red : blue) ? ++right : ++wrong;
            }
        }
        EXPECT_GT(right, 20) << colour.red;
        EXPECT_EQ(wrong, 0) << colour.red;
    }
}

TEST(Text, DrawnInARectItWrapsAndIsClipped) {
    AttributedText text("Toque no café de novo para pausar", Font::system(12), Color::white());
    double oneLine = text.size().height;
    EXPECT_NEAR(text.heightFor(1000), oneLine, 0.01);
    EXPECT_GT(text.heightFor(80), 2.5 * oneLine);  // four or so lines at 80 points
    Canvas canvas(200, 100);
    canvas.draw([&] { text.drawIn(platform::Rect{10, 10, 80, oneLine * 2}); });
    QRectF ink = canvas.ink(0.02);
    EXPECT_GE(ink.left(), 10);
    EXPECT_LE(ink.right(), 90);
    EXPECT_LE(ink.bottom(), 10 + oneLine * 2);
    EXPECT_GT(ink.height(), oneLine * 1.2);  // two lines were drawn
}

TEST(Text, OneLineGivesWayToAnEllipsisAtTheTailOrInTheMiddle) {
    AttributedText name("Relatório trimestral de vendas 2026.pdf", Font::system(12.5), Color::white());
    double whole = name.size().width;
    EXPECT_EQ(name.truncated(whole + 1, platform::Truncation::tail), name.string());
    struct Case {
        platform::Truncation where;
        bool keepsStart, keepsEnd;
    };
    for (auto c : {Case{platform::Truncation::tail, true, false}, Case{platform::Truncation::middle, true, true}}) {
        std::string cut = name.truncated(whole / 2, c.where);
        EXPECT_NE(cut.find("…"), std::string::npos) << cut;
        EXPECT_LE(AttributedText(cut, Font::system(12.5), Color::white()).size().width, whole / 2 + 0.5) << cut;
        EXPECT_EQ(cut.rfind("Rel", 0) == 0, c.keepsStart) << cut;
        EXPECT_EQ(cut.size() > 4 && cut.compare(cut.size() - 4, 4, ".pdf") == 0, c.keepsEnd) << cut;
    }
    // Drawn, the line stays inside its rectangle.
    Canvas canvas(200, 40);
    canvas.draw([&] { name.drawLine({10, 10, whole / 2, 20}, platform::Truncation::middle); });
    QRectF ink = canvas.ink();
    EXPECT_GE(ink.left(), 10);
    EXPECT_LE(ink.right(), 10 + whole / 2 + 0.5);
}

TEST(Text, WrappedTheLastVisibleLineEndsInAnEllipsis) {
    Font font = Font::system(11);
    AttributedText body(
        "Seus arquivos continuam no Mac. Assim que a conexão voltar, tudo sincroniza sem você fazer nada.", font,
        Color::white());
    double line = AttributedText("Hg", font, Color::white()).size().height;
    Canvas cut(300, 100), whole(300, 100);
    cut.draw([&] { body.drawWrappedTruncating({0, 0, 120, line * 2}); });
    whole.draw([&] { body.drawIn({0, 0, 120, 100}); });
    // Two lines, the second cut short where the full text goes on to a third.
    EXPECT_LE(cut.ink().bottom(), line * 2 + 0.5);
    EXPECT_GT(cut.ink().height(), line * 1.2);
    EXPECT_GT(whole.ink().bottom(), line * 2.5);
    // A text that fits is drawn as it is.
    AttributedText fits("Tudo certo", font, Color::white());
    Canvas plain(300, 40), wrapped(300, 40);
    plain.draw([&] { fits.drawAt({0, 0}); });
    wrapped.draw([&] { fits.drawWrappedTruncating({0, 0, 200, line * 2}); });
    EXPECT_NEAR(plain.coverage(), wrapped.coverage(), 0.5);
}

TEST(Text, EmptyTextMeasuresNothingAndDrawsNothing) {
    AttributedText empty;
    EXPECT_EQ(empty.size(), (platform::Size{0, 0}));
    Canvas canvas(10, 10);
    canvas.draw([&] { empty.drawAt({0, 0}); });
    EXPECT_TRUE(canvas.ink(0).isEmpty());
}

}  // namespace
