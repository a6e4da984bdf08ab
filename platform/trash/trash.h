#pragma once
// The desktop's Trash (the freedesktop.org layout): a home trash in $XDG_DATA_HOME/Trash and,
// for files on other file systems, $topdir/.Trash-$uid, each with files/ and info/*.trashinfo
// so that file managers can show and restore what went there.

#include <filesystem>

namespace platform {

// Moves the file, folder or symbolic link at `path` into the trash of its own file system and
// returns where it now lies. A name already taken in the trash gets a number, so earlier
// trashed items are kept. Throws std::system_error with the system's text when the move
// cannot be made; nothing is deleted or copied then, and no stray .trashinfo is left.
std::filesystem::path moveToTrash(const std::filesystem::path& path);

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash.
std::filesystem::path homeTrash();

}  // namespace platform
