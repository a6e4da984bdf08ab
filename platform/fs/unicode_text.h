#pragma once
// Text as the user sees it: whether bytes are UTF-8, how far a growing buffer forms whole
// characters, the first characters of a text by grapheme cluster (what a reader counts as one
// character: "é" written as e + combining accent, a flag, a family emoji), and trimming of
// Unicode white space and line breaks.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Checks UTF-8 one byte at a time, so a buffer that grows needs no second look at what it holds
// already. Strict: overlong forms, surrogates and code points above U+10FFFF are invalid.
class Utf8Check {
public:
    void add(unsigned char byte);
    void add(std::string_view bytes) {
        for (char byte : bytes) add(static_cast<unsigned char>(byte));
    }
    // Everything added so far is valid UTF-8 and ends on a character boundary.
    bool whole() const { return !broken_ && pending_ == 0; }
    // An invalid sequence was seen: no later byte makes the text valid again.
    bool broken() const { return broken_; }

private:
    bool broken_ = false;
    int pending_ = 0;                         // continuation bytes the current character still needs
    unsigned char low_ = 0x80, high_ = 0xBF;  // the range of the next continuation byte
};

bool isUTF8(std::string_view bytes);

// The first `count` grapheme clusters of UTF-8 `text` (all of it when it has fewer), never cut
// inside one.
std::string firstGraphemes(std::string_view text, size_t count);

// `text` without white space and line breaks (Unicode's space separators, U+0009 to U+000D,
// U+0085, U+2028 and U+2029) at either end.
std::string trimWhiteSpace(std::string_view text);

}  // namespace platform
