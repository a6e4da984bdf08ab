// HLVFinder <domain identifier> <display name>: the online drive of one domain. Hosts the
// extension and its FUSE front at ~/CloudStorage/HALVORA-<display name>, owns the bus name
// "app.halvora.finder.<domain>" (a second copy for the same domain leaves at once) with Stop(),
// PerformAction(s action, as paths) → s and Preserve() → s on /app/halvora/finder, and follows the app's "WorkingSet"
// signal for its domain. SIGTERM, SIGINT and SIGHUP stop it like Stop() does: unmount, then exit.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "finder/hlv_finder.h"
#include "finder/shelf.h"
#include "finder/store.h"
#include "platform/dbus/bus_server.h"
#include "platform/fileprovider/drive_process.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/signal/signal.h"
#include "platform/task/task.h"

namespace fs = std::filesystem;

namespace {

// Said in the system log and, through LOG_PERROR, on standard error: the program runs detached,
// without a terminal.
void say(const std::string& text) {
    ::syslog(LOG_NOTICE, "%s", text.c_str());
}

// Nothing but "." and "..": a folder we may mount over without hiding anything.
bool emptyFolder(const fs::path& folder, std::string& why) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        why = folder.string() + ": " + platform::errnoText(errno);
        return false;
    }
    bool empty = true;
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    if (!empty) why = "a pasta " + folder.string() + " não está vazia: nada foi montado sobre ela";
    return empty;
}

// One stop, asked by Stop(), by a signal or by the end of serving, carried out by one thread.
struct Stopping {
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool served = false;

    void ask() {
        std::lock_guard lock(mutex);
        asked = true;
        changed.notify_all();
    }
    void finished() {
        std::lock_guard lock(mutex);
        served = true;
        changed.notify_all();
    }
};

// PerformAction(action, paths): the custom action on the first of the drive's items at `paths`
// (absolute, inside the mount, found through the tree and never opened). "" when done, else why not.
std::string performAction(platform::FuseFront* front, HLVFinder* finder, const std::vector<std::string>& texts) {
    if (!front || !finder || texts.size() < 2) return "a unidade não está montada";
    std::vector<platform::ItemIdentifier> ids;
    for (size_t at = 1; at < texts.size(); ++at) {
        if (auto id = front->identifierAt(texts[at])) ids.push_back(*id);
    }
    if (ids.empty()) return "nenhum item da unidade";
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<platform::ProviderError>> result;
    finder->performAction(texts[0], ids, [&](std::optional<platform::ProviderError> error) {
        std::lock_guard lock(mutex);
        result = std::move(error);
        answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return result.has_value(); });
    return *result ? std::string((*result)->what()) : std::string();
}

// Preserve(): what never went up, moved into ~/"HALVORA-<name> (não enviados)" (" 2", " 3" when
// taken); that folder, or "" when nothing was left.
std::string preserve(platform::FuseFront* front, const platform::FileProviderDomain& domain) {
    if (!front) return "";
    std::string home = platform::homeFolder();
    if (home.empty()) return "";
    const std::string base = "HALVORA-" + domain.displayName + " (não enviados)";
    for (int n = 1; n < 1000; ++n) {
        fs::path folder = fs::path(home) / (n == 1 ? base : base + " " + std::to_string(n));
        std::error_code error;
        // Only a folder made now: never one the user already has.
        if (!fs::create_directory(folder, error)) continue;
        if (front->preserve(folder)) return folder.string();
        fs::remove(folder, error);
        return "";
    }
    return "";
}

