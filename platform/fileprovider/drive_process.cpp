/*
 * Starts, watches and stops one HLVFinder process per domain. A drive counts as live when its
 * folder is mounted and its bus name has an owner, which driveLive tests. serveDomain adopts a
 * running process, or clears a leftover mount and starts one; stopDomain asks it to stop, then
 * unmounts and tidies up. Both hold the domain's lock, so within this process they take turns.
 * DriveKeeper's thread repeats the check for the registered domains and starts fallen drives
 * again; stopAll must end that thread before stopping the drives, or it would bring them back.
 */
#include "platform/fileprovider/drive_process.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/dbus/bus_call.h"
#include "platform/dbus/bus_server.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "platform/signal/signal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace platform {

namespace {

// The failure text in serveDomain names these 10 seconds, so change both together.
constexpr auto liveWithin = 10s;
constexpr auto look = 50ms;

std::mutex programMutex;
std::optional<fs::path> chosenProgram;

void logFailure(const std::string& text) {
    ::syslog(LOG_NOTICE, "online: %s", text.c_str());
}

// One start or stop of a domain at a time in this process.
std::mutex& domainLock(const std::string& identifier) {
    // Locks are never erased, so the reference handed out stays valid after guard is released.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& entry = locks[identifier];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

// Waits until `done` holds or `limit` passes; true when it held.
template <class Done>
bool waitFor(Done done, Clock::duration limit) {
    // The condition is tried before the clock, so it runs at least once, and once more after the
    // last sleep. A condition that blocks can overrun the limit.
    auto end = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(look);
    }
}

// The identifier becomes the last part of a bus name, which may not begin with a digit, and a
// folder name under replica; without dots or slashes it can't lead stopDomain's remove_all
// elsewhere.
bool plainIdentifier(const std::string& id) {
    return !id.empty() && id.size() <= 100 && !(id[0] >= '0' && id[0] <= '9') &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
           });
}

bool folderName(const std::string& name) {
    // The length 4 brings the zero byte into the set; without it the literal would end before that
    // byte.
    return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
           name.find_first_of(std::string("/,\\\0", 4)) == std::string::npos;
}

}  // namespace

std::string finderBusName(const std::string& identifier) {
    return "app.halvora.finder." + identifier;
}

bool servableDomain(const FileProviderDomain& domain) {
    return plainIdentifier(domain.identifier) && folderName(domain.displayName);
}

std::optional<fs::path> driveFolder(const std::string& displayName) {
    if (!folderName(displayName)) return std::nullopt;
    std::string home = homeFolder();
    if (home.empty()) return std::nullopt;
    // The mount table names real paths. Only the folders above the drive are resolved: looking
    // at the drive itself would ask it, and it may be slow to answer.
    auto above = fs::path(home) / "CloudStorage";
    std::error_code error;
    auto real = fs::weakly_canonical(above, error);
    return (error ? above : real) / ("HALVORA-" + displayName);
}

std::optional<fs::path> pendingFolder(const std::string& identifier) {
    if (!plainIdentifier(identifier)) return std::nullopt;
    fs::path base;
    // An empty or relative value is passed over, as the XDG rules ask; the same holds for
    // XDG_CACHE_HOME below.
    if (const char* chosen = std::getenv("XDG_DATA_HOME"); chosen && chosen[0] == '/') {
        base = chosen;
    } else {
        std::string home = homeFolder();
        if (home.empty()) return std::nullopt;
        base = fs::path(home) / ".local" / "share";
    }
    return base / "HALVORA" / "replica" / identifier;
}

std::optional<fs::path> replicaFolder(const std::string& identifier) {
    if (!plainIdentifier(identifier)) return std::nullopt;
    fs::path base;
    if (const char* chosen = std::getenv("XDG_CACHE_HOME"); chosen && chosen[0] == '/') {
        base = chosen;
    } else {
        std::string home = homeFolder();
        if (home.empty()) return std::nullopt;
        base = fs::path(home) / ".cache";
    }
    return base / "HALVORA" / "replica" / identifier;
}

