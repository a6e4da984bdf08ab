#pragma once
// The user's standard folders as the desktop names them (the XDG user dirs): a Portuguese
// desktop may call the Desktop "Área de Trabalho".

#include <optional>
#include <string>

namespace platform {

// The folder the desktop records for `kind` ("DESKTOP", "DOCUMENTS", "PICTURES", "VIDEOS",
// ...) in $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), with "$HOME" replaced by
// `home`. None when the file does not say, or says the home folder itself (the desktop's way
// of turning a folder off).
std::optional<std::string> userDir(const std::string& kind, const std::string& home);

}  // namespace platform
