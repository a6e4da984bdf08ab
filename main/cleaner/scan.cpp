#include "main/cleaner/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

double Scan::allocated(const std::string& path, std::optional<uid_t> owner) {
    struct stat top {};
    if (::lstat(path.c_str(), &top) != 0) return 0;
    if (!S_ISDIR(top.st_mode)) {
        if (owner && top.st_uid != *owner) return 0;
        return static_cast<double>(top.st_blocks) * 512;
    }
    double total = 0;
    // Folders still to read, as paths: one descriptor open at a time, however deep the tree.
    std::vector<std::string> folders{path};
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // The folder listed is the one that was examined: on this file system, not a link swapped in.
        if (::fstat(fd, &opened) != 0 || opened.st_dev != top.st_dev) {
            ::close(fd);
            continue;
        }
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            continue;
        }
        while (dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            struct stat item {};
            if (::fstatat(fd, name, &item, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (item.st_dev != top.st_dev) continue;
            if (S_ISDIR(item.st_mode)) {
                folders.push_back(folder + "/" + name);
            } else if (S_ISREG(item.st_mode) && (!owner || item.st_uid == *owner)) {
                total += static_cast<double>(item.st_blocks) * 512;
            }
        }
        ::closedir(listing);
    }
    return total;
}