// Whether the file exists is not checked here; serveDomain does that before it starts the program.
std::optional<fs::path> finderProgram() {
    {
        std::lock_guard lock(programMutex);
        if (chosenProgram) return chosenProgram;
    }
    auto running = runningExecutable();
    if (!running) return std::nullopt;
    return running->parent_path() / "HLVFinder";
}

void setFinderProgram(std::optional<fs::path> program) {
    std::lock_guard lock(programMutex);
    chosenProgram = std::move(program);
}

// Both signs are needed: a mount without an owner is left over from a process that went, and an
// owner without a mount may still be starting. The bus is asked last, since each question opens a
// connection.
bool driveLive(const FileProviderDomain& domain) {
    if (!servableDomain(domain)) return false;
    auto folder = driveFolder(domain.displayName);
    return folder && fuseMountedHere(*folder) && busNameHasOwner(finderBusName(domain.identifier));
}

// Returns none on success and the reason on failure. May block for more than ten seconds while
// holding the domain's lock.
std::optional<std::string> serveDomain(const FileProviderDomain& domain) {
    auto folder = driveFolder(domain.displayName);
    if (!folder || !servableDomain(domain)) {
        std::string why = "o domínio “" + domain.identifier + "” não pode ser servido";
        logFailure(why);
        return why;
    }
    std::lock_guard serving(domainLock(domain.identifier));
    const std::string name = finderBusName(domain.identifier);
    if (busNameHasOwner(name)) {
        // Adopted: it may still be mounting.
        if (waitFor([&] { return driveLive(domain); }, liveWithin)) return std::nullopt;
        std::string why = "HLVFinder de “" + domain.identifier + "” não montou " + folder->string();
        logFailure(why);
        return why;
    }
    // A mount without its HLVFinder answers "Transport endpoint is not connected": away with it.
    if (fuseMountedHere(*folder) && !unmountFolder(*folder, true)) {
        std::string why = "não consegui desmontar " + folder->string();
        logFailure(why);
        return why;
    }
    auto program = finderProgram();
    if (!program || ::access(program->c_str(), X_OK) != 0) {
        std::string why = "não achei o HLVFinder" + (program ? " em " + program->string() : std::string());
        logFailure(why);
        return why;
    }
    // The name's owner changes once when HLVFinder takes it and once more when it leaves.
    std::mutex mutex;
    // The mutex and the count are declared before the observer, so they still exist while its
    // callback can run.
    int changes = 0;
    SignalObserver owners("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                          [&](const std::optional<std::string>& changed) {
                              if (changed != name) return;
                              std::lock_guard lock(mutex);
                              ++changes;
                          });
    // Listening has to begin before the start, or a quick exit of HLVFinder would go unseen. If it
    // does not begin within 2 s the start goes on, and such an exit then takes the full wait to
    // notice.
    waitFor([&] { return owners.listening(); }, 2s);
    if (!spawnDetached({program->string(), domain.identifier, domain.displayName})) {
        std::string why = "não consegui iniciar " + program->string();
        logFailure(why);
        return why;
    }
    bool gone = false;
    bool live = waitFor(
        [&] {
            {
                std::lock_guard lock(mutex);
                // Two changes mean the name was taken and left, which ends the wait early instead
                // of after 10 s.
                gone = changes >= 2;
            }
            return gone || driveLive(domain);
        },
        liveWithin);
    if (live && !gone) return std::nullopt;
    std::string why = "HLVFinder de “" + domain.identifier + "” " +
                      (gone ? "saiu sem montar " : "não montou em 10 s ") + folder->string();
    logFailure(why);
    return why;
}

std::optional<fs::path> preserveDomain(const FileProviderDomain& domain) {
    if (!servableDomain(domain)) return std::nullopt;
    const std::string name = finderBusName(domain.identifier);
    if (!busNameHasOwner(name)) return std::nullopt;
    BusCall call(name, finderObjectPath, finderInterface, "Preserve");
    // Moving what is left may take a while on a slow disk.
    auto folder = call.callForText(60s);
    if (!folder) logFailure("HLVFinder de “" + domain.identifier + "” não atendeu ao Preserve");
    if (!folder || folder->empty()) return std::nullopt;
    return fs::path(*folder);
}

