/*
 * Keeps the list of shared folders and runs a loop that reports their state to the server and
 * starts a task for each new job in the reply. The loop and the jobs run off the main thread and
 * reach the node's state through onMain and onMainSync, by weak pointers that do not keep it
 * alive. Changing the list saves it and replaces the loop, while running jobs go on under their
 * own stop sources. The node has to be owned by a shared_ptr, and start loads the saved list
 * before the first poll.
 */
#include "main/node/hd_node.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QSocketNotifier>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/node/drive_places.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/power/sleep_lock.h"
#include "platform/power/wake_watch.h"
#include "platform/task/task.h"
#include "platform/volumes/mount_monitor.h"
#include "shared/api_error.h"

namespace fs = std::filesystem;

namespace {

std::mutex placesMutex;
std::optional<node::DrivePlaces> placesOverride;  // under placesMutex

}  // namespace

HDNode::HDNode() = default;

HDNode::~HDNode() {
    // The tasks share ownership of these stop sources, so their tokens stay valid after the node
    // is gone. Nothing here waits for them to end.
    if (loop_) loop_->request_stop();
    for (auto& [id, job] : jobs_) job->request_stop();
    // The last owner may be the loop's task: the notifier belongs to the main thread.
    if (mountNotice_ && !platform::isMainThread()) mountNotice_.release()->deleteLater();
}

// ---- Where drives are

node::DrivePlaces HDNode::places() {
    // The caller gets a copy, so the lock is not held during the disk queries that follow.
    std::lock_guard lock(placesMutex);
    return placesOverride ? *placesOverride : node::DrivePlaces::system();
}

// Passing none brings back the system's own places. Queries already working on a copy are not
// affected.
void HDNode::setPlaces(const std::optional<node::DrivePlaces>& replacement) {
    std::lock_guard lock(placesMutex);
    placesOverride = replacement;
}

std::optional<std::string> HDNode::volume(const std::string& path) {
    return places().volume(path);
}

std::vector<std::string> HDNode::externalVolumes() {
    return places().volumes();
}

std::optional<std::string> HDNode::place(const Share& share) {
    return places().place(share);
}

// ---- Shares and their list

