#include "platform/fs/unicode_text.h"

#include <utf8proc.h>

namespace platform {

void Utf8Check::add(unsigned char byte) {
    if (broken_) return;
    if (pending_ > 0) {
        if (byte < low_ || byte > high_) {
            broken_ = true;
            return;
        }
        low_ = 0x80;
        high_ = 0xBF;
        --pending_;
        return;
    }
    if (byte < 0x80) return;
    // The lead byte says how many bytes follow, and which second bytes keep the form shortest
    // and the code point in range.
    if (byte >= 0xC2 && byte <= 0xDF) {
        pending_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        pending_ = 2;
        if (byte == 0xE0) low_ = 0xA0;   // overlong below U+0800
        if (byte == 0xED) high_ = 0x9F;  // surrogates U+D800...U+DFFF
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        pending_ = 3;
        if (byte == 0xF0) low_ = 0x90;   // overlong below U+10000
        if (byte == 0xF4) high_ = 0x8F;  // above U+10FFFF
    } else {
        broken_ = true;
    }
}

bool isUTF8(std::string_view bytes) {
    Utf8Check check;
    check.add(bytes);
    return check.whole();
}

namespace {

// The code point at `at` and its length in bytes; a stray byte counts as one code point of its own.
std::pair<utf8proc_int32_t, size_t> codePointAt(std::string_view text, size_t at) {
    utf8proc_int32_t code = 0;
    auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                 static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    if (used <= 0) return {-1, 1};
    return {code, static_cast<size_t>(used)};
}

bool isWhiteSpace(utf8proc_int32_t code) {
    if ((code >= 0x09 && code <= 0x0D) || code == 0x85) return true;
    auto category = utf8proc_category(code);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string firstGraphemes(std::string_view text, size_t count) {
    if (count == 0) return "";
    size_t clusters = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    for (size_t at = 0; at < text.size();) {
        auto [code, length] = codePointAt(text, at);
        bool starts = previous < 0 || code < 0 || utf8proc_grapheme_break_stateful(previous, code, &state);
        if (starts && ++clusters > count) return std::string(text.substr(0, at));
        previous = code < 0 ? -1 : code;
        if (code < 0) state = 0;
        at += length;
    }
    return std::string(text);
}

std::string trimWhiteSpace(std::string_view text) {
    size_t first = 0;
    while (first < text.size()) {
        auto [code, length] = codePointAt(text, first);
        if (code < 0 || !isWhiteSpace(code)) break;
        first += length;
    }
    // From the front again, remembering where the last character that is not white space ends.
    size_t end = first;
    for (size_t at = first; at < text.size();) {
        auto [code, length] = codePointAt(text, at);
        at += length;
        if (code < 0 || !isWhiteSpace(code)) end = at;
    }
    return std::string(text.substr(first, end - first));
}

}  // namespace platform
