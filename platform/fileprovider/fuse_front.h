#pragma once
// The part the desktop plays for an online drive: a FUSE mount (libfuse3's low-level API) that
// shows the extension's items, one inode per identifier, to this user alone, read-only. It keeps
// the replica: the tree from the working-set enumeration with its anchor, and the fetched
// contents, named by identifier and version, in the replica folder. Folders list what the
// extension enumerates for them (what it knows when that fails); a file's contents download on
// first open through fetchContents, shared by every handle, and reads wait only for the bytes
// they need.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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
        // Local versions not yet sent, the items kept on this machine and their journal: user
        // data, never in a cache folder. Empty: the mount is read-only.
        std::filesystem::path pending;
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

    // Moves every local version not yet sent and every item kept on this machine, at its path in
    // the drive, into `into` (never replacing what is there); true when something moved. The
    // journal forgets what moved.
    bool preserve(const std::filesystem::path& into);
    // The identifier of the server's item the mount shows at `path` (absolute, inside the mount
    // point); none outside the mount or for what is only local.
    std::optional<ItemIdentifier> identifierAt(const std::filesystem::path& path);
    // Local changes not yet on the server (their count), for tests and the journal's reader.
    size_t pendingCount();

    struct Ops;       // the libfuse callbacks
    struct WriteOps;  // those of the write side

private:
    // What the mount holds on this machine: a new item not on the server yet, one kept here
    // (never synced), or a server file with contents not yet sent.
    struct Local {
        uint64_t ino = 0;
        uint64_t parent = 0;
        std::string name;
        enum Kind { file, folder, link } kind = file;
        std::string target;  // a link's
        ItemIdentifier id;   // the server's item it stands for; empty until created
        std::string base;    // the content version the copy started from
        std::string copy;    // the contents' file name in pending/copies ("" for folders and links)
        std::string entry;   // its journal entry's name in pending/journal
        bool kept = false;   // never synced
        bool dirty = false;  // contents not yet sent
        int writers = 0;
        uint64_t change = 0;  // counts the closes: an upload knows whether a newer change came
        bool sending = false;
        bool removed = false;  // deleted while its upload ran: it leaves the server after
        int failures = 0;
        bool told = false;  // the user heard why it cannot go up
        std::chrono::steady_clock::time_point due{};
    };
    // What the read side asks of the local items (each takes mutex_): a node for the local-only
    // item at an inode or a name, the local-only children of a folder, and the attributes of
    // anything with local contents.
    std::optional<FrontNode> localNode(uint64_t ino);
    std::optional<FrontNode> localEntry(uint64_t parent, const std::string& name);
    std::vector<FrontNode> localChildren(uint64_t folder);
    std::optional<struct stat> localStat(uint64_t ino);
    bool hasLocal(uint64_t ino);
    // Each under mutex_.
    Local* localAt(uint64_t parent, const std::string& name);
    Local* localOf(uint64_t ino);
    bool keptFolder(uint64_t ino);
    bool anyChild(uint64_t ino);
    std::optional<std::string> cloudPathOf(uint64_t ino);
    std::string shownPath(uint64_t ino);
    void journal(const Local& local);
    void unjournal(Local& local);
    void forgetLocal(uint64_t ino);
    std::filesystem::path copyPath(const Local& local) const;
    // Off mutex_.
    void uploadLoop();
    void upload(uint64_t ino);
    void loadJournal();
    // Removes the copies no journal entry names that this process did not make (under mutex_).
    void sweepCopies();
    void wake();
    // A new copy of a file's contents for writing: its fetched version, or empty when `empty`.
    // The errno when it cannot be had.
    int makeCopy(const FrontNode& node, bool empty, std::string& copy);
    // Waits for the extension's one answer to a create or modify.
    struct Made {
        ItemRef item;
        bool fetch = false;
        std::optional<ProviderError> error;
    };
    Made created(ItemRef basedOn, const std::optional<std::filesystem::path>& contents);
    Made modified(ItemRef item, const ItemVersion& base, uint32_t fields,
                  const std::optional<std::filesystem::path>& contents);
    std::optional<ProviderError> deleted(const ItemIdentifier& id, uint32_t options);
    // The extension's item is shown now, at `ino` when it has none yet.
    void show(const ItemRef& item, uint64_t ino);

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
    // A folder's listing, waited for at most `listingWait`: after that (or within 4 s of a listing
    // that failed, or while another one is overdue) the folder answers with what the tree knows,
    // and a listing still under way is applied to the tree when it comes. One listing per folder
    // at a time.
    void listFolder(const ItemIdentifier& folder);
    struct FolderListing;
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
    // The same for requests that can answer from nothing: they wait at most `listingWait`.
    void waitReadyAWhile();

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
    // The start on the clock file times come from, so that every file this process makes is
    // dated at or after it.
    struct timespec coarseStart_ {};
    fuse_session* session_ = nullptr;

    // Guards what follows.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ready_ = false;
    bool journalLoaded_ = false;
    bool syncWanted_ = false;
    bool saveWanted_ = false;
    std::deque<Invalidation> kernel_;  // sent by the sync thread, never by a request's thread
    std::optional<SyncAnchor> anchor_;
    std::unordered_map<std::string, int64_t> held_;                    // replica name → bytes
    std::unordered_map<std::string, std::filesystem::path> partials_;  // replica name → partial file named by its fetch
    std::map<std::string, std::shared_ptr<Fetch>> fetches_;            // replica name → the running fetch
    std::map<std::string, std::shared_ptr<Fetch>> leaving_;            // replica name → a cancelled one not ended yet
    std::chrono::steady_clock::time_point treeSaved_{};                // the sync thread's own
    std::thread sync_;
    std::thread uploads_;
    std::map<ItemIdentifier, std::shared_ptr<FolderListing>> listings_;  // the folder listings under way
    std::chrono::steady_clock::time_point listingsHeldUntil_{};          // after a failed listing
    int listingThreads_ = 0;                                             // that still run
    std::map<uint64_t, Local> locals_;                                   // by inode; guarded by mutex_
    // A file renamed over another gives the target its contents: the kernel may still name the
    // target by the source's inode until it forgets the entry. Guarded by mutex_.
    std::unordered_map<uint64_t, uint64_t> aliases_;
    uint64_t resolved(uint64_t ino);
    std::condition_variable uploadsChanged_;
    int uploadsRunning_ = 0;        // guarded by mutex_
    std::set<uint64_t> uploading_;  // the inodes whose upload runs, until the tree shows what it made
    std::mutex namesMutex_;
    std::unordered_map<std::string, std::string> names_;  // id and version → replica name
};

// Unmounts `folder` with fusermount3, lazily (-z) when `lazily`; true when it is no longer
// mounted there. Never looks inside the mount.
bool unmountFolder(const std::filesystem::path& folder, bool lazily);
// True when this process's mount table has a FUSE mount on top at `folder`.
bool fuseMountedHere(const std::filesystem::path& folder);

}  // namespace platform
