#pragma once
// The sync engine: keeps the local cloud folder of the signed-in account in two-way step with
// the account and copies the chosen home folders one way into it. One instance, owned by the
// application; anyone asks for a pass with `syncNow`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the engine reaches of services built after it (the cloud panel, the online drive);
// the application connects it when both exist.
class SyncHost {
public:
    virtual ~SyncHost() = default;
    virtual void redrawCloud() = 0;  // the cloud panel's view needs display
    virtual void pokeOnline() = 0;   // the online drive should look at the account again
    // An entry of the activity feed.
    virtual void activity(const std::string& /*icon*/, const std::string& /*title*/, const std::string& /*detail*/,
                          const std::optional<std::string>& /*path*/) {}
    // The end-of-pass report of a pass that sent files: their keys, and the transfers it planned.
    virtual void synced(const std::vector<std::string>& /*keys*/, int /*total*/) {}
};

// Where the engine's timers run: the main run loop in the application.
class SyncTimers {
public:
    virtual ~SyncTimers() = default;
    virtual void every(double seconds, std::function<void()> tick) = 0;
    virtual void after(double seconds, std::function<void()> tick) = 0;
    static std::unique_ptr<SyncTimers> mainLoop();
};

class CloudSync : public std::enable_shared_from_this<CloudSync> {
public:
    using Clock = std::chrono::system_clock;
    using Record = std::map<std::string, std::string>;
    using Records = std::map<std::string, Record>;
    using Object = nlohmann::json;

    // A sync root: a local folder and the prefix its files get in the account.
    struct Root {
        std::string local;
        std::string prefix;
        bool twoWay = false;
        bool operator==(const Root&) const = default;
    };
    // A scanned local file.
    struct Item {
        std::string path;
        int64_t size = 0;
        int64_t mtime = 0;
        bool operator==(const Item&) const = default;
    };
    // A file of the server's listing.
    struct Remote {
        int64_t size = 0;
        std::string etag;
        bool operator==(const Remote&) const = default;
    };
    // An entry of the server's trash listing.
    struct Trashed {
        std::string path;
        bool folder = false;
        bool operator==(const Trashed&) const = default;
        // True when this entry stands for `key`: the same path, or a folder above it.
        bool covers(const std::string& key) const;
    };
    struct BackupFolder {
        const char* display;  // the folder's name in the account
        const char* home;     // its name in the home folder, as the "backup" setting stores it
    };

    explicit CloudSync(std::unique_ptr<SyncTimers> timers = SyncTimers::mainLoop());
    virtual ~CloudSync() = default;
    CloudSync(const CloudSync&) = delete;
    CloudSync& operator=(const CloudSync&) = delete;

    std::weak_ptr<SyncHost> app;
    bool running = false;
    std::atomic<bool> pending{false};  // also set by the running pass from its task
    std::optional<Clock::time_point> lastSync;
    std::optional<std::string> lastError;
    std::optional<std::pair<int, int>> progress;  // (done, total) during the transfer phase
    // Both change on the main thread only; while a pass runs, the pass's own task may read
    // them (its changes wait for the main thread), and `flying` also through `inFlight`.
    Records manifest;
    Records flying;
    std::string owner;  // e-mail of the account whose manifest and uploads in flight are loaded

    // Scheduling and status.
    void load();
    void syncNow();
    void step(int& done, int total);
    std::string statusIcon() const;
    std::string statusText() const;
    // Runs `changed` on the main thread each time the engine redraws the cloud panel for a
    // change of what `statusText` says (a pass's progress and end, a missing cloud folder), for
    // as long as the returned handle is kept. The cloud panel is redrawn through the host; views that come
    // and go (the preferences page) subscribe here.
    [[nodiscard]] std::shared_ptr<void> observe(std::function<void()> changed);

    // Roots and the local scan.
    static std::string backupBase();
    static const std::vector<BackupFolder>& backupFolders();
    std::vector<Root> roots() const;
    static std::vector<Root> roots(const std::string& cloud, const std::vector<std::string>& backup,
                                   const std::string& homeFolder);
    static std::map<std::string, Item> scan(const Root& root, const std::set<std::string>& skip);
    // Every root scanned and merged in order; a key met again in a later root is dropped.
    static std::map<std::string, Item> scan(const std::vector<Root>& roots, const std::set<std::string>& skip);
    static std::optional<std::string> md5(const std::string& path);

    // The manifest and the uploads in flight.
    static std::string hash(const std::string& text);
    std::string manifestFile() const;
    void openManifest();
    void openManifest(const std::string& server, const std::string& email);
    void writeManifest();
    void fly(const std::string& key, const std::optional<Record>& record);
    // The upload in flight of `key`, from any thread.
    std::optional<Record> inFlight(const std::string& key) const;
    // The records of a state file; none unless it is an object of objects of strings.
    static std::optional<Records> readRecords(const std::string& path);

    // The files API.
    std::map<std::string, Remote> remote();
    std::vector<Trashed> trashed();
    static std::map<std::string, Remote> listing(const Object& reply);
    static std::vector<Trashed> trashListing(const Object& reply);

    // The upload of one file accepted by a batch answer; returns the server's etag, empty
    // after a single-request upload.
    std::string send(const std::string& key, const Item& item, const Object& plan);

    // Removes the folders of the cloud folder that a moved or deleted file left empty (a lone
    // ".DS_Store" counts as empty), up to but never including the cloud folder itself.
    void tidy(const std::string& key) const;
    static void tidy(const std::string& cloud, const std::string& key);

protected:
    // One pass for the account of `email`, inside its task.
    virtual void run(const std::string& email);
    // Starts a pass when one may start now (the account's state, the pause and the cloud
    // folder allow it); what `syncNow` does once it knows the account.
    void request(bool signedIn, bool blocked, const std::string& email, const std::string& server,
                 const std::string& cloud);

private:
    void finish(std::optional<std::string> message);
    void redraw();

    std::unique_ptr<SyncTimers> timers_;
    mutable std::mutex flyingMutex_;  // held by the main thread while it changes `flying`
    std::vector<std::weak_ptr<std::function<void()>>> observers_;
    std::string server_;  // server address of the loaded manifest: with `owner`, names its files
};
