/*
 * Walks a name from front to back, copying well-formed UTF-8 sequences whole and turning each
 * undecodable byte into one private-use character of three bytes. The way back searches for
 * exactly those three-byte patterns and copies the rest. Neither direction keeps state between
 * calls.
 */
#include "platform/fs/json_text.h"

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
size_t sequenceLength(std::string_view text) {
    // Reads as unsigned, since with a signed char the byte 0xC3 would be negative and pass for
    // ASCII below. `text` must not be empty: byte 0 is read before any length check.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length;
    char32_t minimum;
    char32_t code;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80 for two bytes; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string jsonText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t length = sequenceLength(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        // U+F700 + B, as three UTF-8 bytes.
        unsigned char stray = static_cast<unsigned char>(bytes.front());
        // A stray byte is at least 0x80, because lower ones are sequences of length 1. Byte 0xE9
        // gives 0xF7E9, written EF 9F A9.
        char32_t code = 0xF700 + stray;
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
        // Drops one byte, not the length its lead announced, so in E2 41 the "A" survives.
        bytes.remove_prefix(1);
    }
    return text;
}

std::string jsonTextBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // U+F780..U+F7FF in UTF-8: EF 9E 80..BF and EF 9F 80..BF.
        auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
        if (byte(i) == 0xEF && i + 2 < text.size() && (byte(i + 1) == 0x9E || byte(i + 1) == 0x9F) &&
            (byte(i + 2) & 0xC0) == 0x80) {
            char32_t code = ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);  // the low 12 bits of 0xF7xx
            // EF 9F A9 gives 0x7E9, whose low byte is the original 0xE9.
            bytes += static_cast<char>(code & 0xFF);
            i += 2;
            continue;
        }
        bytes += text[i];
    }
    return bytes;
}

}  // namespace platform
