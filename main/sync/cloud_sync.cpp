#include "main/sync/cloud_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/sync/relative_date.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/userdirs/userdirs.h"
#include "shared/api_error.h"

namespace {

const char* const kStopped = "A sincronização parou. Tento de novo em instantes.";
const char* const kNoFolder = "A pasta da nuvem não foi encontrada";

class MainLoopTimers : public SyncTimers {
public:
    void every(double seconds, std::function<void()> tick) override {
        timers_.push_back(platform::Timer::every<int>(seconds, owner_, [tick](int&) { tick(); }));
    }
    void after(double seconds, std::function<void()> tick) override {
        platform::after<int>(seconds, owner_, [tick](int&) { tick(); });
    }

private:
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);  // the timers stop with this object
    std::vector<platform::Timer> timers_;
};

std::string hex(const unsigned char* bytes, size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// The first `count` bytes of the SHA-256 digest of `text`, as lower-case hexadecimal digits.
std::string sha256Prefix(const std::string& text, size_t count) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, std::min<size_t>(count, length));
}

// Whether a file's content has been evicted to a cloud provider and is not on disk. Linux
// file systems keep no such files, so a scan never has one to leave alone.
bool evicted(const struct stat&) {
    return false;
}

// Whole seconds since 1970, the fraction cut off toward zero.
int64_t wholeSeconds(const struct timespec& time) {
    int64_t seconds = time.tv_sec;
    if (seconds < 0 && time.tv_nsec > 0) seconds += 1;
    return seconds;
}

struct Walk {
    const CloudSync::Root& root;
    const std::set<std::string>& skip;
    std::map<std::string, CloudSync::Item>& found;

    // `folder` is open; `path` is its absolute path and `relative` its path under the root
    // ("" for the root itself, else ending in "/").
    void enter(int folder, const std::string& path, const std::string& relative, int depth) {
        DIR* listing = ::fdopendir(folder);
        if (!listing) {
            ::close(folder);
            return;
        }
        while (dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            // Hidden names (dot files, and "." and "..") are neither listed nor entered.
            if (name.empty() || name[0] == '.') continue;
            // A name that is not UTF-8 cannot be named to the server, and would spoil every
            // JSON record that held it.
            if (!platform::validUtf8(name)) continue;
            if (depth == 1 && root.twoWay && skip.count(platform::nfc(name))) continue;
            struct stat status {};
            if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(status.st_mode)) {
                int child = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) enter(child, path + "/" + name, relative + name + "/", depth + 1);
                continue;
            }
            if (!S_ISREG(status.st_mode) || evicted(status)) continue;
            std::string key = root.prefix + platform::nfc(relative + name);
            // Two names that differ only in their normalisation meet under one key: the first stays.
            found.emplace(std::move(key), CloudSync::Item{path + "/" + name, static_cast<int64_t>(status.st_size),
                                                          wholeSeconds(status.st_mtim)});
        }
        ::closedir(listing);
    }
};

}  // namespace

std::unique_ptr<SyncTimers> SyncTimers::mainLoop() {
    return std::make_unique<MainLoopTimers>();
}

CloudSync::CloudSync(std::unique_ptr<SyncTimers> timers) : timers_(std::move(timers)) {}

// ---- Scheduling and status ----

void CloudSync::load() {
    std::weak_ptr<CloudSync> weak = weak_from_this();
    auto ask = [weak] {
        if (auto engine = weak.lock()) engine->syncNow();
    };
    timers_->every(120, ask);
    timers_->after(4, ask);
}

void CloudSync::syncNow() {
    Account& account = Account::shared();
    request(account.signedIn(), account.blocked.has_value(), account.me.email, Account::server(), cloudRoot());
}

