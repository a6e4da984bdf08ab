// File names in JSON texts and back: what the worker writes into its status, the app maps back
// before it uses the text as a path.

#include "platform/fs/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonText, NamesComeBackByteForByte) {
    const std::string names[] = {
        "plain",
        "acentuação/pasta",
        "\xff",
        "a\xe9z",              // Latin-1 é
        "\xc3",                // a cut sequence
        "\xed\xa0\x80",        // an encoded surrogate
        "\xc0\xaf",            // an overlong slash
        "😀 \x80\xbf\xc0\xfe",  // the ends of the stray range
        "",
    };
    for (const auto& name : names) {
        EXPECT_EQ(platform::jsonTextBytes(platform::jsonText(name)), name) << platform::jsonText(name);
    }
}

TEST(JsonText, OnlyThePrivateUseRangeOfStrayBytesIsMappedBack) {
    struct Case {
        std::string text, bytes;
    };
    const Case cases[] = {
        {"\xef\x9e\x80", "\x80"},          // U+F780
        {"\xef\x9f\xbf", "\xff"},          // U+F7FF
        {"\xef\x9d\xbf", "\xef\x9d\xbf"},  // U+F77F, just below
        {"\xef\xa0\x80", "\xef\xa0\x80"},  // U+F800, just above
        {"\xef\x9e", "\xef\x9e"},          // cut short
        {"ação", "ação"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::jsonTextBytes(c.text), c.bytes) << c.text;
}

}  // namespace
