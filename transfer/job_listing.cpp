// Which files make up the source tree, how it is cut into parts, and where each file goes.
#include <sys/stat.h>

#include <algorithm>

#include "platform/fs/fs.h"
#include "transfer/file_walk.h"
#include "transfer/job.h"

// Maps source paths to record keys and destination paths, and cuts the source tree into parts.
// buildParts names the units of work, and listFiles gives the files of one unit or of the whole
// tree. rel and dstOf strip a.src by its length alone, so both need a path that begins with it.
std::string nfc(const std::string& text) { return platform::nfc(text); }

bool isDir(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    walkFolder(folder, false, [&](const std::string& name, unsigned char) { names.push_back(name); });
    sortText(names);
    return names;
}

}  // namespace

std::string Job::rel(const std::string& path) const {
    // The NFC form makes one key of both spellings of an accented name. With a.src "/s", "/s/x/y"
    // gives "x/y", and the root itself gives an empty key.
    return path.size() > a.src.size() ? nfc(path.substr(a.src.size() + 1)) : std::string();
}

std::string Job::dstOf(const std::string& path) const {
    // Unlike rel, this keeps the name's bytes as the source has them.
    return a.dst + "/" + (path.size() > a.src.size() ? path.substr(a.src.size() + 1) : std::string());
}

std::vector<std::string> Job::listFiles(const std::string& dir, bool recursive) const {
    std::vector<std::string> files;
    if (recursive) {
        walkFolder(dir, true, [&](const std::string& entry, unsigned char type) {
            if (SKIP.count(lastComponent(entry))) return;
            std::string full = dir + "/" + entry;
            if (type == DT_REG) {
                files.push_back(std::move(full));
            } else if (!isDir(full) && type != DT_LNK) {
                // Pipes, sockets, devices and entries of unknown type are taken in.
                files.push_back(std::move(full));
            }
        });
        sortText(files);
        return files;
    }
    for (const auto& name : namesIn(dir)) {
        if (SKIP.count(name)) continue;
        std::string full = dir + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a link to a file is left out here, as are folders.
        if (::lstat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(std::move(full));
    }
    return files;
}

std::vector<Part> Job::buildParts() const {
    std::vector<Part> parts{{"(arquivos soltos na raiz)", a.src, false}};
    for (const auto& top : namesIn(a.src)) {
        std::string topPath = a.src + "/" + top;
        struct stat info {};
        // isDir follows links, so the lstat is what keeps a linked top folder from becoming parts.
        if (!isDir(topPath) || (::lstat(topPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode))) continue;
        parts.push_back({top + "/(arquivos soltos)", topPath, false});
        for (const auto& sub : namesIn(topPath)) {
            if (isDir(topPath + "/" + sub)) parts.push_back({top + "/" + sub, topPath + "/" + sub, true});
        }
    }
    return parts;
}
