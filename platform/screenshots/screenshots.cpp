#include "platform/screenshots/screenshots.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "platform/userdirs/userdirs.h"
#include "platform/watch/watch.h"

namespace platform {

namespace fs = std::filesystem;

std::string catalogueText(const char* domain, const char* text) {
    return ::dgettext(domain, text);
}

std::string screenshotFolder(const std::string& home, const Translate& translate) {
    std::string pictures = userDir("PICTURES", home).value_or(home + "/Pictures");
    std::string name = translate ? translate("gnome-shell", "Screenshots") : "Screenshots";
    // Anything but one plain name would put the folder elsewhere, or make it the Pictures
    // folder itself, whose every new file would then be taken away.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) name = "Screenshots";
    return pictures + "/" + name;
}

namespace {

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isUnder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool hiddenComponent(const std::string& relative) {
    size_t start = 0;
    while (start < relative.size()) {
        if (relative[start] == '.') return true;
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies all of `in` to `out` a slice at a time, so that stopping the mover ends a long copy
// soon: 0, else the errno value, or -1 when stopped.
int copyAll(int in, int out, const std::atomic<bool>& stop) {
    constexpr int64_t slice = 1 << 20;
    for (int64_t copied = slice; copied == slice;) {
        if (stop) return -1;
        if (int error = copyBytes(in, out, slice, copied)) return error;
    }
    return 0;
}

// Where a move across file systems came out: moved, failed (`error`), or left for later
// (stopped, or the file changed while it was copied), which is no failure.
struct Outcome {
    bool later = false;
    std::error_code error;
};

// A copy into the target's file system that appears there whole or not at all, never over a
// taken name; the source goes only once the copy is on disk and still is what the source holds.
Outcome copyAcross(const std::string& from, const std::string& to, const std::atomic<bool>& stop) {
    struct stat before {};
    if (::lstat(to.c_str(), &before) == 0) return {false, std::make_error_code(std::errc::file_exists)};
    // Not blocking: a fifo put in the file's place meanwhile must not hold the mover up.
    Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) return {false, lastError()};
    if (::fstat(in.fd, &before) != 0) return {false, lastError()};
    if (!S_ISREG(before.st_mode)) return {true, {}};  // no longer a file: nothing to take
    fs::path target(to);
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + "." + uuidText().substr(0, 8) + ".tmp")).string();
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.fd < 0) return {false, lastError()};
    auto abandon = [&](Outcome outcome) {
        ::unlink(temporary.c_str());
        return outcome;
    };
    if (int error = copyAll(in.fd, out.fd, stop)) {
        if (error < 0) return abandon({true, {}});
        return abandon({false, {error, std::generic_category()}});
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::fchmod(out.fd, before.st_mode & 0777) != 0 || ::futimens(out.fd, times) != 0 || ::fsync(out.fd) != 0)
        return abandon({false, lastError()});
    struct stat after {};
    if (::lstat(from.c_str(), &after) != 0 || !sameVersion(before, after)) return abandon({true, {}});
    if (auto error = moveNoReplace(temporary, to)) return abandon({false, error});
    {
        Descriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd >= 0) ::fsync(folder.fd);
    }
    if (::unlink(from.c_str()) != 0) return {false, lastError()};
    return {};
}

}  // namespace

struct ScreenshotMover::Core {
    std::string source, target;
    Report report;
    Deliver deliver;
    double latency = 0.5;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<std::string>> queue;  // batches the watcher handed over
    std::atomic<bool> stop{false};
    std::atomic<bool> watching{false};
    std::atomic<bool> alive{true};  // false once the mover is destroyed: reports are dropped

    // The source folder as it was when the watch was taken.
    dev_t device = 0;
    ino_t inode = 0;

