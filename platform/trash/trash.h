#pragma once
// The desktop's Trash (the freedesktop.org layout): a home trash in $XDG_DATA_HOME/Trash and,
// for files on other file systems, $topdir/.Trash-$uid, each with files/ and info/*.trashinfo
// so that file managers can show and restore what went there.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Moves the file, folder or symbolic link at `path` into the trash of its own file system and
// returns where it now lies. A name already taken in the trash gets a number, so earlier
// trashed items are kept. Throws std::system_error with the system's text when the move
// cannot be made; nothing is deleted or copied then, and no stray .trashinfo is left.
std::filesystem::path moveToTrash(const std::filesystem::path& path);

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash.
std::filesystem::path homeTrash();

// Empties the home trash and each mounted volume's .Trash-$uid (files/, info/ and the size
// cache) and returns how many items of their files/ folders stayed. Links are removed, never
// followed: a trash folder that is itself a link is left alone and a link inside goes while
// its target stays. Folders of ours without write permission are made writable first. Slow
// for a large trash: call it off the main thread.
size_t emptyTrash();
// The same for one trash folder.
size_t emptyTrashFolder(const std::filesystem::path& trash);
// Tests only: entries named so that `refuse` answers true stay, as if the system refused, and
// `mountPoints` (when given) stands for the system's mount table. Default-made: as the system is.
struct TrashEmptyingHooks {
    std::function<bool(const std::string& name)> refuse;
    std::optional<std::vector<std::filesystem::path>> mountPoints;
};
void setTrashEmptyingHooks(TrashEmptyingHooks hooks);

}  // namespace platform