std::string HDNode::displayName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "/media/u/X/" gives "X", and a text without a slash is returned whole.
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string HDNode::encodeShares(const std::vector<Share>& shares) {
    nlohmann::json list = nlohmann::json::array();
    for (const Share& share : shares) {
        nlohmann::json entry = {{"id", share.id}, {"path", share.path}, {"name", share.name}};
        // Left out when there is none; decodeShares reads a missing key back as none, so the two
        // agree.
        if (share.vol) entry["vol"] = *share.vol;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

std::optional<std::vector<HDNode::Share>> HDNode::decodeShares(std::string_view json) {
    // With exceptions turned off, broken text gives a discarded value, which fails the array test
    // below.
    nlohmann::json list = nlohmann::json::parse(json, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    std::vector<Share> shares;
    for (const nlohmann::json& entry : list) {
        // One bad entry rejects the whole list, so a caller gets all the shares or none of them.
        if (!entry.is_object()) return std::nullopt;
        auto text = [&](const char* key) -> const nlohmann::json* {
            auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? &*found : nullptr;
        };
        const nlohmann::json *id = text("id"), *path = text("path"), *name = text("name");
        if (!id || !path || !name) return std::nullopt;
        Share share{id->get<std::string>(), path->get<std::string>(), name->get<std::string>(), std::nullopt};
        // An absent vol and a null one both mean a share without a drive. Any other type that is
        // not text is an error.
        if (auto vol = entry.find("vol"); vol != entry.end()) {
            if (vol->is_string())
                share.vol = vol->get<std::string>();
            else if (!vol->is_null())
                return std::nullopt;
        }
        shares.push_back(std::move(share));
    }
    return shares;
}

std::vector<std::string> HDNode::sharePaths() const {
    std::vector<std::string> paths;
    for (const Share& share : shares) paths.push_back(share.path);
    return paths;
}

void HDNode::start() {
    // A second call would load the saved list over the current one and set up the watchers again.
    if (started_) return;
    started_ = true;
    std::vector<Share> loaded;
    if (auto stored = Prefs::d().dataFor("hdShares")) loaded = decodeShares(*stored).value_or(std::vector<Share>{});
    const node::DrivePlaces drives = places();
    // A share saved without a UUID gets one if its drive is mounted now. This changes only the
    // list in memory; the stored one follows at the next save.
    for (Share& share : loaded)
        if (!share.vol && drives.volumeFolder(share.path) && drives.existsNow(share.path))
            share.vol = drives.volume(share.path);
    shares = std::move(loaded);
    updateAwake();
    restart();

    // A wake or a change of the mount table may have changed every share's place: poll at once.
    std::weak_ptr<HDNode> weak = weak_from_this();
    wakes_ = std::make_unique<platform::WakeWatch>(
        [weak] {
            if (auto node = weak.lock()) node->restart();
        },
        [](std::function<void()> work) { platform::onMain(std::move(work)); });
    mounts_ = std::make_unique<platform::MountInfoFile>(drives.mountTable);
    if (mounts_->changeDescriptor() >= 0) {
        // The kernel signals a changed mount table as an exceptional condition on the descriptor,
        // not as data to read, hence this type of notifier.
        mountNotice_ = std::make_unique<QSocketNotifier>(mounts_->changeDescriptor(), QSocketNotifier::Exception);
        QObject::connect(mountNotice_.get(), &QSocketNotifier::activated, [weak] {
            auto node = weak.lock();
            if (!node) return;
            node->mounts_->changed();  // clears the kernel's flag
            node->restart();
        });
    }
}

void HDNode::updateAwake() {
    if (!shares.empty() && Prefs::on("hdAwake")) {
        // Runs after each save, so a lock already held is left as it is rather than taken a second
        // time.
        if (!awake_) {
            awake_ = std::make_unique<platform::SleepLock>("HALVORA Cloud", "HD disponível na nuvem");
            awake_->hold();
        }
    } else if (awake_) {
        // Given back on its own thread: the main thread never waits for the bus.
        auto* lock = awake_.release();
        lock->release();
        platform::detach([lock] { delete lock; });
    }
}

bool HDNode::awakeHeld() const {
    if (!awake_) return false;
    awake_->settle();
    return awake_->held();
}

void HDNode::add(const std::string& path) {
    // Compares the exact text, so a path already in the list adds nothing and causes neither a
    // save nor a note.
    for (const Share& share : shares)
        if (share.path == path) return;
    Share share{platform::uuidText(), path, displayName(path), volume(path)};
    // The cast is needed because tolower is undefined for negative values, which a plain char can
    // have.
    for (char& c : share.id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    shares.push_back(std::move(share));
    save();
    note("externaldrive.badge.wifi", "Disponível na nuvem: " + displayName(path),
         "Acesse pelo site enquanto este computador estiver ligado", path);
}

void HDNode::remove(const std::string& path) {
    std::erase_if(shares, [&](const Share& share) { return share.path == path; });
    save();
}

// The list is stored first, then the sleep lock and the loop follow it. The restart lets the
// server hear of the change at once, where a loop without shares could otherwise sleep for up to
// 600 s.
void HDNode::save() {
    Prefs::d().set("hdShares", platform::Value(platform::Data{encodeShares(shares)}));
    updateAwake();
    restart();
}

void HDNode::redraw() {
    if (auto host = app.lock()) host->redrawCloud();
}

void HDNode::note(const std::string& icon, const std::string& title, const std::string& detail,
                  const std::string& path) {
    if (auto host = app.lock()) host->activity(icon, title, detail, path);
}

// ---- The poll loop

void HDNode::restart() {
    // Only asked to stop: its held poll is abandoned and nothing here waits for it.
    if (loop_) loop_->request_stop();
    // Owned by both the node and its task, so a replaced loop can still read its own stop request
    // after loop_ points to the new one.
    auto loop = std::make_shared<std::stop_source>();
    loop_ = loop;
    std::weak_ptr<HDNode> weak = weak_from_this();
    platform::detach([weak, loop] {
        platform::TokenScope scope(loop->get_token());
        while (!loop->stop_requested()) {
            double wait = 60;
            // The node is held only during the tick, not during the sleep, so a waiting loop does
            // not keep it alive.
            if (auto node = weak.lock()) wait = node->tick(loop);
            // No sleep is wanted; the loop condition then decides between another tick and the
            // end.
            if (wait <= 0) continue;
            try {
                platform::sleepFor(wait);
            } catch (const platform::Cancelled&) {
            }
        }
    });
}

void HDNode::stop() {
    if (loop_) loop_->request_stop();
    // An empty loop_ is also the sign tick looks for before applying a reply: after a stop, a poll
    // still under way brings in no jobs.
    loop_.reset();
    for (auto& [id, job] : jobs_) job->request_stop();
}

HDNode::Json HDNode::pollMessage(const std::vector<Share>& shares, const std::vector<std::string>& active) {
    const node::DrivePlaces drives = places();
    Json entries = Json::array();
    for (const Share& share : shares) {
        auto at = drives.place(share);
        // Both stay 0 for a share that cannot be reached, or whose file system gives no figures;
        // "on" tells the first case apart.
        int64_t free = 0, total = 0;
        struct statvfs info {};
        if (at && ::statvfs(at->c_str(), &info) == 0) {
            free = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
            total = static_cast<int64_t>(info.f_blocks) * static_cast<int64_t>(info.f_frsize);
        }
        entries.push_back(Json{{"id", share.id},
                               {"name", share.name},
                               {"kind", drives.kind(share.path)},
                               {"free", free},
                               {"total", total},
                               {"on", at.has_value()}});
    }
    // The wait goes with the delays in tick: with shares it is 20 here and 0.2 s between polls,
    // without any it is 0 here and 600 s between them.
    return Json{{"action", "poll"},  {"ver", appVersion()}, {"os", osName()},
                {"shares", entries}, {"active", active},    {"wait", shares.empty() ? 0 : 20}};
}

// Does one poll and returns the seconds to sleep before the next. 0 sends the loop straight back
// to its stop test.
double HDNode::tick(const std::shared_ptr<std::stop_source>& loop) {
    struct Snapshot {
        bool ready = false;
        std::string who;
        std::vector<Share> shares;
        std::vector<std::string> active;
    };
    Snapshot now;
    try {
        // Copies everything in one step on the main thread, so the account, the shares and the
        // active jobs belong to the same moment and the poll itself needs no access to the node.
        now = platform::onMainSync([this] {
            Snapshot taken;
            Account& account = Account::shared();
            taken.ready = account.signedIn() && !account.blocked;
            taken.who = account.who();
            taken.shares = shares;
            for (const auto& [id, job] : jobs_) taken.active.push_back(id);
            return taken;
        });
    } catch (const platform::Cancelled&) {
        return 0;
    }
    // Signed out or blocked, the server is not asked; the account is looked at again after 20 s.
    if (!now.ready) return 20;
    const bool none = now.shares.empty();
    std::weak_ptr<HDNode> weak = weak_from_this();
    try {
        // A restart leaves this poll to finish: cut off, the job the server handed to it would be
        // lost (running there, never here). Only `stop` drops what it brings.
        Json reply = [&] {
            platform::TokenScope uncut{std::stop_token{}};
            return Account::shared().call("device", pollMessage(now.shares, now.active));
        }();
        // Applied even when this loop was abandoned meanwhile: its jobs were handed to us. Not
        // once the account changed (another one, or a sign-out): they were handed to that account.
        platform::onMain([weak, reply, who = now.who] {
            if (auto node = weak.lock(); node && node->loop_ && Account::shared().who() == who) node->apply(reply);
        });
    } catch (const std::exception& error) {
        // An abandoned loop keeps its failure to itself, so it does not overwrite lastError while
        // a newer loop is polling.
        if (loop->stop_requested()) return 0;
        std::string message = error.what();
        if (dynamic_cast<const platform::Cancelled*>(&error)) return 0;
        platform::onMain([weak, message] {
            if (auto node = weak.lock()) node->lastError = message;
        });
        return 10;
    }
    static constexpr double delays[2] = {0.2, 600};
    return delays[none ? 1 : 0];
}

void HDNode::apply(const Json& reply) {
    lastPoll = std::chrono::system_clock::now();
    lastError.reset();
    // Dropped jobs are only asked to stop. Each stays in jobs_, and so among the active ones of
    // the next poll, until its task has ended.
    if (auto drop = reply.find("drop"); drop != reply.end() && drop->is_array())
        for (const Json& id : *drop)
            if (id.is_string())
                if (auto running = jobs_.find(id.get<std::string>()); running != jobs_.end())
                    running->second->request_stop();
    if (auto jobs = reply.find("jobs"); jobs != reply.end() && jobs->is_array()) {
        for (const Json& job : *jobs) {
            if (!job.is_object()) continue;
            auto id = job.find("id");
            if (id == job.end() || !id->is_string()) continue;
            const std::string key = id->get<std::string>();
            // A job handed out again while it still runs must not start twice: two puts with one
            // id would write to the same temporary file.
            if (jobs_.contains(key)) continue;
            auto stop = std::make_shared<std::stop_source>();
            // Entered before the task starts, so the task's own clean-up finds it however soon it
            // ends.
            jobs_[key] = stop;
            std::weak_ptr<HDNode> weak = weak_from_this();
            platform::detach([weak, key, job, stop] {
                platform::TokenScope scope(stop->get_token());
                if (auto node = weak.lock()) node->handle(key, job);
                platform::onMain([weak, key, stop] {
                    auto node = weak.lock();
                    if (!node) return;
                    // The stop source identifies this run, so a task removes only the entry made
                    // for it.
                    if (auto entry = node->jobs_.find(key); entry != node->jobs_.end() && entry->second == stop)
                        node->jobs_.erase(entry);
                    node->redraw();
                });
            });
        }
    }
    redraw();
}

std::optional<std::string> HDNode::resolve(const std::string& base, std::string_view relative) {
    // Both texts go on to system calls that end at a NUL, so the place looked up would differ from
    // the one named.
    if (relative.find('\0') != std::string_view::npos || base.find('\0') != std::string::npos) return std::nullopt;
    std::error_code error;
    const fs::path root = fs::canonical(base, error);
    if (error) return std::nullopt;
    const std::string rootText = root.string();

    // Appended as text: a relative path that starts with "/" still means a place inside.
    std::string joined = rootText;
    if (!relative.empty()) {
        if (joined.back() != '/') joined += '/';
        joined += relative;
    }
    // Removes ".." by text, before links are looked at: "a/../b" becomes "b" even when a is a link
    // to another place.
    std::string standard = fs::path(joined).lexically_normal().string();
    while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
    // Follows the links in the part that exists and accepts a missing rest, which a put into a
    // folder still to be made depends on.
    const std::string target = fs::weakly_canonical(standard, error).string();
    if (error) return std::nullopt;

    if (target == rootText) return target;
    // With the root /s/a, the path "../ab" comes out as /s/ab. Only the slash after the root's
    // name keeps that sibling from matching.
    const std::string prefix = rootText == "/" ? "/" : rootText + "/";
    if (target.starts_with(prefix)) return target;
    return std::nullopt;
}

// Follows links, and gives none for anything but a regular file. The date is cut to whole seconds
// but written in milliseconds, as a get does: 12.9 s gives 12000.
std::optional<std::pair<int64_t, int64_t>> HDNode::stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair<int64_t, int64_t>{static_cast<int64_t>(info.st_size),
                                       static_cast<int64_t>(info.st_mtim.tv_sec) * 1000};
}