void CloudSync::request(bool signedIn, bool blocked, const std::string& email, const std::string& server,
                        const std::string& cloud) {
    if (!signedIn || blocked || email.empty() || Prefs::paused()) return;
    if (running) {
        pending = true;
        return;
    }
    struct stat status {};
    if (cloud.empty() || ::stat(cloud.c_str(), &status) != 0) {
        lastError = kNoFolder;
        redraw();
        return;
    }
    running = true;
    openManifest(server, email);
    platform::detach([self = shared_from_this(), email] {
        std::optional<std::string> message;
        try {
            self->run(email);
        } catch (const APIError& error) {
            message = error.message;
        } catch (...) {
            message = kStopped;
        }
        // The pass's listing, scan and plan are freed now, but the allocator would keep their
        // room for this thread: a large account's pass would leave it resident for good.
        ::malloc_trim(0);
        platform::onMain([self, message] { self->finish(message); });
    });
}

void CloudSync::finish(std::optional<std::string> message) {
    running = false;
    progress.reset();
    lastError = std::move(message);
    if (!lastError) lastSync = platform::clock().now();
    if (auto host = app.lock()) host->pokeOnline();
    redraw();
    if (pending) {
        pending = false;
        std::weak_ptr<CloudSync> weak = weak_from_this();
        timers_->after(2, [weak] {
            if (auto engine = weak.lock()) engine->syncNow();
        });
    }
}

void CloudSync::step(int& done, int total) {
    done += 1;
    progress = std::make_pair(done, total);
    redraw();
}

void CloudSync::redraw() {
    if (auto host = app.lock()) host->redrawCloud();
    // Over a copy, each one asked for just before it runs: an observer may subscribe another or
    // let another go while it runs.
    auto observers = observers_;
    for (const auto& observer : observers)
        if (auto changed = observer.lock()) (*changed)();
    std::erase_if(observers_, [](const auto& observer) { return observer.expired(); });
}

std::shared_ptr<void> CloudSync::observe(std::function<void()> changed) {
    auto held = std::make_shared<std::function<void()>>(std::move(changed));
    observers_.push_back(held);
    return held;
}

std::string CloudSync::statusIcon() const {
    if (Prefs::paused()) return "pause.circle";
    if (lastError) return "exclamationmark.icloud";
    if (running) return "arrow.triangle.2.circlepath";
    return "checkmark.icloud";
}

std::string CloudSync::statusText() const {
    if (Prefs::paused()) return "Sincronização pausada";
    if (lastError) return *lastError;
    if (progress) {
        return "Sincronizando " + std::to_string(progress->first) + " de " + std::to_string(progress->second) + "…";
    }
    if (!lastSync) return "Conferindo…";
    auto now = platform::clock().now();
    if (std::chrono::duration<double>(now - *lastSync).count() < 60) return "Tudo em dia";
    return "Tudo em dia · " + relativeDate(*lastSync, now);
}

// ---- Roots and the local scan ----

std::string CloudSync::backupBase() {
    std::string name = macName();
    for (auto& c : name) {
        if (c == '/') c = '-';
    }
    return "Backup do Mac/" + name + "/";
}

const std::vector<CloudSync::BackupFolder>& CloudSync::backupFolders() {
    static const std::vector<BackupFolder> folders = {
        {"Mesa", "Desktop"}, {"Documentos", "Documents"}, {"Imagens", "Pictures"}, {"Filmes", "Movies"}};
    return folders;
}

std::vector<CloudSync::Root> CloudSync::roots() const {
    return roots(cloudRoot(), Prefs::list("backup"), home);
}

std::vector<CloudSync::Root> CloudSync::roots(const std::string& cloud, const std::vector<std::string>& backup,
                                              const std::string& homeFolder) {
    // Where the desktop keeps each folder when it names them in the user's language.
    static const std::map<std::string, std::string> kinds = {
        {"Desktop", "DESKTOP"}, {"Documents", "DOCUMENTS"}, {"Pictures", "PICTURES"}, {"Movies", "VIDEOS"}};
    std::vector<Root> list = {Root{cloud, "", true}};
    for (const auto& folder : backupFolders()) {
        if (std::find(backup.begin(), backup.end(), folder.home) == backup.end()) continue;
        auto local = platform::userDir(kinds.at(folder.home), homeFolder);
        list.push_back(
            Root{local.value_or(homeFolder + "/" + folder.home), backupBase() + folder.display + "/", false});
    }
    return list;
}