    void enqueue(std::vector<std::string> paths) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(paths));
        wake.notify_all();
    }

    bool sourceReplaced() const {
        struct stat status {};
        return ::lstat(source.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_dev != device ||
               status.st_ino != inode;
    }

    // Creates the source when missing and watches it.
    std::unique_ptr<Watcher> watch() {
        std::error_code ignored;
        fs::create_directories(source, ignored);
        struct stat status {};
        if (::lstat(source.c_str(), &status) == 0) {
            device = status.st_dev;
            inode = status.st_ino;
        }
        auto watcher =
            std::make_unique<Watcher>(source, latency, [this](std::vector<std::string> paths) { enqueue(paths); });
        watching = watcher->watching();
        return watcher;
    }

    // Every file now in the source tree, hidden folders and the target left out.
    std::vector<std::string> sweep() const {
        std::vector<std::string> found;
        std::error_code error;
        fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (stop) break;
            std::string path = it->path().string();
            std::error_code gone;  // an entry that vanished meanwhile ends nothing but itself
            if (it->symlink_status(gone).type() == fs::file_type::directory) {
                std::string name = it->path().filename().string();
                if (name.front() == '.' || path == target) it.disable_recursion_pending();
            } else if (!gone) {
                found.push_back(std::move(path));
            }
        }
        return found;
    }

    // What became of one reported path; nothing when it is no new screenshot.
    std::optional<Move> take(const std::string& path) {
        if (!isUnder(path, source) || path == target || isUnder(path, target)) return std::nullopt;
        std::string relative = path.substr(source.size() + 1);
        if (hiddenComponent(relative)) return std::nullopt;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        auto created = creationTime(path);
        if (!created || clock().now() - *created >= maxAge) return std::nullopt;

        Move move{path, target + "/" + relative, {}};
        // Subfolders are made under the target, never the target itself: a cloud folder that is
        // not there (a drive not mounted) gets no stand-in folder on another disk.
        struct stat folder {};
        if (::stat(target.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            move.error = std::make_error_code(std::errc::no_such_file_or_directory);
            return move;
        }
        std::string parent = fs::path(move.to).parent_path().string();
        if (parent != target) {
            std::error_code error;
            fs::create_directories(parent, error);
            if (error) {
                move.error = error;
                return move;
            }
        }
        move.error = moveNoReplace(path, move.to);
        if (move.error == std::errc::cross_device_link) {
            Outcome outcome = copyAcross(path, move.to, stop);
            if (outcome.later) return std::nullopt;
            move.error = outcome.error;
        }
        return move;
    }

    void run(std::unique_ptr<Watcher> watcher) {
        for (;;) {
            std::vector<std::string> paths;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop || !queue.empty(); });
                if (stop) break;
                std::unordered_set<std::string> seen;
                for (auto& batch : queue) {
                    for (auto& path : batch) {
                        if (seen.insert(path).second) paths.push_back(std::move(path));
                    }
                }
                queue.clear();
            }
            bool rescan = false;
            for (const auto& path : paths) rescan = rescan || path == source;
            if (rescan) {
                // Events were lost, or the folder itself went away: a folder made anew under the
                // same name needs a watch of its own, and whatever is there now is looked at.
                if (sourceReplaced()) {
                    watcher.reset();
                    watcher = watch();
                }
                paths = sweep();
            }
            std::vector<Move> moves;
            for (const auto& path : paths) {
                if (stop) break;
                if (auto move = take(path)) moves.push_back(std::move(*move));
            }
            if (moves.empty() || !report || stop) continue;
            auto work = [this, moves = std::move(moves)]() mutable {
                if (alive) report(std::move(moves));
            };
            if (deliver) {
                deliver([self = weakSelf.lock(), work = std::move(work)]() mutable {
                    if (self) work();
                });
            } else {
                work();
            }
        }
        watcher.reset();
    }

    std::weak_ptr<Core> weakSelf;
};

ScreenshotMover::ScreenshotMover(std::string source, std::string target, Report report, Deliver deliver, double latency)
    : core_(std::make_shared<Core>()) {
    core_->source = withoutTrailingSlash(std::move(source));
    core_->target = withoutTrailingSlash(std::move(target));
    core_->report = std::move(report);
    core_->deliver = std::move(deliver);
    core_->latency = latency;
    core_->weakSelf = core_;
    // Folders that are one and the same have nothing to move between them.
    auto watcher = core_->source == core_->target ? nullptr : core_->watch();
    worker_ = std::thread([core = core_, watcher = std::move(watcher)]() mutable { core->run(std::move(watcher)); });
}

ScreenshotMover::~ScreenshotMover() {
    core_->alive = false;
    {
        std::lock_guard lock(core_->mutex);
        core_->stop = true;
        core_->wake.notify_all();
    }
    worker_.join();
}

const std::string& ScreenshotMover::source() const {
    return core_->source;
}

const std::string& ScreenshotMover::target() const {
    return core_->target;
}

bool ScreenshotMover::watching() const {
    return core_->watching;
}

}  // namespace platform
