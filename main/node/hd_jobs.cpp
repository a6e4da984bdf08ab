// One job of the website from start to end: its transfer slot, its share and path, the list, get
// or put itself, and exactly one outcome told to the server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/node/confined.h"
#include "main/node/hd_node.h"
#include "main/node/job_checks.h"
#include "platform/loop/loop.h"
#include "platform/power/inhibit_check.h"
#include "platform/task/task.h"
#include "shared/api_error.h"

namespace {

using Json = nlohmann::json;

constexpr const char* goneMessage = "Esta pasta não está mais disponível.";
constexpr const char* driveAwayHold = "O HD foi desconectado. Continua quando ele voltar.";
constexpr const char* connectionHold = "A conexão caiu. Continua sozinho.";
constexpr const char* missingFile = "O arquivo não foi encontrado no computador.";
constexpr const char* folderRefused = "O computador não deixou abrir esta pasta.";
// How many ids "hdDone" keeps. The oldest leave first, and finished no longer recognises an id
// that has left.
constexpr size_t doneKept = 200;

std::mutex doneMutex;  // one "hdDone" update at a time

// A missing key and a value that is not text both give an empty string. An absent root then
// matches no share and an absent op ends as an unknown request.
std::string textOf(const Json& job, const char* key) {
    auto found = job.find(key);
    return found != job.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool finished(const std::string& id) {
    auto done = Prefs::list("hdDone");
    return std::find(done.begin(), done.end(), id) != done.end();
}

void markFinished(const std::string& id) {
    // Covers the read, the append and the write together; otherwise two puts ending at once would
    // each save a list without the other's id.
    std::lock_guard lock(doneMutex);
    auto done = Prefs::list("hdDone");
    done.push_back(id);
    if (done.size() > doneKept) done.erase(done.begin(), done.end() - doneKept);
    Prefs::d().set("hdDone", platform::Value(done));
}

Json device(const Json& body) {
    return Account::shared().call("device", body);
}

// Swallows every exception, so the catch block of handle and the detached progress tasks can call
// it without another one escaping.
void sendOnce(const Json& body) {
    try {
        device(body);
    } catch (...) {
    }
}

// A link standing where the decision saw none: the job is refused, nothing is touched.
bool linkInTheWay(int error) {
    return error == -ELOOP || error == -EXDEV;
}

// The block that keeps the machine from sleeping while a job runs; none without logind.
class JobActivity {
public:
    // The descriptor is the block itself: logind lifts it when the descriptor is closed, so it
    // lasts as long as this object.
    JobActivity() : fd_(platform::takeInhibitor("idle:sleep", "HALVORA Cloud", "Transferindo do HD", "block")) {}
    ~JobActivity() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    JobActivity(const JobActivity&) = delete;
    JobActivity& operator=(const JobActivity&) = delete;

private:
    int fd_;
};

// At most one progress message per 2 s, each sent by a task nobody waits for.
class ProgressReport {
public:
    // Counting starts at creation, so nothing is sent in a job's first 2 s.
    explicit ProgressReport(std::string id) : id_(std::move(id)), last_(platform::clock().now()) {}
    void operator()(double fraction) {
        {
            // Makes the time check and the update of last_ one step, so two calls at once cannot
            // both pass. It is let go before the message is made.
            std::lock_guard lock(mutex_);
            auto now = platform::clock().now();
            if (now - last_ <= std::chrono::seconds(2)) return;
            last_ = now;
        }
        // Cut, not rounded: 0.999 gives 99, and 100 appears only for a full 1.0.
        const int pct = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
        // The task gets copies, because it may still run after this object is gone.
        platform::detach([id = id_, pct] { sendOnce(Json{{"action", "progress"}, {"job", id}, {"pct", pct}}); });
    }

private:
    std::string id_;
    std::mutex mutex_;
    std::chrono::system_clock::time_point last_;
};

// The put's temporary file, by its folder's descriptor.
struct PartFile {
    node::Descriptor folder;
    std::string name;
    // Works by the folder's descriptor, so it reaches the right folder even if its path has
    // changed. A file that is already missing is ignored.
    void remove() const { ::unlinkat(folder.get(), name.c_str(), 0); }
};

}  // namespace

// Runs in a task of its own and touches the node's state only in steps on the main thread. What is
// thrown decides the outcome: a cancel or status 410 ends silently, -1 reports an error, and the
// rest puts the job on hold. The temporary file is deleted in the first two cases and kept on a
// hold, unless the drive is away, which is tested before -1.
void HDNode::handle(const std::string& id, const Json& job) {
    const std::string op = textOf(job, "op");
    JobActivity activity;
    // Only puts are recorded, so a known id means the file is already stored. The result is told
    // again and nothing is moved.
    if (finished(id)) {
        sendOnce(Json{{"action", "result"}, {"job", id}});
        return;
    }

    // A transfer slot (a list needs none): at most three jobs move bytes at once.
    std::weak_ptr<HDNode> weak = weak_from_this();
    bool slot = false;
    if (op != "list") {
        if (platform::isCancelled()) return;
        try {
            while (!platform::onMainSync([this] {
                // The test and the increment share one step on the main thread, so two jobs cannot
                // both take the last slot. A count of 2 passes and becomes 3; at 3 the job waits
                // and asks again.
                if (busy_ > 2) return false;
                ++busy_;
                return true;
            }))
                platform::sleepFor(0.7);
        } catch (const platform::Cancelled&) {
            return;
        }
        slot = true;
    }
    // Gives the slot back on every way out below, exceptions included. The pointer is weak because
    // the node may be gone when the main thread gets to it.
    struct SlotBack {
        std::weak_ptr<HDNode> node;
        bool held;
        ~SlotBack() {
            if (!held) return;
            platform::onMain([node = node] {
                if (auto alive = node.lock()) --alive->busy_;
            });
        }
    } slotBack{weak, slot};

    // Both stand outside the try so that the catch block can tell how far the job came: whether a
    // share was found and whether a temporary file may need removing.
    std::optional<Share> share;
    std::optional<PartFile> part;
    try {
        const std::string root = textOf(job, "root");
        // Hands back a copy, since the list can change on the main thread while the job runs.
        share = platform::onMainSync([this, &root]() -> std::optional<Share> {
            for (const Share& candidate : shares)
                if (!root.empty() && candidate.id == root) return candidate;
            return std::nullopt;
        });
        if (!share) throw APIError(-1, goneMessage);
        auto base = place(*share);
        if (!base) throw APIError(0, driveAwayHold);
        auto target = resolve(*base, textOf(job, "path"));
        if (!target) throw APIError(-1, goneMessage);
        Json reply = {{"action", "result"}, {"job", id}};
        ProgressReport progress(id);
        auto report = [&progress](double fraction) { progress(fraction); };

        if (afterResolve) afterResolve(*target);
        std::error_code ignored;
        // The target from resolve is canonical, so the root must be too, or relative would not
        // recognise it as the target's beginning.
        auto shareRoot = node::ShareRoot::open(std::filesystem::canonical(*base, ignored).string());
        if (!shareRoot) throw APIError(-1, goneMessage);
        auto relative = shareRoot->relative(*target);
        if (!relative) throw APIError(-1, goneMessage);

        if (op == "list") {
            if (node::hiddenOnTheWay(*relative)) throw APIError(-1, node::badNameMessage);
            // listFolder reports any failure just as none. This open yields the errno first, so a
            // link in the way is told apart from a folder that cannot be opened.
            int probe = shareRoot->openBeneath(*relative, O_PATH | O_DIRECTORY);
            if (probe >= 0) ::close(probe);
            if (linkInTheWay(probe)) throw APIError(-1, goneMessage);
            auto entries = node::listFolder(*shareRoot, *relative);
            if (!entries) throw APIError(-1, folderRefused);
            reply["items"] = node::listingItems(*entries);
        } else if (op == "get") {
            if (node::hiddenOnTheWay(*relative)) throw APIError(-1, node::badNameMessage);
            const Wire wire = Account::shared().wire();
            std::optional<std::pair<int64_t, int64_t>> sent;
            // A round sends the file as it was when opened; the next opens it again and compares
            // size and date. A file changed meanwhile is sent once more, and an unchanged one ends
            // the loop, so at least two rounds run.
            for (;;) {
                int fd = node::openRegularForReading(*shareRoot, *relative);
                if (linkInTheWay(fd)) throw APIError(-1, goneMessage);
                // The status chooses the outcome: with the drive present, -1 ends the job with
                // this error; with it away, 0 leaves it to be held.
                if (fd < 0) throw APIError(place(*share) ? -1 : 0, missingFile);
                node::Descriptor file(fd);
                struct stat info {};
                if (::fstat(file.get(), &info) != 0) throw APIError(place(*share) ? -1 : 0, missingFile);
                const std::pair<int64_t, int64_t> now{static_cast<int64_t>(info.st_size),
                                                      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000};
                // Sent whole when the file is still what it was when its sending began.
                if (sent == now) break;
                auto transit = [&id, now] {
                    return device(Json{{"action", "transit"}, {"job", id}, {"size", now.first}, {"mtime", now.second}});
                };
                // The path leads to the open descriptor, so another file put under the same name
                // does not change what this round sends. file must stay open until the push
                // returns.
                wire.push(file.procPath(), transit(), transit, report);
                sent = now;
            }
            platform::onMain([weak, name = displayName(*target), path = *target] {
                if (auto node = weak.lock())
                    node->note("externaldrive.badge.wifi", "Baixado do HD: " + name, "Pelo site", path);
            });
        } else if (op == "put") {
            // Has to come before the reads below, which take name, url and size unchecked; a
            // missing key in a const Json is undefined behaviour.
            if (auto refusal = node::putRefusal(id, job)) throw APIError(-1, *refusal);
            if (node::hiddenOnTheWay(*relative)) throw APIError(-1, node::badNameMessage);
            const std::string name = job["name"].get<std::string>();
            const std::string url = job["url"].get<std::string>();
            const int64_t size = *node::putSize(job);
            int64_t have = 0;
            // Only a look, since the folder may not exist yet; have then stays 0 and the whole
            // size must fit.
            int existing = shareRoot->openBeneath(*relative, O_PATH | O_DIRECTORY);
            if (linkInTheWay(existing)) throw APIError(-1, goneMessage);
            if (existing >= 0) {
                // From here part owns the descriptor. As it is set this early, a refusal for lack
                // of space also deletes what an earlier attempt left.
                part = PartFile{node::Descriptor(existing), node::partName(id)};
                struct stat info {};
                if (::fstatat(existing, part->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                    have = info.st_size;
            }
            // Measured at the nearest folder that exists: a folder still to be made is no reason to skip it.
            auto free = shareRoot->freeBytes(*relative);
            // Only the remainder has to fit: with a size of 1000 and 400 bytes already there, 600
            // free are enough. Free space that cannot be read does not stop the put.
            if (free && *free < size - have) throw APIError(-1, "Não há espaço livre no HD para este arquivo.");
            int folder = shareRoot->makeFolders(*relative);
            if (linkInTheWay(folder)) throw APIError(-1, goneMessage);
            // A system_error has no API status, so the catch block holds the job instead of ending
            // it and leaves the temporary file for the next attempt.
            if (folder < 0) throw std::system_error(-folder, std::generic_category());
            part = PartFile{node::Descriptor(folder), node::partName(id)};
            int fd = node::openPartFile(part->folder.get(), id);
            if (fd < 0) throw std::system_error(-fd, std::generic_category());
            node::Descriptor file(fd);
            Account::shared().wire().fetch(
                file.procPath(), size, [url] { return url; }, report);
            // A cancel that came during the fetch must be noticed before the move, or a dropped
            // job would still store its file.
            platform::checkCancelled();
            int error = 0;
            auto stored = node::moveIntoFreeName(part->folder.get(), part->name, name, error);
            if (!stored) throw std::system_error(error, std::generic_category());
            // The temporary name no longer exists. With part empty, a failure while sending the
            // result finds nothing to delete.
            part.reset();
            // Before the result goes out: a job handed out again after a lost result stores nothing twice.
            markFinished(id);
            const std::string path = *target + "/" + *stored;
            platform::onMain([weak, title = "Guardado no HD: " + *stored, path] {
                if (auto node = weak.lock()) node->note("externaldrive.badge.plus", title, "Enviado pelo site", path);
            });
        } else {
            throw APIError(-1, "Pedido desconhecido. Atualize o app.");
        }

        // The result, sent again after 2, 4, 8 and 16 s while the server cannot be reached.
        for (int resend = 0;; ++resend) {
            try {
                device(reply);
                return;
            } catch (const APIError& error) {
                // Only status 0 is tried again. The waits are 2 << 0 to 2 << 3, so the fifth
                // failed send is thrown and ends as a hold.
                if (error.status != 0 || resend > 3) throw;
                platform::sleepFor(static_cast<double>(2 << resend));
            }
        }
    } catch (...) {
        std::optional<APIError> failure;
        bool cancelled = platform::isCancelled();
        try {
            // Thrown again only to sort it by type; an exception of another kind leaves failure
            // empty.
            throw;
        } catch (const APIError& error) {
            failure = error;
        } catch (const platform::Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
        if (cancelled || (failure && failure->status == 410)) {
            if (part) part->remove();
            return;
        }
        // Comes before the test for -1 because a drive pulled out mid-job can surface as any
        // error. The job is then held and its temporary file kept.
        if (share && !place(*share)) {
            sendOnce(Json{{"action", "result"}, {"job", id}, {"hold", driveAwayHold}});
            return;
        }
        if (failure && failure->status == -1) {
            if (part) part->remove();
            sendOnce(Json{{"action", "result"}, {"job", id}, {"error", failure->message}});
            return;
        }
        sendOnce(Json{{"action", "result"}, {"job", id}, {"hold", connectionHold}});
    }
}
