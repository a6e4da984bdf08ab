#pragma once
// File names inside JSON texts ("status.json", "state.json" of the copy worker).
//
// Linux file names are bytes and need not be UTF-8, but JSON strings must be. A name that
// is not valid UTF-8 is stored with each stray byte B (0x80..0xFF) written as the
// private-use character U+F700 + B. The mapping is deterministic and one-to-one for every
// name that does not itself hold characters U+F780..U+F7FF, so a part named by such bytes
// keeps one key in "state.json" from run to run and never shares it with another part,
// and the status file keeps being written whatever the source holds. Readers that use such
// a text as a path map it back with `jsonTextBytes`.

#include <string>
#include <string_view>

namespace platform {

std::string jsonText(std::string_view bytes);

// The bytes of a name written by `jsonText`: every U+F780..U+F7FF becomes the byte it stands
// for, everything else stays as it is.
std::string jsonTextBytes(std::string_view text);

}  // namespace platform
