// Text as the user counts it: UTF-8 checked byte by byte, the first characters of a text by
// grapheme cluster, and trimming of Unicode white space.

#include "platform/fs/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool whole;   // valid and ending on a character boundary
    bool broken;  // no later byte can make it valid
};

const Utf8Case utf8Cases[] = {
    {"Empty", "", true, false},
    {"AsciiAndAccents", "ação ✓ 😀", true, false},
    {"EndsInsideTwoBytes", "a\xC3", false, false},
    {"EndsInsideFourBytes", "\xF0\x9F\x98", false, false},
    {"StrayContinuation", "a\x80", false, true},
    {"OverlongSlash", "\xC0\xAF", false, true},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false, true},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF", false, true},
    {"Surrogate", "\xED\xA0\x80", false, true},
    {"AboveTheLastCodePoint", "\xF4\x90\x80\x80", false, true},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", true, false},
    {"InvalidLeadByte", "\xFF", false, true},
    {"LeadWithoutContinuation",
     "\xC3"
     "a",
     false, true},
};

void PrintTo(const Utf8Case& row, std::ostream* out) {
    *out << row.name;
}

class Utf8Checks : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Checks, TellsWholeTextFromAPartAndFromBrokenBytes) {
    platform::Utf8Check check;
    check.add(GetParam().bytes);
    EXPECT_EQ(check.whole(), GetParam().whole);
    EXPECT_EQ(check.broken(), GetParam().broken);
    EXPECT_EQ(platform::isUTF8(GetParam().bytes), GetParam().whole);
    // Plain letters after a character's first bytes break it; what is broken stays broken.
    check.add("abc");
    EXPECT_EQ(check.broken(), !GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Checks, ::testing::ValuesIn(utf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirstGraphemes, NeverCutsACharacterTheUserSees) {
    const std::string decomposed = "e\xCC\x81";                                 // é as e + accent
    const std::string flag = "\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7";                // two regional indicators
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
    std::string text = decomposed + flag + family + "\r\n" + "ok";
    EXPECT_EQ(platform::firstGraphemes(text, 0), "");
    EXPECT_EQ(platform::firstGraphemes(text, 1), decomposed);
    EXPECT_EQ(platform::firstGraphemes(text, 2), decomposed + flag);
    EXPECT_EQ(platform::firstGraphemes(text, 3), decomposed + flag + family);
    EXPECT_EQ(platform::firstGraphemes(text, 4), decomposed + flag + family + "\r\n");
    EXPECT_EQ(platform::firstGraphemes(text, 6), text);
    EXPECT_EQ(platform::firstGraphemes(text, 100), text);
}

TEST(TrimWhiteSpace, TakesUnicodeSpacesAndLineBreaksAtBothEndsOnly) {
    EXPECT_EQ(platform::trimWhiteSpace(" \t\r\n\xC2\xA0\xE3\x80\x80\xE2\x80\xA8 a \xC2\xA0 b \n\xC2\x85"),
              "a \xC2\xA0 b");
    EXPECT_EQ(platform::trimWhiteSpace(" \n\t "), "");
    EXPECT_EQ(platform::trimWhiteSpace("\xE2\x80\x8B"
                                       "a"),
              "\xE2\x80\x8B"
              "a")
        << "a zero-width space is not a space";
}

}  // namespace
