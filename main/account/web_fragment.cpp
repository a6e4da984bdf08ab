/*
 * Decodes the text one code point at a time and decides by Unicode category, so a multi-byte
 * character is copied whole or escaped whole, never split.
 */
#include "main/account/web_fragment.h"

#include <utf8proc.h>

std::string webFragment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view kept = "-_.!~*'()";
    std::string encoded;
    encoded.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &code);
        // A bad sequence discards what was already encoded; the result then equals that of empty
        // input.
        if (length <= 0 || code < 0) return "";
        bool keep = false;
        switch (utf8proc_category(code)) {
            case UTF8PROC_CATEGORY_LU:
            case UTF8PROC_CATEGORY_LL:
            case UTF8PROC_CATEGORY_LT:
            case UTF8PROC_CATEGORY_LM:
            case UTF8PROC_CATEGORY_LO:
            case UTF8PROC_CATEGORY_MN:
            case UTF8PROC_CATEGORY_MC:
            case UTF8PROC_CATEGORY_ME:
            case UTF8PROC_CATEGORY_ND:
            case UTF8PROC_CATEGORY_NL:
            case UTF8PROC_CATEGORY_NO:
                keep = true;
                break;
            default:
                // The range test must precede the narrowing cast: U+2021 would shrink to 0x21 and
                // pass as "!".
                keep = code < 0x80 && kept.find(static_cast<char>(code)) != std::string_view::npos;
        }
        if (keep) {
            encoded.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(length)));
        } else {
            for (utf8proc_ssize_t i = at; i < at + length; ++i) {
                encoded += '%';
                // The bytes are unsigned, so both indexes stay within 0 to 15: "€" (E2 82 AC)
                // gives "%E2%82%AC".
                encoded += hex[bytes[i] >> 4];
                encoded += hex[bytes[i] & 0xF];
            }
        }
        at += length;
    }
    return encoded;
}