void stopDomain(const FileProviderDomain& domain) {
    auto folder = driveFolder(domain.displayName);
    if (!folder || !servableDomain(domain)) return;
    std::lock_guard stopping(domainLock(domain.identifier));
    const std::string name = finderBusName(domain.identifier);
    if (busNameHasOwner(name)) {
        BusCall stop(name, finderObjectPath, finderInterface, "Stop");
        if (!stop.call(5s)) logFailure("HLVFinder de “" + domain.identifier + "” não atendeu ao Stop");
        waitFor([&] { return !fuseMountedHere(*folder); }, liveWithin);
    }
    // Reached also when nobody owns the name, so a mount left over from a dead process goes too;
    // the second way of unmounting is tried only when the first fails.
    if (fuseMountedHere(*folder) && !unmountFolder(*folder, false) && !unmountFolder(*folder, true))
        logFailure("não consegui desmontar " + folder->string());
    // Only an empty folder goes: whatever someone put there stays.
    if (!fuseMountedHere(*folder) && ::rmdir(folder->c_str()) != 0 && errno != ENOENT)
        logFailure(folder->string() + ": " + errnoText(errno));
    // Only the replica under the cache folder is deleted; what lies in pendingFolder is left
    // alone.
    if (auto replica = replicaFolder(domain.identifier)) {
        std::error_code ignored;
        fs::remove_all(*replica, ignored);
    }
}

// ---- DriveKeeper

DriveKeeper::DriveKeeper(fs::path container) : container_(std::move(container)) {
    thread_ = std::thread([this] { run(); });
}

// Ends the watching only: the drives stay served. The join may wait for a serveDomain in progress.
DriveKeeper::~DriveKeeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void DriveKeeper::stopAll() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    stopRegistered(container_);
}

void DriveKeeper::stopRegistered(const fs::path& container) {
    std::vector<FileProviderDomain> registered;
    try {
        registered = FileProviderManager::domains(container);
    } catch (const std::exception& error) {
        logFailure(error.what());
    }
    for (const auto& domain : registered) stopDomain(domain);
}

// The first pass starts a drive that is not live at once. After that a fallen drive first gets a
// due time and is started in a later pass, so one that keeps failing does not hold the thread in
// constant starts.
void DriveKeeper::run() {
    struct Watch {
        int restarts = 0;                        // in a row
        std::optional<Clock::time_point> due;    // when the next start is
        std::optional<Clock::time_point> since;  // live since
    };
    std::map<std::string, Watch> watched;
    bool first = true;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!first) changed_.wait_for(lock, 1s, [this] { return stopping_; });
            if (stopping_) return;
        }
        std::vector<FileProviderDomain> registered;
        try {
            registered = FileProviderManager::domains(container_);
        } catch (const std::exception& error) {
            // Logged in the first pass only, or a lasting failure would fill the log about once a
            // second.
            if (first) logFailure(error.what());
        }
        // Built anew in each pass, so the count of a domain no longer registered is dropped.
        std::map<std::string, Watch> still;
        for (const auto& domain : registered) {
            Watch watch = watched.count(domain.identifier) ? watched[domain.identifier] : Watch{};
            auto now = Clock::now();
            if (driveLive(domain)) {
                if (!watch.since) watch.since = now;
                // A drive that stayed up a minute starts its count afresh.
                if (now - *watch.since >= 60s) watch.restarts = 0;
                watch.due.reset();
            } else if (first) {
                serveDomain(domain);
            } else if (!watch.due) {
                watch.since.reset();
                ++watch.restarts;
                // The wait doubles with the restarts in a row: 2, 4, 8 and 16 s, then 20 s from
                // the fifth on.
                watch.due = now + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::min(std::pow(2.0, watch.restarts), 20.0)));
            } else if (now >= *watch.due) {
                // Cleared before the start, so if this one fails too, the next pass counts another
                // restart and sets the next wait.
                watch.due.reset();
                serveDomain(domain);
            }
            still[domain.identifier] = watch;
        }
        watched = std::move(still);
        first = false;
    }
}

}  // namespace platform