std::map<std::string, CloudSync::Item> CloudSync::scan(const Root& root, const std::set<std::string>& skip) {
    std::map<std::string, Item> found;
    std::string base = root.local;
    if (char* real = ::realpath(root.local.c_str(), nullptr)) {
        base = real;
        std::free(real);
    }
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return found;
    Walk{root, skip, found}.enter(folder, base == "/" ? "" : base, "", 1);
    return found;
}

std::map<std::string, CloudSync::Item> CloudSync::scan(const std::vector<Root>& roots,
                                                       const std::set<std::string>& skip) {
    std::map<std::string, Item> merged;
    for (const auto& root : roots) merged.merge(scan(root, skip));  // keys already held stay
    return merged;
}

std::optional<std::string> CloudSync::md5(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The buffer is as large as the file up to 4 MiB and left uninitialised: a pass digests
    // thousands of small files, and clearing 4 MiB for each was most of the work.
    struct stat status {};
    int64_t fileLength = ::fstat(fd, &status) == 0 ? status.st_size : 0;
    const size_t kChunk = size_t(std::clamp<int64_t>(fileLength + 1, 4096, 4194304));
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    for (;;) {
        ssize_t count = ::read(fd, buffer.get(), kChunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // a read error ends the digest like the end of the file
        EVP_DigestUpdate(context, buffer.get(), static_cast<size_t>(count));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return hex(digest, length);
}

// ---- The manifest and the uploads in flight ----

std::string CloudSync::hash(const std::string& text) {
    return sha256Prefix(text, 8);
}

std::string CloudSync::manifestFile() const {
    // Named by the server the loaded data came from, so that it can never be written into
    // the file of another server.
    return baseDir + "/cloud-" + sha256Prefix(server_ + owner, 6) + ".json";
}

void CloudSync::openManifest() {
    openManifest(Account::server(), Account::shared().me.email);
}

void CloudSync::openManifest(const std::string& server, const std::string& email) {
    // The same e-mail on another server is another account, with other files.
    if (owner == email && server_ == server) return;
    owner = email;
    server_ = server;
    manifest = readRecords(manifestFile()).value_or(Records{});
    std::lock_guard lock(flyingMutex_);
    flying = readRecords(manifestFile() + ".envios").value_or(Records{});
}

std::optional<CloudSync::Records> CloudSync::readRecords(const std::string& path) {
    auto text = platform::readFile(path);
    if (!text) return std::nullopt;
    auto value = Object::parse(*text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    Records records;
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        if (!entry.value().is_object()) return std::nullopt;
        Record& record = records[entry.key()];
        for (auto member = entry.value().begin(); member != entry.value().end(); ++member) {
            if (!member.value().is_string()) return std::nullopt;
            record[member.key()] = member.value().get<std::string>();
        }
    }
    return records;
}

namespace {
void writeRecords(const std::string& path, const CloudSync::Records& records) {
    try {
        platform::privateWrite(path, nlohmann::json(records).dump());
    } catch (...) {
        // The next successful write carries the whole dictionary again.
    }
}
}  // namespace

void CloudSync::writeManifest() {
    writeRecords(manifestFile(), manifest);
}

void CloudSync::fly(const std::string& key, const std::optional<Record>& record) {
    std::lock_guard lock(flyingMutex_);
    auto held = flying.find(key);
    if (held != flying.end()) {
        if (record && held->second == *record) return;
        if (record) {
            held->second = *record;
        } else {
            flying.erase(held);
        }
    } else {
        if (!record) return;
        flying.emplace(key, *record);
    }
    writeRecords(manifestFile() + ".envios", flying);
}

std::optional<CloudSync::Record> CloudSync::inFlight(const std::string& key) const {
    std::lock_guard lock(flyingMutex_);
    auto held = flying.find(key);
    if (held == flying.end()) return std::nullopt;
    return held->second;
}

// ---- The files API ----

bool CloudSync::Trashed::covers(const std::string& key) const {
    if (key == path) return true;
    return folder && key.size() > path.size() && key.compare(0, path.size(), path) == 0 && key[path.size()] == '/';
}

std::map<std::string, CloudSync::Remote> CloudSync::listing(const Object& reply) {
    std::map<std::string, Remote> files;
    if (!reply.is_object()) return files;
    auto list = reply.find("files");
    if (list == reply.end() || !list->is_array()) return files;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) continue;
        Remote file;
        if (auto size = entry.find("size"); size != entry.end()) {
            if (size->is_number_integer()) {
                file.size = size->get<int64_t>();
            } else if (size->is_number_float()) {
                file.size = static_cast<int64_t>(size->get<double>());
            }
        }
        if (auto etag = entry.find("etag"); etag != entry.end() && etag->is_string())
            file.etag = etag->get<std::string>();
        // A later entry for the same file, in whatever normalisation it came, replaces the earlier.
        files[platform::nfc(path->get<std::string>())] = std::move(file);
    }
    return files;
}

