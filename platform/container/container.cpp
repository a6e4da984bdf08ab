#include "platform/container/container.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/host.h"

namespace platform {

namespace {

// $XDG_DATA_HOME when it is absolute (the base directory rules ignore a relative one), else
// ~/.local/share; empty when there is no home to put it under.
std::filesystem::path dataHome() {
    if (const char* chosen = std::getenv("XDG_DATA_HOME"); chosen && chosen[0] == '/') return chosen;
    std::string home = homeFolder();
    if (home.empty()) return {};
    return std::filesystem::path(home) / ".local" / "share";
}

// Makes the missing folders of `folder` with 0700, as the base directory rules ask for folders
// they make on the user's behalf.
bool makeFolders(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    if (errno != ENOENT || !folder.has_relative_path()) return false;
    if (!makeFolders(folder.parent_path())) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::optional<std::filesystem::path> groupContainer(const std::string& group) {
    if (group.empty()) return std::nullopt;
    auto base = dataHome();
    if (base.empty() || !makeFolders(base)) return std::nullopt;
    auto folder = base / group;
    bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return std::nullopt;
    // What stands there must be a real folder of this user: the requests, the hand-over file and
    // the drive's registry go in, and nobody else may choose where they land.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    // The umask may have narrowed the mode of a folder made here.
    if (made && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

}  // namespace platform
