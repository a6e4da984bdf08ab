// Emptying the trashes that moveToTrash fills. Everything is walked by descriptor and removed
// with unlinkat, so a link planted anywhere in a trash is itself removed and never followed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/trash/trash.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex hooksLock;
TrashEmptyingHooks hooks;

bool refused(const std::string& name) {
    std::lock_guard lock(hooksLock);
    return hooks.refuse && hooks.refuse(name);
}

int openFolderAt(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Read, write and search permission on a folder of ours that lacks them (trashed module caches
// are often read-only), so that its contents can go. The folder is reached without following
// a link.
void makeWritable(int at, const char* name) {
    int folder = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    struct stat status {};
    if (::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & S_IRWXU) != S_IRWXU) {
        std::string self = "/proc/self/fd/" + std::to_string(folder);
        ::chmod(self.c_str(), (status.st_mode & 07777) | S_IRWXU);
    }
    ::close(folder);
}

size_t removeContents(int folder);

// Removes the entry `name` of the open folder `at`, a folder with all it holds; false when it
// stayed.
bool removeEntry(int at, const std::string& name) {
    if (refused(name)) return false;
    struct stat status {};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT;
    makeWritable(at, name.c_str());
    int sub = openFolderAt(at, name.c_str());
    if (sub < 0) return false;
    size_t stayed = removeContents(sub);
    ::close(sub);
    return stayed == 0 && ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes everything inside the open folder; how many of its entries stayed.
size_t removeContents(int folder) {
    int listing = ::dup(folder);
    if (listing < 0) return 1;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 1;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    size_t stayed = 0;
    for (const auto& name : names)
        if (!removeEntry(folder, name)) ++stayed;
    return stayed;
}

// The mount points of this system, from the kernel's table (octal escapes undone).
std::vector<fs::path> mountPoints() {
    {
        std::lock_guard lock(hooksLock);
        if (hooks.mountPoints) return *hooks.mountPoints;
    }
    std::vector<fs::path> points;
    std::ifstream table("/proc/self/mounts");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string device, point;
        if (!(fields >> device >> point)) continue;
        std::string plain;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                plain += point[i];
            }
        }
        points.emplace_back(plain);
    }
    return points;
}

}  // namespace

void setTrashEmptyingHooks(TrashEmptyingHooks replacement) {
    std::lock_guard lock(hooksLock);
    hooks = std::move(replacement);
}

size_t emptyTrashFolder(const fs::path& trash) {
    // A trash that is itself a link is not ours to empty.
    int folder = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return 0;
    size_t stayed = 0;
    for (const char* part : {"files", "info"}) {
        makeWritable(folder, part);
        int sub = openFolderAt(folder, part);
        if (sub < 0) continue;
        size_t left = removeContents(sub);
        if (std::string(part) == "files") stayed += left;
        ::close(sub);
    }
    ::unlinkat(folder, "directorysizes", 0);
    ::close(folder);
    return stayed;
}

size_t emptyTrash() {
    size_t stayed = emptyTrashFolder(homeTrash());
    std::string own = ".Trash-" + std::to_string(::getuid());
    std::set<fs::path> seen{homeTrash()};
    for (const auto& point : mountPoints()) {
        fs::path trash = point / own;
        if (seen.insert(trash).second) stayed += emptyTrashFolder(trash);
    }
    return stayed;
}

}  // namespace platform
