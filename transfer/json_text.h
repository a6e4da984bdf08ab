#pragma once
// Texts that go into the worker's JSON files ("status.json", "state.json").
//
// Linux file names are bytes and need not be UTF-8, but JSON strings must be. A name that
// is not valid UTF-8 is stored with each stray byte B (0x80..0xFF) written as the
// private-use character U+F700 + B. The mapping is deterministic and one-to-one for every
// name that does not itself hold characters U+F780..U+F7FF, so a part named by such bytes
// keeps one key in "state.json" from run to run and never shares it with another part,
// and the status file keeps being written whatever the source holds.

#include <string>
#include <string_view>

std::string jsonText(std::string_view bytes);
