#pragma once
// The part the desktop plays for an online drive: a FUSE mount (libfuse3's low-level API) that
// shows the extension's items, one inode per identifier, to this user alone, read-only. It keeps
// the replica: the tree from the working-set enumeration with its anchor, and the fetched
// contents, named by identifier and version, in the replica folder. Folders list what the
// extension enumerates for them (what it knows when that fails); a file's contents download on
// first open through fetchContents, shared by every handle, and reads wait only for the bytes
// they need.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/fileprovider/front_tree.h"
#include "platform/fileprovider/provider.h"

struct fuse_session;

namespace platform {

class FuseFront {
public:
    struct Options {
        std::filesystem::path mountPoint;
        std::filesystem::path replica;  // the domain's own folder: contents and the tree
        std::string name;               // shown as the mount's source ("HALVORA-Nuvem")
    };

    FuseFront(ReplicatedExtension& extension, Options options);
    ~FuseFront();
    FuseFront(const FuseFront&) = delete;
    FuseFront& operator=(const FuseFront&) = delete;

    // Mounts at the mount point (which must exist). The reason in the system's words when it
    // cannot.
    std::optional<std::string> mount();
    // Loads the saved tree, goes on from its anchor (or lists the working set afresh), and
    // serves the mount until it is unmounted or `stop` is called. Requests that come before the
    // tree is known wait for it.
    void serve();
    // Ends `serve`: reads and listings still waiting give up, downloads are cancelled, and the
    // mount is unmounted (lazily, so programs still inside keep what they opened until they let
    // go). Any thread.
    void stop();
    // The extension's working set changed: the tree goes on from its anchor, in the background.
    void workingSetChanged();

    // The file name of one version of an item in the replica.
    static std::string replicaName(const ItemIdentifier& id, const std::string& contentVersion);

    struct Ops;  // the libfuse callbacks

private:
    struct Fetch;
    struct FileHandle;
    struct DirHandle;

    // Talking to the extension, waiting for its one answer (or for `stop`).
    std::shared_ptr<Enumerator> enumeratorOf(const ItemIdentifier& container, std::optional<ProviderError>& error);
    struct Listing {
        std::vector<ItemRef> items;
        std::optional<ProviderError> error;
    };
    Listing list(const ItemIdentifier& container);
    struct ChangeList {
        std::vector<ItemRef> updated;
        std::vector<ItemIdentifier> deleted;
        std::optional<SyncAnchor> anchor;
        std::optional<ProviderError> error;
    };
    ChangeList changes(const SyncAnchor& anchor);
    std::optional<SyncAnchor> currentAnchor();

    // The tree.
    void syncLoop();
    void syncWorkingSet();
    void loadSaved();
    void publish(const TreeChange& change);
    void waitReady();

    // Contents.
    void scanReplica();
    // The bytes of a file's current version the replica holds, whether that is all of it, and
    // whether a download of it is under way.
    struct Held {
        int64_t bytes = 0;
        bool whole = false;
        bool changing = false;
    };
    Held held(const FrontNode& node);
    // The kernel forgets an inode's attributes (its block count changed).
    void attributesChanged(uint64_t ino);
    std::string nameOf(const FrontNode& node);
    std::shared_ptr<Fetch> startFetch(const FrontNode& node, const std::string& name);
    // Opens the file a fetch writes to once its progress names it (the fetch's mutex held), and
    // gives its path when it opened it now; notePartial records it (the fetch's mutex not held).
    std::optional<std::filesystem::path> openPartial(Fetch& fetch);
    void notePartial(const std::string& name, const std::optional<std::filesystem::path>& file);
    void finishFetch(const std::shared_ptr<Fetch>& fetch, std::optional<std::filesystem::path> contents, ItemRef item,
                     std::optional<ProviderError> error);
    void releaseFetch(const std::shared_ptr<Fetch>& fetch);
    void dropStale(const std::vector<ItemIdentifier>& ids);

    ReplicatedExtension& extension_;
    const Options options_;
    FrontTree tree_;
    struct timespec started_ {};
    fuse_session* session_ = nullptr;

    // Guards what follows.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ready_ = false;
    bool syncWanted_ = false;
    bool saveWanted_ = false;
    std::deque<Invalidation> kernel_;  // sent by the sync thread, never by a request's thread
    std::optional<SyncAnchor> anchor_;
    std::unordered_map<std::string, int64_t> held_;                    // replica name → bytes
    std::unordered_map<std::string, std::filesystem::path> partials_;  // replica name → partial file named by its fetch
    std::map<std::string, std::shared_ptr<Fetch>> fetches_;            // replica name → the running fetch
    std::map<std::string, std::shared_ptr<Fetch>> leaving_;            // replica name → a cancelled one not ended yet
    std::thread sync_;
    std::mutex namesMutex_;
    std::unordered_map<std::string, std::string> names_;  // id and version → replica name
};

// Unmounts `folder` with fusermount3, lazily (-z) when `lazily`; true when it is no longer
// mounted there. Never looks inside the mount.
bool unmountFolder(const std::filesystem::path& folder, bool lazily);
// True when this process's mount table has a FUSE mount on top at `folder`.
bool fuseMountedHere(const std::filesystem::path& folder);

}  // namespace platform
