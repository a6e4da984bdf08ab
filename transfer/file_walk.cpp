/*
 * Walks a tree with a stack of pending folders instead of recursion, so only one directory is open
 * at a time, however deep the tree. Each folder is visited before its contents, and the folder
 * found last is entered first.
 */
#include "transfer/file_walk.h"

#include <sys/stat.h>

#include <vector>

namespace {

unsigned char typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISLNK(mode)) return DT_LNK;
    if (S_ISFIFO(mode)) return DT_FIFO;
    if (S_ISSOCK(mode)) return DT_SOCK;
    if (S_ISCHR(mode)) return DT_CHR;
    if (S_ISBLK(mode)) return DT_BLK;
    return DT_UNKNOWN;
}

}  // namespace

void walkFolder(const std::string& root, bool recursive,
                const std::function<void(const std::string&, unsigned char)>& visit) {
    // The empty text stands for the root, which keeps reported paths free of a leading slash.
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        std::string full = folder.empty() ? root : root + "/" + folder;
        DIR* listing = ::opendir(full.c_str());
        if (!listing) continue;
        while (dirent* entry = ::readdir(listing)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string relative = folder.empty() ? name : folder + "/" + name;
            unsigned char type = entry->d_type;
            // Some file systems do not fill in the type. lstat keeps a link to a folder a link, so
            // it is not entered; if it fails, the entry is still visited as DT_UNKNOWN.
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::lstat((root + "/" + relative).c_str(), &info) == 0) type = typeOfMode(info.st_mode);
            }
            visit(relative, type);
            if (recursive && type == DT_DIR) pending.push_back(relative);
        }
        ::closedir(listing);
    }
}