// The app's refresh signals: each one is followed, and one that comes while the listing is held
// back (within 4 s of the last) is carried out once the hold ends, never dropped. One thread;
// signals that come while one waits join it.
class Refreshes {
public:
    Refreshes(Store& store, std::function<void()> sync) : store_(store), sync_(std::move(sync)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Refreshes() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    void signalled() {
        {
            std::lock_guard lock(mutex_);
            if (!owed_) owed_ = platform::clock().now();
            changed_.notify_all();
        }
        sync_();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || owed_; });
            if (stopping_) return;
            const auto since = *owed_;
            // A few looks: one right after the hold, and more while the server does not answer.
            for (int look = 0; look < 4 && !stopping_ && !store_.listedSince(since); ++look) {
                auto wait = store_.heldBackFor() + std::chrono::milliseconds(100);
                changed_.wait_for(lock, wait, [&] { return stopping_; });
                if (stopping_ || store_.listedSince(since)) break;
                if (store_.heldBackFor() > std::chrono::system_clock::duration::zero()) continue;
                lock.unlock();
                sync_();
                lock.lock();
                // The listing it asks for may take its time: no second one while it runs.
                for (int tick = 0; tick < 600 && !stopping_ && !store_.listedSince(since); ++tick)
                    changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; });
            }
            // Signals that came meanwhile are covered by what was just listed, or start over.
            if (owed_ && *owed_ == since) owed_.reset();
        }
    }

    Store& store_;
    std::function<void()> sync_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::system_clock::time_point> owed_;  // the first signal not yet listed after
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // Stop signals reach the one thread that waits for them; every thread started later blocks them.
    sigset_t stops;
    ::sigemptyset(&stops);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Its notices also go to standard error, inherited from the app: seen where no syslog daemon listens.
    ::openlog("HLVFinder", LOG_PID | LOG_PERROR, LOG_USER);

    if (argc != 3) {
        std::fprintf(stderr, "uso: HLVFinder <identificador do domínio> <nome>\n");
        return 2;
    }
    const platform::FileProviderDomain domain{argv[1], argv[2]};
    if (!platform::servableDomain(domain)) {
        say("o domínio “" + domain.identifier + "” com o nome “" + domain.displayName + "” não pode ser servido");
        return 2;
    }
    const auto& container = shelf();
    if (!container) {
        say("sem a pasta do grupo " + group() + ", a unidade online não tem onde guardar nada: nada é servido");
        return 1;
    }
    auto folder = platform::driveFolder(domain.displayName);
    auto replica = platform::replicaFolder(domain.identifier);
    if (!folder || !replica) {
        say("sem pasta pessoal: nada é servido");
        return 1;
    }

    // The name first: a second copy for this domain leaves before it touches anything.
    Stopping stopping;
    platform::BusServer::Outcome outcome;
    auto pending = platform::pendingFolder(domain.identifier);
    if (!pending) {
        say("sem pasta pessoal: nada é servido");
        return 1;
    }
    // Set once the drive is mounted; the methods that need it answer that it is not there before.
    std::atomic<platform::FuseFront*> served{nullptr};
    std::unique_ptr<HLVFinder> finder;
    platform::BusServer::Method stop{"Stop", [&] { stopping.ask(); }, "", nullptr};
    platform::BusServer::Method act{"PerformAction", nullptr, "sas", [&](const std::vector<std::string>& texts) {
                                        return performAction(served.load(), finder.get(), texts);
                                    }};
    platform::BusServer::Method keep{"Preserve", nullptr, "",
                                     [&](const std::vector<std::string>&) { return preserve(served.load(), domain); }};
    auto bus = platform::BusServer::start(platform::finderBusName(domain.identifier), platform::finderObjectPath,
                                          platform::finderInterface, {stop, act, keep}, outcome);
    if (outcome == platform::BusServer::Outcome::taken) {
        say("outro HLVFinder já serve o domínio “" + domain.identifier + "”");
        return 0;
    }
    if (!bus) {
        say("sem o barramento de sessão não há como parar nem avisar a unidade: nada é servido");
        return 1;
    }

    finder = std::make_unique<HLVFinder>(domain, *container);

    // Nobody else owns our name: a mount there is one an HLVFinder left when it died. It goes
    // before anything touches the folder, which answers nothing but ENOTCONN while it is there.
    // Known from the mount table alone: the dead mount is never looked into.
    if (platform::fuseMountedHere(*folder) && !platform::unmountFolder(*folder, true)) {
        say("não consegui desmontar o que sobrou em " + folder->string());
        return 1;
    }
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) {
        say(folder->string() + ": " + error.message());
        return 1;
    }
    std::string why;
    if (!emptyFolder(*folder, why)) {
        say(why);
        return 1;
    }
    platform::FuseFront front(*finder, {*folder, *replica, "HALVORA-" + domain.displayName, *pending});
    if (auto refused = front.mount()) {
        say(*refused);
        return 1;
    }
    served = &front;
    Refreshes refreshes(*finder->st, [&] { front.workingSetChanged(); });
    platform::SignalObserver workingSet("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet",
                                        [&](const std::optional<std::string>& identifier) {
                                            if (identifier == domain.identifier) refreshes.signalled();
                                        });

    int quit = ::eventfd(0, EFD_CLOEXEC);
    int signals = ::signalfd(-1, &stops, SFD_CLOEXEC);
    std::thread listener([&] {
        pollfd fds[2] = {{signals, POLLIN, 0}, {quit, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if (fds[0].revents & POLLIN) stopping.ask();
    });
    std::thread stopper([&] {
        std::unique_lock lock(stopping.mutex);
        stopping.changed.wait(lock, [&] { return stopping.asked || stopping.served; });
        if (stopping.served) return;
        lock.unlock();
        // The name goes before the mount, so that whoever serves the domain next finds it free.
        bus.reset();
        front.stop();
        lock.lock();
        // Programs still inside the drive keep it busy: once they had their time, we leave anyway.
        if (!stopping.changed.wait_for(lock, std::chrono::seconds(5), [&] { return stopping.served; })) {
            ::syslog(LOG_NOTICE, "a unidade de “%s” ainda estava em uso: encerrada assim mesmo",
                     domain.identifier.c_str());
            finder->st->flush();
            std::_Exit(0);
        }
    });

    front.serve();

    stopping.finished();
    served = nullptr;
    uint64_t one = 1;
    (void)!::write(quit, &one, sizeof one);
    listener.join();
    stopper.join();
    bus.reset();
    finder.reset();
    ::close(quit);
    ::close(signals);
    return 0;
}
