// The sync pass: reconciliation of the listing, the local scan and the manifest, then the
// transfers and the report at the end. Runs in the pass's task; every change of the manifest,
// every activity entry and every progress step waits for the main thread. A large pass folds
// them into a few hops a second, so that the main thread does no work per file: the records of
// finished transfers wait for the next hop, and the manifest file is written from the task
// (nothing else changes the manifest while a pass runs) each time an eighth of it is new.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <system_error>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/sync/cloud_sync.h"
#include "main/sync/sync_plan.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/trash/trash.h"
#include "shared/api_error.h"

namespace fs = std::filesystem;

namespace {

const size_t batchSize = 50;
const size_t entriesUpTo = 20;   // per-file activity entries only for passes this small
const int stepsShownUpTo = 100;  // larger passes show their progress at most every `stepEvery`
const auto stepEvery = std::chrono::milliseconds(250);

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whole seconds of the file's last content change; the distant past when it cannot be read.
int64_t mtimeOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return INT64_MIN;
    return status.st_mtim.tv_sec;
}

bool present(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

[[noreturn]] void fileError(std::error_code error, const fs::path& from, const fs::path& to) {
    throw fs::filesystem_error(error.message(), from, to, error);
}

CloudSync::Record entry(int64_t size, int64_t mtime, const std::string& etag) {
    return {{"size", std::to_string(size)}, {"mtime", std::to_string(mtime)}, {"etag", etag}};
}

int64_t seconds(CloudSync::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

void CloudSync::tidy(const std::string& key) const {
    tidy(roots().front().local, key);
}

void CloudSync::tidy(const std::string& cloud, const std::string& key) {
    std::string root = cloud;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    fs::path folder = fs::path(root + "/" + key).parent_path();
    while (folder.string().rfind(root + "/", 0) == 0) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().filename() != ".DS_Store") return;
        }
        if (error) return;
        ::unlink((folder / ".DS_Store").c_str());
        if (::rmdir(folder.c_str()) != 0) return;
        folder = folder.parent_path();
    }
}

namespace {

class Pass {
public:
    Pass(CloudSync& engine, std::string email) : engine_(engine), email_(std::move(email)) {}

    void run() {
        listing_ = engine_.remote();
        auto excludedList = Prefs::list("excluded");
        excluded_ = std::set<std::string>(excludedList.begin(), excludedList.end());
        roots_ = engine_.roots();
        cloud_ = roots_.front().local;
        local_ = CloudSync::scan(roots_, excluded_);
        int64_t now = seconds(platform::clock().now());
        std::vector<std::string> prefixes;
        for (const auto& root : roots_)
            if (!root.twoWay) prefixes.push_back(root.prefix);

        plan_ = SyncPlan::classify(local_, engine_.manifest, listing_, now, prefixes, CloudSync::md5);
        if (plan_.pending) engine_.pending = true;
        if (!plan_.records.empty()) {
            platform::onMainSync([&] {
                for (const auto& record : plan_.records)
                    engine_.manifest[record.key] = entry(record.size, record.mtime, record.etag);
            });
            unwritten_ += plan_.records.size();
        }
        if (!plan_.missing.empty()) settleMissing();
        for (auto& download :
             SyncPlan::newCloudFiles(listing_, local_, engine_.manifest, excluded_, Prefs::str("newFiles")))
            plan_.downloads.push_back(std::move(download));
        for (const auto& conflict : plan_.conflicts) setAside(conflict);

        total_ = static_cast<int>(plan_.uploads.size() + plan_.downloads.size());
        try {
            bool goesOn = uploadAll();
            keep(true);
            if (!goesOn) return;
            for (const auto& download : plan_.downloads) {
                goesOn = fetch(download);
                if (!goesOn) break;
            }
            keep(true);
            if (!goesOn) return;
        } catch (...) {
            // What finished before the failure stays recorded.
            try {
                keep(true);
            } catch (...) {
            }
            throw;
        }
        finish();
    }

private:
    void settleMissing() {
        std::vector<CloudSync::Trashed> trash = engine_.trashed();
        auto fates = SyncPlan::resolveMissing(plan_.missing, trash, listing_, engine_.manifest, local_,
                                              [&](const std::string& key) {
                                                  auto place = SyncPlan::place(cloud_, key);
                                                  return place && !present(*place);
                                              });
        bool entries = plan_.missing.size() <= entriesUpTo;
        for (const auto& fate : fates) {
            switch (fate.kind) {
                case SyncPlan::Fate::Kind::Move:
                    follow(fate);
                    break;
                case SyncPlan::Fate::Kind::Trash: {
                    platform::moveToTrash(fate.item.path);
                    CloudSync::tidy(cloud_, fate.key);
                    std::string name = lastComponent(fate.item.path);
                    platform::onMainSync([&] {
                        engine_.manifest.erase(fate.key);
                        if (entries)
                            activity("trash", "Apagado na nuvem: " + name, "Foi para o Lixo deste computador",
                                     std::nullopt);
                    });
                    break;
                }
                case SyncPlan::Fate::Kind::MarkGone:
                    platform::onMainSync([&] {
                        auto held = engine_.manifest.find(fate.key);
                        if (held != engine_.manifest.end()) held->second["gone"] = "1";
                    });
                    break;
                case SyncPlan::Fate::Kind::Upload:
                    plan_.uploads.push_back({fate.key, fate.item, std::nullopt});
                    break;
                case SyncPlan::Fate::Kind::Stay:
                    break;
            }
        }
        engine_.writeManifest();
    }