std::vector<CloudSync::Trashed> CloudSync::trashListing(const Object& reply) {
    std::vector<Trashed> entries;
    if (!reply.is_object()) return entries;
    for (const char* member : {"items", "gone"}) {
        auto list = reply.find(member);
        if (list == reply.end() || !list->is_array()) continue;
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            auto path = entry.find("path");
            if (path == entry.end() || !path->is_string()) continue;
            auto folder = entry.find("folder");
            entries.push_back(Trashed{platform::nfc(path->get<std::string>()),
                                      folder != entry.end() && folder->is_boolean() && folder->get<bool>()});
        }
    }
    return entries;
}

std::map<std::string, CloudSync::Remote> CloudSync::remote() {
    return listing(Account::shared().call("files?all=sync"));
}

std::vector<CloudSync::Trashed> CloudSync::trashed() {
    return trashListing(Account::shared().call("files?trash=1"));
}

// ---- The upload of one file ----

namespace {

// The identifier of a multipart plan; none for a single-request plan.
std::optional<std::string> uploadOf(const CloudSync::Object& plan) {
    if (!plan.is_object()) return std::nullopt;
    auto upload = plan.find("upload");
    if (upload == plan.end() || !upload->is_string()) return std::nullopt;
    return upload->get<std::string>();
}

CloudSync::Object filesAction(const char* action, const std::string& upload) {
    return Account::shared().call("files", CloudSync::Object{{"action", action}, {"upload", upload}});
}

}  // namespace

std::string CloudSync::send(const std::string& key, const Item& item, const Object& batchPlan) {
    const Record meta = {{"size", std::to_string(item.size)}, {"mtime", std::to_string(item.mtime)}};
    Object plan = batchPlan;

    // An upload of this very file that an earlier pass left unfinished is continued.
    auto earlier = inFlight(key);
    if (earlier && earlier->count("upload") && earlier->count("size") && earlier->at("size") == meta.at("size") &&
        earlier->count("mtime") && earlier->at("mtime") == meta.at("mtime")) {
        const std::string resumed = earlier->at("upload");
        std::optional<Object> missing;
        try {
            missing = filesAction("parts", resumed);
        } catch (const APIError&) {
            // The server no longer knows it: the file goes up from the batch plan.
        }
        if (missing && missing->is_object()) {
            if (auto opened = uploadOf(plan)) {
                try {
                    filesAction("abort", *opened);
                } catch (const APIError&) {
                }
            }
            plan = std::move(*missing);
            plan["upload"] = resumed;
        }
    }

    Wire wire = Account::shared().wire();
    if (auto upload = uploadOf(plan)) {
        Record record = {{"upload", *upload}, {"size", meta.at("size")}, {"mtime", meta.at("mtime")}};
        platform::onMainSync([&] { fly(key, record); });
        wire.push(item.path, plan, [upload] { return filesAction("parts", *upload); });
        Object reply = filesAction("finish", *upload);
        std::string etag;
        if (reply.is_object() && reply.contains("etag") && reply["etag"].is_string()) etag = reply["etag"];
        platform::onMainSync([&] { fly(key, std::nullopt); });
        return etag;
    }
    wire.push(item.path, plan, [plan] { return plan; });
    return "";
}
