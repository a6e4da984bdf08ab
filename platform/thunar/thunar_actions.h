#pragma once
// Thunar's custom actions ($XDG_CONFIG_HOME/Thunar/uca.xml): the file manager of XFCE offers the
// actions of this file in its context menu. Ours are the three entries of `menuEntries`, each
// known by its own unique id; the user's actions stay exactly as they are written. The file is
// read with a real XML reader and written whole and atomically; a file that does not read as
// Thunar's actions is left untouched.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The unique id of our action for `verb` ("halvora-cloud-up").
std::string thunarActionId(const std::string& verb);

// `document` with our actions for `program` in place of any earlier ones of ours, after the
// user's; none when it is not a Thunar actions file (malformed XML, another root).
std::optional<std::string> withThunarActions(const std::string& document, const std::filesystem::path& program);
// `document` without our actions; none as above.
std::optional<std::string> withoutThunarActions(const std::string& document);

// The user's actions file under `configHome`.
std::filesystem::path thunarActionsFile(const std::filesystem::path& configHome);

// Puts our actions into the file (a missing one starts from the desktop's own default, else
// empty), written only when its text changes. The failure in the system's words, or none.
std::optional<std::string> installThunarActions(const std::filesystem::path& program,
                                                const std::filesystem::path& configHome);
// Takes our actions out of the file, when it exists.
std::optional<std::string> removeThunarActions(const std::filesystem::path& configHome);
// Whether the file holds our actions for `program` as they are written.
bool thunarActionsInPlace(const std::filesystem::path& program, const std::filesystem::path& configHome);

}  // namespace platform
