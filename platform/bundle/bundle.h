#pragma once
// The application's install folder and what the updater does to it. The install is one
// relocatable folder ("HalvoraCloud.app") holding Contents/Info.plist and every program in
// Contents/bin; an update arrives as a zip of such a folder, is unpacked without letting any
// entry reach outside its folder, and takes the old folder's place in one rename.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// The bundle whose Contents/bin holds `program`, when that bundle holds Contents/Info.plist.
std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& program);
// The bundle of the program this process runs (/proc/self/exe).
std::optional<std::filesystem::path> runningBundle();

// The text values of the top-level dictionary of an XML property list (other values are left
// out); none when the file cannot be read or is no property list with a dictionary.
std::optional<std::map<std::string, std::string>> readPropertyList(const std::filesystem::path& file);
// The same, from the text of the list.
std::optional<std::map<std::string, std::string>> parsePropertyList(const std::string& text);
// An XML property list whose dictionary holds these text values.
std::string propertyListText(const std::map<std::string, std::string>& values);

// Why an archive was not unpacked: unreadable, not a zip, or an entry that would land outside
// the folder (an absolute path, "..", a path through a link, a link pointing out, a hard link
// or a special file).
struct UnpackRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Unpacks the zip at `archive` into the existing folder `into`. Modes are kept less the umask
// and without set-id bits; owners, extended attributes and flags are not restored. Throws
// UnpackRefused; what was unpacked before a refusal stays in `into` for the caller to remove.
void unpackZip(const std::filesystem::path& archive, const std::filesystem::path& into);

// Puts the folder `replacement` in the place of `target` and removes the old one. The new
// folder is first moved (copied across file systems) into a hidden staging folder beside the
// target, then exchanged with it in one renameat2(RENAME_EXCHANGE) (two renames where the file
// system cannot exchange, the old one put back when the second fails). Throws
// std::system_error; after a failure the target is as it was and no staging folder is left.
void replaceFolder(const std::filesystem::path& target, const std::filesystem::path& replacement);

}  // namespace platform