    // The server moved a file: the Mac's copy follows it.
    void follow(const SyncPlan::Fate& fate) {
        fs::path target = *SyncPlan::place(cloud_, fate.target);
        fs::create_directories(target.parent_path());
        if (std::error_code error = platform::moveNoReplace(fate.item.path, target)) {
            // Taken since it was looked at: left alone, decided again by the next pass.
            if (error == std::errc::file_exists) return;
            fileError(error, fate.item.path, target);
        }
        CloudSync::tidy(cloud_, fate.key);
        platform::onMainSync([&] {
            engine_.manifest.erase(fate.key);
            engine_.manifest[fate.target] = entry(fate.item.size, fate.item.mtime, fate.etag);
        });
    }

    // Both sides changed: the Mac's version gets a new name, the server's keeps the old one.
    void setAside(const SyncPlan::Conflict& conflict) {
        fs::path from = conflict.item.path;
        std::string name = from.filename().string();
        fs::path to = from.parent_path() / SyncPlan::conflictName(name, seconds(platform::clock().now()));
        if (std::error_code error = platform::moveNoReplace(from, to)) fileError(error, from, to);
        plan_.downloads.push_back({conflict.key, std::nullopt});
        engine_.pending = true;
        platform::onMainSync([&] {
            activity("doc.on.doc", "Mudou nos dois lados: " + name, "Guardei as duas versões",
                     from.parent_path().string());
        });
    }

    void activity(const std::string& icon, const std::string& title, const std::string& detail,
                  const std::optional<std::string>& path) {
        if (auto host = engine_.app.lock()) host->activity(icon, title, detail, path);
    }

    // One more transfer done: shown at once in a small pass, else when `stepEvery` has passed
    // since the last one shown, and always the last. The records waiting go along.
    void step() {
        ++done_;
        auto now = std::chrono::steady_clock::now();
        if (total_ > stepsShownUpTo && done_ < total_ && now - shownAt_ < stepEvery) return;
        shownAt_ = now;
        platform::onMainSync([&] {
            takeLanded();
            int before = done_ - 1;
            engine_.step(before, total_);
        });
    }

    // A finished transfer's manifest record. A small pass shows its activity entry with it at once.
    void landed(SyncPlan::Record record, const char* icon, const std::string& title, const char* detail,
                const std::string& path) {
        landed_.push_back(std::move(record));
        if (total_ > static_cast<int>(entriesUpTo)) return;
        platform::onMainSync([&] {
            takeLanded();
            activity(icon, title, detail, path);
        });
    }

    // Main thread: the records waiting go into the manifest, made here, so that the manifest's
    // memory comes from the main thread's own allocations and not from among the pass's.
    void takeLanded() {
        for (const auto& record : landed_) engine_.manifest[record.key] = entry(record.size, record.mtime, record.etag);
        unwritten_ += landed_.size();
        landed_.clear();
    }

    // The records waiting go into the manifest, and its file is written when `always`, or when
    // an eighth of it (at least a batch) changed since it was last written: a crash in between
    // loses only records that the next pass takes again from the listing (same size, and the
    // etag the digest or a multipart one) without sending or fetching anything again.
    void keep(bool always) {
        size_t changed = unwritten_ + landed_.size();
        if (changed == 0) return;
        if (!always && changed < std::max(batchSize, engine_.manifest.size() / 8)) return;
        if (!landed_.empty()) platform::onMainSync([&] { takeLanded(); });
        engine_.writeManifest();
        unwritten_ = 0;
    }

    // The pass goes on only for the account it started with (the one whose token the calls
    // carry), and only while sync is not paused.
    bool goOn() { return Account::shared().activeEmail() == email_ && !Prefs::paused(); }

