/*
 * Waits on the kernel's mount table and reports new external volumes. The constructor takes a
 * first snapshot and then starts a thread; run() sleeps in poll until the table or the eventfd
 * wakes it, reads the whole table, compares it with the snapshot and passes new mount points to
 * deliver_. While the thread runs, only it uses diff_ and reads table_, so they need no lock. The
 * destructor writes to the eventfd, joins the thread and closes the eventfd last.
 */
#include "platform/volumes/mount_monitor.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.h"

namespace platform {

MountInfoFile::MountInfoFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct statfs system {};
    // A descriptor that is not on procfs is dropped; fd_ at -1 makes changed() answer true and
    // read() open the path afresh.
    if (fd_ >= 0 && (::fstatfs(fd_, &system) != 0 || system.f_type != PROC_SUPER_MAGIC)) {
        ::close(fd_);
        fd_ = -1;
    }
}

MountInfoFile::~MountInfoFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool MountInfoFile::changed() {
    if (fd_ < 0) return true;
    pollfd table{fd_, POLLPRI, 0};
    int ready = ::poll(&table, 1, 0);
    // A poll that failed tells nothing: reading again costs less than missing a change.
    return ready != 0 && (ready < 0 || (table.revents & (POLLPRI | POLLERR)));
}

std::string MountInfoFile::read() {
    if (fd_ < 0) return readFile(path_).value_or("");
    std::string text;
    char buffer[16384];
    // The descriptor stays open between reads, so each one has to go back to the start or it would
    // find only the end.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return text;
    for (;;) {
        ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

std::vector<std::string> VolumeDiff::update(std::string_view mountinfo) {
    std::set<std::pair<uint64_t, std::string>> now;
    std::vector<std::string> added;
    for (auto& mount : externalVolumeMounts(mountinfo, user_)) {
        auto key = std::make_pair(mount.mountId, mount.mountPoint);
        if (known_ && !known_->count(key)) added.push_back(mount.mountPoint);
        now.insert(std::move(key));
    }
    // Replacing the set, not adding to it, forgets unmounted volumes, so one that comes back after
    // a look without it is new again.
    known_ = std::move(now);
    return added;
}

MountMonitor::MountMonitor(std::function<void(const std::string& volume)> onMount, Deliver deliver,
                           std::string mountinfo, std::string user)
    : table_(std::move(mountinfo)), diff_(std::move(user)), onMount_(std::move(onMount)), deliver_(std::move(deliver)) {
    if (table_.changeDescriptor() < 0) return;
    // The volumes of the start are known before the constructor returns, so a mount made right
    // after it is reported.
    diff_.update(table_.read());
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return;
    thread_ = std::thread([this] { run(); });
}

MountMonitor::~MountMonitor() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
}

void MountMonitor::run() {
    for (;;) {
        pollfd waits[2] = {{table_.changeDescriptor(), POLLPRI, 0}, {wake_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[1].revents) return;
        // A bad descriptor makes poll return at once each time, so going on would spin.
        if (waits[0].revents & POLLNVAL) return;
        if (!(waits[0].revents & (POLLPRI | POLLERR))) continue;
        for (const auto& volume : diff_.update(table_.read())) {
            // The callback travels by value: a delivery may run after the monitor is gone.
            deliver_([onMount = onMount_, volume] { onMount(volume); });
        }
    }
}

}  // namespace platform
