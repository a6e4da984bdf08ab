#include "transfer/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>

#include "platform/fs/fs.h"
#include "platform/volumes/volumes.h"

namespace {

bool pseudoFileSystem(const std::string& type) {
    static const std::set<std::string> pseudo = {"tmpfs", "proc", "sysfs", "devtmpfs", "overlay", "ramfs", "devpts"};
    return pseudo.count(type) > 0;
}

}  // namespace

MountTable::MountTable(std::string path) : path_(std::move(path)) {
    if (path_.rfind("/proc/", 0) == 0) watch_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
}

MountTable::~MountTable() {
    if (watch_ >= 0) ::close(watch_);
}

std::set<std::string> MountTable::volumeRoots(const std::string& mountinfo) {
    // A later mount on the same folder hides the earlier one: the last line decides.
    std::map<std::string, bool> drive;
    for (const auto& mount : platform::parseMountInfo(mountinfo)) {
        drive[mount.mountPoint] = mount.source.rfind("/dev/", 0) == 0 && !pseudoFileSystem(mount.type);
    }
    std::set<std::string> roots;
    for (const auto& [folder, isDrive] : drive) {
        if (isDrive) roots.insert(folder);
    }
    return roots;
}

void MountTable::refreshLocked() {
    if (watch_ >= 0) {
        if (loaded_) {
            pollfd changed{watch_, POLLPRI, 0};
            if (::poll(&changed, 1, 0) <= 0 || !(changed.revents & (POLLPRI | POLLERR))) return;
        }
        // Reading the table from the start also re-arms the change notice.
        std::string text;
        char buffer[16384];
        ::lseek(watch_, 0, SEEK_SET);
        for (ssize_t count; (count = ::read(watch_, buffer, sizeof buffer)) > 0;) text.append(buffer, count);
        roots_ = volumeRoots(text);
        loaded_ = true;
        return;
    }
    roots_ = volumeRoots(platform::readFile(path_).value_or(""));
}

bool MountTable::isVolumeRoot(const std::string& folder) {
    return roots().count(folder) > 0;
}

std::set<std::string> MountTable::roots() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return roots_;
}