    // Returns false when the pass must stop here.
    bool uploadAll() {
        const auto& uploads = plan_.uploads;
        for (size_t first = 0; first < uploads.size(); first += batchSize) {
            size_t end = std::min(uploads.size(), first + batchSize);
            CloudSync::Object files = CloudSync::Object::array();
            for (size_t i = first; i < end; ++i) {
                CloudSync::Object file = {{"path", uploads[i].key}, {"size", uploads[i].item.size}};
                if (uploads[i].base) file["etag"] = *uploads[i].base;
                files.push_back(std::move(file));
            }
            CloudSync::Object reply =
                Account::shared().call("files", CloudSync::Object{{"action", "batch"}, {"files", files}});
            CloudSync::Object answers = CloudSync::Object::array();
            if (reply.is_object() && reply.contains("files") && reply["files"].is_array()) answers = reply["files"];
            size_t paired = std::min(answers.size(), end - first);
            for (size_t i = 0; i < paired; ++i) {
                const auto& upload = uploads[first + i];
                const auto& answer = answers[i];
                step();
                if (flag(answer, "full")) {
                    full_ = true;
                    continue;
                }
                if (flag(answer, "conflict")) {
                    engine_.pending = true;
                    continue;
                }
                if (!goOn()) return false;
                // What a one-request upload is about to send, to recognise it in the next listing.
                bool oneRequest = !(answer.is_object() && answer.contains("upload") && answer["upload"].is_string());
                auto digest = oneRequest ? CloudSync::md5(upload.item.path) : std::nullopt;
                std::string etag = engine_.send(upload.key, upload.item, answer);
                // Edited while it went up: the next pass sees it changed and sends it again.
                if (mtimeOf(upload.item.path) != upload.item.mtime) engine_.pending = true;
                landed({upload.key, upload.item.size, upload.item.mtime, etag}, "icloud.and.arrow.up",
                       "Enviado: " + lastComponent(upload.key), "para a nuvem", upload.item.path);
                uploaded_.push_back(upload.key);
                sent_.push_back({upload.key, upload.item, etag, digest});
            }
            keep(false);
        }
        return true;
    }

    static bool flag(const CloudSync::Object& answer, const char* name) {
        if (!answer.is_object()) return false;
        auto value = answer.find(name);
        return value != answer.end() && value->is_boolean() && value->get<bool>();
    }

    std::optional<std::string> downloadLink(const std::string& key) {
        CloudSync::Object reply =
            Account::shared().call("files", CloudSync::Object{{"action", "download"}, {"path", key}});
        if (reply.is_object() && reply.contains("url") && reply["url"].is_string())
            return reply["url"].get<std::string>();
        return std::nullopt;
    }

    // Returns false when the pass must stop here.
    bool fetch(const SyncPlan::Download& download) {
        step();
        if (!goOn()) return false;
        const std::string& key = download.key;
        auto place = SyncPlan::place(cloud_, key);
        if (!place || !insideRealCloud(*place)) return true;
        auto url = downloadLink(key);
        if (!url) return true;
        auto listed = listing_.find(key);
        std::string etag = listed == listing_.end() ? "" : listed->second.etag;
        std::optional<int64_t> size;
        if (listed != listing_.end()) size = listed->second.size;
        fs::path part = partOf(key, *place);
        try {
            Account::shared().wire().fetch(part, size, [&] {
                try {
                    if (auto fresh = downloadLink(key)) return *fresh;
                } catch (const platform::Cancelled&) {
                    throw;
                } catch (...) {
                }
                return *url;
            });
        } catch (const APIError& error) {
            if (error.status != 404) throw;
            std::error_code ignored;
            fs::remove(part, ignored);
            engine_.pending = true;
            return true;
        }
        if (!matches(part, size.value_or(-1), etag)) {
            std::error_code ignored;
            fs::remove(part, ignored);
            engine_.pending = true;
            return true;
        }
        if (download.item) {
            if (mtimeOf(*place) != download.item->mtime) {  // edited on the Mac meanwhile
                engine_.pending = true;
                return true;
            }
            platform::moveToTrash(*place);
        } else if (present(*place)) {
            engine_.pending = true;
            return true;
        }
        if (std::error_code error = platform::moveNoReplace(part, *place)) {
            if (error != std::errc::file_exists) fileError(error, part, *place);
            engine_.pending = true;  // taken since it was looked at: the next pass decides again
            return true;
        }
        struct stat status {};
        int64_t landedSize = 0, landedTime = seconds(platform::clock().now());
        if (::stat(place->c_str(), &status) == 0) {
            landedSize = status.st_size;
            landedTime = status.st_mtim.tv_sec;
        }
        landed({key, landedSize, landedTime, etag}, "icloud.and.arrow.down", "Baixado: " + place->filename().string(),
               "da nuvem", place->string());
        keep(false);
        sweep(place->parent_path());
        return true;
    }

