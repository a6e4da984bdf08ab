#pragma once
// The folder an application group shares between the app and its extensions: requests, the
// online drive's hand-over file and the file-manager menu's state live there.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// $XDG_DATA_HOME/<group> (default ~/.local/share/<group>), created with mode 0700 when missing.
// None when the group is empty, the folder cannot be made, or what stands there is not a folder
// of this user's own (a link, another owner, a file).
std::optional<std::filesystem::path> groupContainer(const std::string& group);

}  // namespace platform
