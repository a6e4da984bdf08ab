/*
 * Finds the drive behind a path and the place where a share can be reached, from the volume parent
 * folders, the kernel's mount table and the links named by UUID. volumeFolder works on text alone,
 * existsNow checks its answer against the mounted volumes, and volume and place build on both.
 * Nothing is cached, so two calls in a row can see different mounts.
 */
#include "main/node/drive_places.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/fs/fs.h"
#include "platform/volumes/volumes.h"

namespace node {

DrivePlaces DrivePlaces::system() {
    return DrivePlaces{platform::volumeParents(platform::currentUserName()), "/proc/self/mountinfo",
                       "/dev/disk/by-uuid"};
}

std::optional<std::string> DrivePlaces::volumeFolder(const std::string& path) const {
    for (const std::string& root : roots) {
        if (!path.starts_with(root + "/")) continue;
        std::string rest = path.substr(root.size() + 1);
        std::string name = rest.substr(0, rest.find('/'));
        // With the root /media/u, the path /media/u/X/a gives /media/u/X, while /media/u/ alone or
        // a dot-name gives none.
        if (name.empty() || name.front() == '.') return std::nullopt;
        return root + "/" + name;
    }
    return std::nullopt;
}

std::vector<std::string> DrivePlaces::volumes() const {
    std::vector<std::string> points;
    for (auto& mount : platform::externalVolumeMounts(platform::readFile(mountTable).value_or(""), roots))
        points.push_back(std::move(mount.mountPoint));
    return points;
}

bool DrivePlaces::existsNow(const std::string& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    auto folder = volumeFolder(path);
    // Outside the roots no mount is required; that something is there is enough.
    if (!folder) return true;
    auto mounted = volumes();
    return std::find(mounted.begin(), mounted.end(), *folder) != mounted.end();
}

std::optional<std::string> DrivePlaces::volume(const std::string& path) const {
    if (!volumeFolder(path) || !existsNow(path)) return std::nullopt;
    struct stat item {};
    if (::stat(path.c_str(), &item) != 0) return std::nullopt;
    DIR* links = ::opendir(byUuid.c_str());
    if (!links) return std::nullopt;
    std::optional<std::string> uuid;
    while (dirent* entry = ::readdir(links)) {
        if (entry->d_name[0] == '.') continue;
        struct stat device {};
        // Flag 0 follows the link to the block device. The device's own number, st_rdev, must
        // equal st_dev, the device on which the item's file system lies.
        if (::fstatat(::dirfd(links), entry->d_name, &device, 0) == 0 && S_ISBLK(device.st_mode) &&
            device.st_rdev == item.st_dev) {
            uuid = entry->d_name;
            break;
        }
    }
    ::closedir(links);
    return uuid;
}

std::string DrivePlaces::kind(const std::string& path) const {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return volumeFolder(trimmed) == trimmed ? "hd" : "pasta";
}

std::optional<std::string> DrivePlaces::place(const HDNode::Share& share) const {
    if (!share.vol) return existsNow(share.path) ? std::optional(share.path) : std::nullopt;
    // Compares UUIDs, not just paths: another drive may now be mounted under the saved name, and
    // then the search below looks for the right one.
    if (volume(share.path) == share.vol) return share.path;
    auto folder = volumeFolder(share.path);
    if (!folder) return std::nullopt;
    std::string relative = share.path.substr(folder->size());
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    for (const std::string& mounted : volumes()) {
        if (volume(mounted) != share.vol) continue;
        std::string candidate = relative.empty() ? mounted : mounted + "/" + relative;
        // The first volume with the UUID decides, even when the folder is missing on it. A share
        // /media/u/X/a whose drive is now /media/u/X 1 becomes /media/u/X 1/a.
        return existsNow(candidate) ? std::optional(candidate) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace node
