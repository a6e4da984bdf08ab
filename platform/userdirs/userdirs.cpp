/*
 * Finds one folder by reading user-dirs.dirs as plain text, line by line. A line counts when it
 * starts exactly with the key, holds a closed quoted value and names an absolute path or one under
 * $HOME. A line that fails is skipped and leaves an earlier match standing.
 */
#include "platform/userdirs/userdirs.h"

#include <cstdlib>
#include <fstream>

namespace platform {

std::optional<std::string> userDir(const std::string& kind, const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::ifstream input(file);
    const std::string key = "XDG_" + kind + "_DIR=";
    std::optional<std::string> found;
    for (std::string line; std::getline(input, line);) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // The value is one double-quoted text, with \" \\ \$ escapes and "$HOME" at its start.
        if (value.size() < 2 || value.front() != '"') continue;
        std::string text;
        bool closed = false;
        for (size_t i = 1; i < value.size(); ++i) {
            char c = value[i];
            if (c == '\\' && i + 1 < value.size()) {
                text += value[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                text += c;
            }
        }
        if (!closed) continue;
        // The slash test keeps "$HOMEX" from passing as $HOME; it then fails the absolute test
        // below.
        if (text.compare(0, 5, "$HOME") == 0 && (text.size() == 5 || text[5] == '/')) {
            text = home + text.substr(5);
        } else if (text.empty() || text[0] != '/') {
            continue;
        }
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        found = text;  // the last line for a kind holds
    }
    // Trailing slashes are gone by now, so "$HOME/" with the home /home/u has become /home/u and
    // counts as the home folder too.
    if (found && *found == home) return std::nullopt;
    return found;
}

}  // namespace platform
