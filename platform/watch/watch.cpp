#include "platform/watch/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <unordered_set>
#include <utility>

namespace platform {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWatchFlags = kEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isRealFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The changes of one batch: each path once, in the order first seen.
class Pending {
public:
    void add(const std::string& path) {
        if (seen_.insert(path).second) paths_.push_back(path);
    }
    bool empty() const { return paths_.empty(); }
    std::vector<std::string> take() {
        seen_.clear();
        return std::exchange(paths_, {});
    }

private:
    std::vector<std::string> paths_;
    std::unordered_set<std::string> seen_;
};

// The watch descriptors of one tree and the folder each one stands for.
class Tree {
public:
    explicit Tree(int inotify) : inotify_(inotify) {}

    // Watches `folder` and every real folder under it (symbolic links are not followed).
    // With `report`, what is already inside is reported too: a folder that just appeared may
    // have been filled before its watch existed.
    bool add(const std::string& folder, Pending* report) {
        int wd = ::inotify_add_watch(inotify_, folder.c_str(), kWatchFlags);
        if (wd < 0) return false;
        folders_[wd] = folder;
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, std::filesystem::directory_options::skip_permission_denied,
                                                    error);
        if (error) return true;
        for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error) break;
            std::string child = it->path().string();
            if (report) report->add(child);
            if (isRealFolder(child)) add(child, report);
        }
        return true;
    }

    // Stops watching `folder` and everything under it (it was moved away).
    void remove(const std::string& folder) {
        const std::string under = folder + "/";
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (it->second == folder || it->second.compare(0, under.size(), under) == 0) {
                ::inotify_rm_watch(inotify_, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void forget(int wd) { folders_.erase(wd); }

    const std::string* folder(int wd) const {
        auto it = folders_.find(wd);
        return it == folders_.end() ? nullptr : &it->second;
    }

private:
    int inotify_;
    std::map<int, std::string> folders_;
};

}  // namespace

struct Watcher::Shared {
    std::atomic<bool> alive{true};
};

Watcher::Watcher(const std::string& root, double latency, Batch onBatch, Deliver deliver)
    : root_(root),
      latency_(latency),
      onBatch_(std::move(onBatch)),
      deliver_(std::move(deliver)),
      shared_(std::make_shared<Shared>()) {
    if (!isRealFolder(root_)) return;
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0) return;
    // The root's own watch is taken here, so changes made right after the constructor
    // returns are seen; the subfolders follow on the thread.
    if (::inotify_add_watch(inotify_, root_.c_str(), kWatchFlags) < 0) return;
    watching_ = true;
    thread_ = std::thread([this] { loop(); });
}

Watcher::~Watcher() {
    shared_->alive = false;
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
}

void Watcher::loop() {
    using Steady = std::chrono::steady_clock;
    Tree tree(inotify_);
    Pending pending;
    tree.add(root_, nullptr);
    // When the batch being gathered is handed over; none while nothing is pending.
    bool gathering = false;
    Steady::time_point deadline{};
    alignas(inotify_event) char buffer[64 * 1024];

    auto hand = [&] {
        auto paths = pending.take();
        gathering = false;
        auto work = [shared = shared_, onBatch = onBatch_, paths = std::move(paths)]() mutable {
            if (shared->alive && onBatch) onBatch(std::move(paths));
        };
        if (deliver_) {
            deliver_(std::move(work));
        } else {
            work();
        }
    };

    while (shared_->alive) {
        int timeout = -1;
        if (gathering) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
            timeout = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (!shared_->alive) break;
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            for (;;) {
                ssize_t length = ::read(inotify_, buffer, sizeof buffer);
                if (length <= 0) break;
                for (char* at = buffer; at < buffer + length;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    at += sizeof(inotify_event) + event->len;
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Events were lost: the whole tree may have changed, and folders made
                        // meanwhile may lack a watch.
                        pending.add(root_);
                        tree.add(root_, nullptr);
                        continue;
                    }
                    if (event->mask & IN_IGNORED) {
                        tree.forget(event->wd);
                        continue;
                    }
                    const std::string* folder = tree.folder(event->wd);
                    if (!folder) continue;
                    std::string path = event->len > 0 ? *folder + "/" + event->name : *folder;
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                        // The parent's event names the folder; only the root has no parent here.
                        if (path == root_) pending.add(root_);
                        continue;
                    }
                    pending.add(path);
                    if (event->mask & IN_ISDIR) {
                        if (event->mask & IN_MOVED_FROM) tree.remove(path);
                        if (event->mask & (IN_CREATE | IN_MOVED_TO)) tree.add(path, &pending);
                    }
                }
            }
            if (!pending.empty() && !gathering) {
                gathering = true;
                deadline = Steady::now() +
                           std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(latency_));
            }
        }
        if (gathering && Steady::now() >= deadline) hand();
    }
}

}  // namespace platform
