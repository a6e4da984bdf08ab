#pragma once
// The status menu's rows as tests compare them: separators as "—", and the statistics line,
// whose numbers change with the machine, by its form alone.

#include <string>

namespace apptest {

inline std::string menuTitle(bool separator, const std::string& title) {
    if (separator) return "—";
    bool stats = title.rfind("CPU ", 0) == 0 && title.find(" GB livres") != std::string::npos;
    return stats ? "<estatísticas>" : title;
}

}  // namespace apptest
