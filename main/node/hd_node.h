#pragma once
// The drive node: folders and drives of this computer that the user publishes to the website,
// which lists them, downloads files from them and stores files onto them while the computer is
// on. One node for the life of the process: its shares ("hdShares"), the long poll that keeps the
// server informed and brings the website's jobs, and the jobs themselves, each in a task of its
// own. Node state changes on the main thread only; the loop and the jobs hop there for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/app/links.h"

class QSocketNotifier;
namespace node {
struct DrivePlaces;
}
namespace platform {
class MountInfoFile;
class SleepLock;
class WakeWatch;
}  // namespace platform

// What the node reaches of the application: the activity feed and the cloud panel's redraw.
class NodeHost {
public:
    virtual ~NodeHost() = default;
    virtual void redrawCloud() = 0;
    virtual void activity(const std::string& icon, const std::string& title, const std::string& detail,
                          const std::optional<std::string>& path) = 0;
};

class HDNode : public DriveNodeLink, public std::enable_shared_from_this<HDNode> {
public:
    using Date = std::chrono::system_clock::time_point;
    using Json = nlohmann::json;

    // One published folder or drive, kept in "hdShares" as JSON with the field names as keys.
    struct Share {
        std::string id;                  // lower-case random UUID; the website knows the share by it
        std::string path;                // absolute path as the user chose it
        std::string name;                // display name when it was added
        std::optional<std::string> vol;  // UUID of the drive that held it, for paths on a drive
        bool operator==(const Share&) const = default;
    };

    HDNode();
    ~HDNode() override;
    HDNode(const HDNode&) = delete;
    HDNode& operator=(const HDNode&) = delete;

    std::weak_ptr<NodeHost> app;  // set before `start`; entries and redraws are skipped without it
    std::vector<Share> shares;
    std::optional<Date> lastPoll;
    std::optional<std::string> lastError;
    // The jobs running now (the footer shows drive activity while there is one).
    int active() const { return static_cast<int>(jobs_.size()); }

    // Loads the shares, keeps the machine awake when asked, starts the loop and follows wakes and
    // mount changes. Once.
    void start();
    // Abandons the current poll (nothing waits for it) and starts a fresh loop.
    void restart() override;
    // Ends the loop and every job (nothing waits for them); `restart` starts the loop again.
    void stop();
    // Holds the keep-awake block exactly while something is shared and "hdAwake" is on.
    void updateAwake();
    // Publishes `path` (nothing when it is shared already) / withdraws every share of `path`.
    void add(const std::string& path);
    void remove(const std::string& path);

    // DriveNodeLink: what the application's other parts read.
    std::vector<std::string> sharePaths() const override;
    int activeJobs() const override { return active(); }

    // Whether the keep-awake block is held now (after the requests so far were carried out).
    bool awakeHeld() const;

    // Where drives are mounted and how they are named; the system's unless a test gives its own.
    static node::DrivePlaces places();
    static void setPlaces(const std::optional<node::DrivePlaces>& replacement);
    // The UUID of the drive that holds `path`, for a path on a mounted drive.
    static std::optional<std::string> volume(const std::string& path);
    // The mount points of the external drives attached now, in the mount table's order.
    static std::vector<std::string> externalVolumes();
    // Where `share` is now, or none while it cannot be reached. Any thread.
    static std::optional<std::string> place(const Share& share);

    // How the node names a path: its last component (a trailing "/" ignored).
    static std::string displayName(const std::string& path);

    // The JSON array of `shares` ("vol" only where present).
    static std::string encodeShares(const std::vector<Share>& shares);
    // The shares of a stored array; none when the text is not such an array or any share lacks
    // "id", "path" or "name" (the whole list is then ignored for the run).
    static std::optional<std::vector<Share>> decodeShares(std::string_view json);

    // Where `relative` (a "/"-separated path from the website) leads inside the share at `base`,
    // links resolved: "." and ".." are applied to the text first, then links are followed, and
    // the result must be the root or lie below it. Links that stay inside are allowed, the
    // target need not exist. None for an escape, a NUL, or a root that cannot be resolved.
    static std::optional<std::string> resolve(const std::string& base, std::string_view relative);

    // (size, whole seconds of the modification time × 1000) of a regular file, links followed;
    // none for anything else.
    static std::optional<std::pair<int64_t, int64_t>> stamp(const std::string& path);

    // The poll message of these shares and running jobs (see `tick`).
    static Json pollMessage(const std::vector<Share>& shares, const std::vector<std::string>& active);

    // Tests: runs between a job's path decision and its first open of the disk.
    static inline std::function<void(const std::string& target)> afterResolve;

    // One poll pass, off the main thread; the seconds until the next: 0.2 with shares, 600
    // without, 10 after a failed poll, 20 while the account cannot poll.
    double tick(const std::shared_ptr<std::stop_source>& loop);

private:
    void save();
    void apply(const Json& reply);
    void handle(const std::string& id, const Json& job);
    void redraw();
    void note(const std::string& icon, const std::string& title, const std::string& detail, const std::string& path);

    std::shared_ptr<std::stop_source> loop_;                         // the live loop's cancellation
    std::map<std::string, std::shared_ptr<std::stop_source>> jobs_;  // running jobs by id
    int busy_ = 0;                                                   // jobs holding a transfer slot
    std::unique_ptr<platform::SleepLock> awake_;
    std::unique_ptr<platform::WakeWatch> wakes_;
    std::unique_ptr<platform::MountInfoFile> mounts_;
    std::unique_ptr<QSocketNotifier> mountNotice_;
    bool started_ = false;
};
