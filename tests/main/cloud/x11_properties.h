#pragma once
// Reading a window's properties on the X display the test runs on. Xlib stays in its own
// file, away from Qt's names.

#include <optional>
#include <string>
#include <vector>

namespace cloudtest {

// The names of the atoms a window's ATOM list property holds; empty when it has none.
std::vector<std::string> windowAtoms(unsigned long window, const char* property);
// A window's CARDINAL property; none when it has none.
std::optional<unsigned long> windowCardinal(unsigned long window, const char* property);

}  // namespace cloudtest