    fs::path partOf(const std::string& key, const fs::path& place) const {
        auto listed = listing_.find(key);
        return place.parent_path() /
               SyncPlan::partName(listed == listing_.end() ? "" : listed->second.etag, CloudSync::hash(key));
    }

    // Partial files are named after a version; once a newer version of their file has come down
    // nothing would ever resume them. After a download lands, its folder keeps only the partial
    // files of this pass's downloads.
    void sweep(const fs::path& folder) {
        if (wanted_.empty()) {
            for (const auto& download : plan_.downloads)
                if (auto place = SyncPlan::place(cloud_, download.key)) wanted_.insert(partOf(download.key, *place));
        }
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            std::string name = entry->path().filename().string();
            if (name.rfind(".hlv-", 0) != 0 || name.size() < 10 || name.compare(name.size() - 5, 5, ".part") != 0)
                continue;
            if (wanted_.contains(entry->path())) continue;
            std::error_code ignored;
            fs::remove(entry->path(), ignored);
        }
    }

    // The downloaded file is the listed version: its size, and its digest when the etag is one.
    static bool matches(const fs::path& part, int64_t size, const std::string& etag) {
        std::error_code error;
        auto held = fs::file_size(part, error);
        if (error || static_cast<int64_t>(held) != size) return false;
        if (!SyncPlan::digestEtag(etag)) return true;
        return CloudSync::md5(part.string()) == std::optional<std::string>(etag);
    }

    // A folder of the cloud folder that is a link to elsewhere must not let a server path write
    // outside it.
    bool insideRealCloud(const fs::path& place) {
        std::error_code error;
        fs::path realRoot = fs::weakly_canonical(cloud_, error);
        if (error) return false;
        fs::path realParent = fs::weakly_canonical(place.parent_path(), error);
        if (error) return false;
        std::string root = realRoot.string(), parent = realParent.string();
        return parent == root || parent.rfind(root + "/", 0) == 0;
    }

    void finish() {
        if (!uploaded_.empty()) {
            auto fresh = engine_.remote();
            // A file sent in one request learns its etag from this listing, but only when that
            // etag is the digest of what went up (or of what the file holds now): the listing may
            // already show a version another device wrote since, and taking its etag would mark
            // this Mac in step with a version it never had, so that its next edit would silently
            // replace it. Without the etag the next pass sees the difference and keeps both.
            std::map<std::string, std::string> learned;
            for (const auto& sent : sent_) {
                auto listed = fresh.find(sent.key);
                if (!sent.etag.empty() || listed == fresh.end() || !SyncPlan::digestEtag(listed->second.etag)) continue;
                const std::string& etag = listed->second.etag;
                if (sent.digest == std::optional<std::string>(etag) ||
                    CloudSync::md5(sent.item.path) == std::optional<std::string>(etag)) {
                    learned[sent.key] = etag;
                }
            }
            platform::onMainSync([&] {
                for (const auto& [key, etag] : learned) {
                    auto held = engine_.manifest.find(key);
                    if (held != engine_.manifest.end()) held->second["etag"] = etag;
                }
            });
            engine_.writeManifest();
            try {
                Account::shared().call("files", CloudSync::Object{{"action", "synced"}, {"count", uploaded_.size()}});
            } catch (const platform::Cancelled&) {
                throw;
            } catch (...) {
                // Best effort: the server's count is a courtesy.
            }
            Account::shared().refresh();
            platform::onMainSync([&] {
                if (auto host = engine_.app.lock()) host->synced(uploaded_, total_);
            });
        }
        if (full_) throw APIError(413, "Espaço cheio: parte dos arquivos não subiu");
    }

    CloudSync& engine_;
    std::string email_;
    std::map<std::string, CloudSync::Remote> listing_;
    std::set<std::string> excluded_;
    std::vector<CloudSync::Root> roots_;
    std::string cloud_;
    std::map<std::string, CloudSync::Item> local_;
    SyncPlan plan_;
    int total_ = 0;
    int done_ = 0;
    std::chrono::steady_clock::time_point shownAt_;  // when a step was last shown
    std::vector<SyncPlan::Record> landed_;           // records not yet in the manifest
    size_t unwritten_ = 0;                           // records in the manifest since its file was last written
    bool full_ = false;
    std::vector<std::string> uploaded_;
    struct Sent {
        std::string key;
        CloudSync::Item item;
        std::string etag;                   // what the upload returned; empty for one request
        std::optional<std::string> digest;  // MD5 of the file as it was sent in one request
    };
    std::vector<Sent> sent_;
    std::set<fs::path> wanted_;  // the partial files of this pass's downloads
};

}  // namespace

void CloudSync::run(const std::string& email) {
    Pass(*this, email).run();
}
