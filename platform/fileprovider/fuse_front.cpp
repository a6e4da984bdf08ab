// Serves an extension's items as a FUSE drive: requests are answered from the tree, and file bytes
// come from the replica folder or from a download still under way. One background thread pulls the
// extension's changes into the tree, and a second runs the upload loop when there is a pending
// folder. Changes the extension reports go through `publish`, which drops old contents and queues
// kernel invalidations and a save for `syncLoop`. `mutex_` guards the shared maps and flags, a
// download has a mutex of its own, and `changed_` wakes the waiters. `mount` comes before `serve`,
// which blocks until the drive is gone.
#define FUSE_USE_VERSION 314
#include "platform/fileprovider/fuse_front.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fileprovider/fuse_internal.h"
#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace platform {

namespace {

// Lies in the replica folder beside the contents; `scanReplica` passes over it because its name
// has no dash with 64 characters after it.
const char* treeFile = "tree.json";
// What the kernel may keep without asking again; every change we learn of is sent to it.
constexpr double entryTimeout = 60;
// Also given to entries that exist only on this machine, so the kernel asks about them again soon.
constexpr double negativeTimeout = 1;
// How long a folder's listing or lookup waits for the server before it answers from the tree.
constexpr auto listingWait = std::chrono::seconds(3);
// How long a failed listing holds the next ones back, as the extension does after a success.
constexpr auto listingHold = std::chrono::seconds(4);
// The least time between two writes of the saved tree.
constexpr auto treeSaveEvery = std::chrono::seconds(1);

// The digest is 32 bytes, so the text has 64 characters. `scanReplica` and `dropStale` count on
// that length to recognise the names `replicaName` makes.
std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hexText(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Whether an identifier can stand in a file name as it is. Anything else, "a/b" for instance, gets
// hashed, so no separator reaches the path and a replica name has at most 100 + 1 + 64 = 165
// characters.
bool plainIdentifier(const std::string& id) {
    return !id.empty() && id.size() <= 100 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

// Declared ahead: `mount` needs the table, while the handlers it points to come at the end.
const fuse_lowlevel_ops& frontOperations();

// ---- Handles

struct FuseFront::DirHandle {
    // A snapshot taken by `opendir`. Directory offsets are positions in it, so a tree that changes
    // between two reads of the listing neither skips nor repeats an entry.
    std::vector<FrontNode> entries;
};

// ---- Talking to the extension

std::shared_ptr<Enumerator> FuseFront::enumeratorOf(const ItemIdentifier& container,
                                                    std::optional<ProviderError>& error) {
    // A thrown ProviderError and a null enumerator both end as a null result with `error` set, so
    // callers test the pointer alone. Other exceptions pass through.
    try {
        auto enumerator = extension_.enumerator(container);
        if (!enumerator) error = ProviderError::cocoa(ProviderError::featureUnsupported);
        return enumerator;
    } catch (const ProviderError& refused) {
        error = refused;
        return nullptr;
    }
}

// Turns the asynchronous enumeration into a blocking call, page after page until no next page is
// named. When a later page fails, the items of earlier pages are still in the result, so callers
// must look at `error` first: a partial listing handed to the tree would make the items it lacks
// leave.
FuseFront::Listing FuseFront::list(const ItemIdentifier& container) {
    struct Collector : EnumerationObserver {
        std::mutex mutex;
        std::vector<ItemRef> items;
        std::shared_ptr<Answer<std::pair<std::optional<EnumerationPage>, std::optional<ProviderError>>>> answer =
            std::make_shared<Answer<std::pair<std::optional<EnumerationPage>, std::optional<ProviderError>>>>();
        // May be called several times for one page and from a thread of the extension, hence the
        // lock around the append.
        void didEnumerate(std::vector<ItemRef> more) override {
            std::lock_guard lock(mutex);
            items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        void finishEnumerating(std::optional<EnumerationPage> next) override {
            answer->give({std::move(next), std::nullopt});
        }
        void finishEnumeratingWithError(const ProviderError& error) override { answer->give({std::nullopt, error}); }
    };
    Listing listing;
    auto enumerator = enumeratorOf(container, listing.error);
    if (!enumerator) return listing;
    EnumerationPage page;
    for (;;) {
        // A new collector for each page, shared rather than on the stack: when the wait below is
        // given up, a late callback still finds it alive.
        auto collector = std::make_shared<Collector>();
        enumerator->enumerateItems(collector, page);
        auto result = collector->answer->wait(stopping_, mutex_);
        // Leaving the wait without an answer counts as a cancelled listing, so a half-read one is
        // not taken for the whole.
        if (!result) {
            listing.error = ProviderError::cocoa(ProviderError::userCancelled);
            return listing;
        }
        if (result->second) {
            listing.error = result->second;
            return listing;
        }
        {
            std::lock_guard lock(collector->mutex);
            listing.items.insert(listing.items.end(), collector->items.begin(), collector->items.end());
        }
        if (!result->first) return listing;
        page = *result->first;
    }
}

// Shared by the requests that want the same folder at the same time. They hold it by shared
// pointer, so `done` can still be read after the entry has left `listings_`.
struct FuseFront::FolderListing {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool done = false;  // under the front's mutex
};

// Brings one folder of the tree up to date, waiting a limited time. Nothing is returned: the
// caller reads the tree afterwards, whether the listing succeeded, failed, was held back or is
// late. A late one goes on in its thread and publishes its result when it arrives.
void FuseFront::listFolder(const ItemIdentifier& folder) {
    std::shared_ptr<FolderListing> listing;
    std::unique_lock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now < listingsHeldUntil_) return;
    if (auto running = listings_.find(folder); running != listings_.end()) {
        listing = running->second;
    } else {
        // One overdue listing says the server is not answering: the next folder does not wait too.
        for (const auto& [id, other] : listings_) {
            if (now - other->started >= listingWait) return;
        }
        listing = std::make_shared<FolderListing>();
        listings_[folder] = listing;
        // Counted before the thread starts and under the lock. The thread is detached and uses
        // `this`, so the destructor waits for this count to reach zero before the members go.
        ++listingThreads_;
        std::thread([this, folder, listing] {
            auto result = list(folder);
            // Published before `done` is set, so a waiter that sees `done` finds the new children
            // in the tree. It also has to come before the lock below, because `publish` takes
            // `mutex_` itself.
            if (!result.error) publish(tree_.replaceChildren(folder, result.items));
            std::lock_guard done(mutex_);
            listing->done = true;
            // A failure holds the next listings back as a success does: 4 s.
            if (result.error) listingsHeldUntil_ = std::chrono::steady_clock::now() + listingHold;
            // The comparison makes sure the thread removes its own entry and not another listing
            // of the same folder.
            if (auto entry = listings_.find(folder); entry != listings_.end() && entry->second == listing)
                listings_.erase(entry);
            --listingThreads_;
            changed_.notify_all();
        }).detach();
    }
    // The limit counts from the start of the listing, not from this call: a request that joins a
    // listing 2 seconds old waits 1 second at most.
    changed_.wait_until(lock, listing->started + listingWait, [&] { return listing->done || stopping_; });
}

// Collects what happened after `anchor`. Batches are chained by their anchors: while `more` is
// set, the next request starts from the anchor the last one reached. If a later batch fails, the
// earlier ones stay in the result along with `error`; `syncWorkingSet` then applies none of them
// and keeps its old anchor, so they come again.
FuseFront::ChangeList FuseFront::changes(const SyncAnchor& anchor) {
    struct Collector : ChangeObserver {
        std::mutex mutex;
        std::vector<ItemRef> updated;
        std::vector<ItemIdentifier> deleted;
        std::shared_ptr<Answer<std::tuple<SyncAnchor, bool, std::optional<ProviderError>>>> answer =
            std::make_shared<Answer<std::tuple<SyncAnchor, bool, std::optional<ProviderError>>>>();
        void didUpdate(std::vector<ItemRef> items) override {
            std::lock_guard lock(mutex);
            updated.insert(updated.end(), items.begin(), items.end());
        }
        void didDeleteItems(std::vector<ItemIdentifier> ids) override {
            std::lock_guard lock(mutex);
            deleted.insert(deleted.end(), ids.begin(), ids.end());
        }
        void finishEnumeratingChanges(const SyncAnchor& upTo, bool more) override {
            answer->give({upTo, more, std::nullopt});
        }
        void finishEnumeratingWithError(const ProviderError& error) override { answer->give({{}, false, error}); }
    };
    ChangeList list;
    auto enumerator = enumeratorOf(workingSetItemIdentifier, list.error);
    if (!enumerator) return list;
    SyncAnchor from = anchor;
    for (;;) {
        auto collector = std::make_shared<Collector>();
        enumerator->enumerateChanges(collector, from);
        auto result = collector->answer->wait(stopping_, mutex_);
        if (!result) {
            list.error = ProviderError::cocoa(ProviderError::userCancelled);
            return list;
        }
        auto& [upTo, more, error] = *result;
        if (error) {
            list.error = error;
            return list;
        }
        {
            std::lock_guard lock(collector->mutex);
            list.updated.insert(list.updated.end(), collector->updated.begin(), collector->updated.end());
            list.deleted.insert(list.deleted.end(), collector->deleted.begin(), collector->deleted.end());
        }
        list.anchor = upTo;
        if (!more) return list;
        from = upTo;
    }
}

// None when the enumerator is refused, the wait ends without an answer, or the extension has no
// anchor to give. The outer optional says whether an answer came, the inner one what it was. The
// callback holds the answer by shared pointer, so it may also run after this call has returned.
std::optional<SyncAnchor> FuseFront::currentAnchor() {
    std::optional<ProviderError> refused;
    auto enumerator = enumeratorOf(workingSetItemIdentifier, refused);
    if (!enumerator) return std::nullopt;
    auto answer = std::make_shared<Answer<std::optional<SyncAnchor>>>();
    enumerator->currentSyncAnchor([answer](std::optional<SyncAnchor> anchor) { answer->give(std::move(anchor)); });
    auto result = answer->wait(stopping_, mutex_);
    return result ? *result : std::nullopt;
}

// ---- Life

FuseFront::FuseFront(ReplicatedExtension& extension, Options options)
    : extension_(extension), options_(std::move(options)) {
    ::clock_gettime(CLOCK_REALTIME, &started_);
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarseStart_);
}

// The session goes last, because `syncLoop` sends invalidations through it until it is joined. The
// `joinable` tests cover a front that never served and one whose `serve` has already joined its
// threads.
FuseFront::~FuseFront() {
    stop();
    if (sync_.joinable()) sync_.join();
    if (uploads_.joinable()) uploads_.join();
    {
        // Folder listings still under way give up at the stop.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return listingThreads_ == 0; });
    }
    if (session_) {
        fuse_session_unmount(session_);
        fuse_session_destroy(session_);
    }
}

// The replica's file name for one version of an item. With the identifier "abc" it is "abc-" and
// 64 hexadecimal digits, 68 characters. The version is always hashed, since it may hold any bytes.
// A new version gets a new name, so an older file cannot be mistaken for it.
std::string FuseFront::replicaName(const ItemIdentifier& id, const std::string& contentVersion) {
    return (plainIdentifier(id) ? id : sha256(id)) + "-" + sha256(contentVersion);
}

std::string FuseFront::nameOf(const FrontNode& node) {
    // Asked for every entry a listing shows: worked out once per version.
    std::string key = node.id + '\n' + node.content;
    std::lock_guard lock(namesMutex_);
    // One step looks the key up and makes room for it. The text is filled in under the same lock,
    // so no other thread gets to see the entry while it is still empty.
    auto [entry, added] = names_.try_emplace(std::move(key));
    if (added) entry->second = replicaName(node.id, node.content);
    return entry->second;
}

// Returns nothing on success and otherwise a message to show. After a failure `session_` is null,
// which makes `serve` skip its loop and the destructor skip the unmount. Without a pending folder
// the mount itself is read-only; with one, writes reach WriteOps.
std::optional<std::string> FuseFront::mount() {
    // This user alone, read-only; the kernel checks the modes we give.
    std::string options = std::string(options_.pending.empty() ? "ro," : "") +
                          "default_permissions,fsname=" + options_.name + ",subtype=hlvfinder";
    std::vector<std::string> words{"HLVFinder", "-o", options};
    // These pointers lead into the strings of `words`, which therefore must stay unchanged until
    // the session has been created.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    session_ = fuse_session_new(&args, &frontOperations(), sizeof(fuse_lowlevel_ops), this);
    if (!session_) return "não consegui abrir uma sessão FUSE";
    if (fuse_session_mount(session_, options_.mountPoint.c_str()) != 0) {
        fuse_session_destroy(session_);
        session_ = nullptr;
        return "não consegui montar em " + options_.mountPoint.string() + " (" +
               (::access("/dev/fuse", R_OK | W_OK) != 0 ? "/dev/fuse: " + errnoText(errno) : "o sistema recusou") + ")";
    }
    return std::nullopt;
}

// Runs the drive and returns once it is over: when the session loop ends, or straight away if
// there is no session.
void FuseFront::serve() {
    std::error_code ignored;
    fs::create_directories(options_.replica, ignored);
    fs::permissions(options_.replica, fs::perms::owner_all, ignored);
    // The held files and the saved tree are read before any thread or request starts, so the first
    // lookup already sees them.
    scanReplica();
    loadSaved();
    sync_ = std::thread([this] { syncLoop(); });
    if (!options_.pending.empty()) uploads_ = std::thread([this] { uploadLoop(); });
    if (session_) {
        struct fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(config, 0);
        // Reads that wait for a download hold a thread each: room for them and for everything else.
        fuse_loop_cfg_set_max_threads(config, 64);
        fuse_loop_cfg_set_idle_threads(config, 8);
        // Returns when the drive is unmounted, by `stop` on another thread or by the user.
        fuse_session_loop_mt(session_, config);
        fuse_loop_cfg_destroy(config);
    }
    // When the drive was unmounted from outside, nobody has set `stopping_` yet, and the joins
    // below would wait for ever. If `stop` has already run, this call returns at once.
    stop();
    sync_.join();
    if (uploads_.joinable()) uploads_.join();
}

// The first call does the work and later ones return at the flag. It wakes the waiting threads,
// cancels the running downloads and unmounts, which ends the session loop in `serve`.
void FuseFront::stop() {
    // Copied out so that the cancelling happens without `mutex_`: a cancel may lead to
    // `finishFetch`, which takes that lock and changes `fetches_`.
    std::vector<std::shared_ptr<Fetch>> running;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (auto& [name, fetch] : fetches_) running.push_back(fetch);
        changed_.notify_all();
        uploadsChanged_.notify_all();
    }
    for (auto& fetch : running) {
        {
            std::lock_guard lock(fetch->mutex);
            fetch->changed.notify_all();
        }
        if (fetch->progress) fetch->progress->cancel();
    }
    // Lazily only when something still holds the drive busy.
    if (session_ && fuseMountedHere(options_.mountPoint) && !unmountFolder(options_.mountPoint, false))
        unmountFolder(options_.mountPoint, true);
}

// Only raises a flag, so it costs the caller next to nothing. Several calls before `syncLoop`
// wakes up become one sync.
void FuseFront::workingSetChanged() {
    std::lock_guard lock(mutex_);
    syncWanted_ = true;
    changed_.notify_all();
}

// No time limit, but it also returns at a stop, so the caller cannot take a filled tree for
// granted. `ready_` is set by a saved tree or by the end of the first sync, even one that failed.
void FuseFront::waitReady() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_ || stopping_; });
}

// For requests that may answer from whatever the tree holds after 3 seconds, even when that is
// nothing yet.
void FuseFront::waitReadyAWhile() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, listingWait, [this] { return ready_ || stopping_; });
}

// ---- The tree

void FuseFront::loadSaved() {
    auto text = readFile(options_.replica / treeFile);
    // Empty on the outside: no usable saved tree, so requests wait for the first sync. Empty on
    // the inside: a tree saved without an anchor, which is shown at once while `syncWorkingSet`
    // lists everything afresh.
    std::optional<std::optional<SyncAnchor>> saved;
    if (text) saved = tree_.load(*text);
    // What is only on this machine is part of the drive from its first request on.
    if (saved) loadJournal();
    std::lock_guard lock(mutex_);
    // A drive seen once is there at once, also offline; its changes follow in the background.
    if (saved) {
        anchor_ = *saved;
        ready_ = true;
    }
    syncWanted_ = true;
    changed_.notify_all();
}

// Takes all the waiting work in one go under the lock and carries it out without it. A kernel
// notification can wait for a request still being served, and that request may itself need
// `mutex_`.
void FuseFront::syncLoop() {
    for (;;) {
        std::deque<Invalidation> kernel;
        bool sync = false, save = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || syncWanted_ || saveWanted_ || !kernel_.empty(); });
            if (stopping_) return;
            kernel.swap(kernel_);
            sync = std::exchange(syncWanted_, false);
            save = std::exchange(saveWanted_, false);
        }
        if (session_) {
            for (const auto& change : kernel) {
                if (change.kind == Invalidation::entry) {
                    fuse_lowlevel_notify_inval_entry(session_, change.parent, change.name.c_str(), change.name.size());
                } else {
                    // Offset 0 with length 0 forgets all cached pages as well as the attributes;
                    // `attributesChanged` passes -1 to forget the attributes alone.
                    fuse_lowlevel_notify_inval_inode(session_, change.ino, 0, 0);
                }
            }
        }
        if (sync) syncWorkingSet();
        if (save && !sync && std::chrono::steady_clock::now() < treeSaved_ + treeSaveEvery) {
            // Many changes in a row (a folder copied in) write the tree once a second, not each;
            // what the kernel must forget meanwhile still goes at once.
            std::unique_lock lock(mutex_);
            // The save is asked for again and put off. With a write at 10.0 s and a change at 10.3
            // s, the thread sleeps until 11.0 s. The condition below leaves out `saveWanted_`,
            // which is true already and would end the sleep at once.
            saveWanted_ = true;
            changed_.wait_until(lock, treeSaved_ + treeSaveEvery,
                                [this] { return stopping_ || syncWanted_ || !kernel_.empty(); });
            continue;
        }
        if (save || sync) {
            // Read before the tree is turned into text. The saved tree may then be ahead of its
            // anchor, and those changes simply come again. An anchor ahead of its tree would lose
            // changes for good.
            std::optional<SyncAnchor> anchor;
            {
                std::lock_guard lock(mutex_);
                anchor = anchor_;
            }
            // Set before the write, so that a failing one is also tried once a second at most.
            treeSaved_ = std::chrono::steady_clock::now();
            try {
                atomicWrite(options_.replica / treeFile, tree_.save(anchor), 0600, false);
            } catch (const std::exception&) {
                // Kept in memory; the next change writes it again.
            }
        }
    }
}

// Asks for the changes after the anchor, or lists the whole working set when there is no anchor or
// the extension says it has expired. After any other error the tree and the anchor stay as they
// were, and the next sync starts from the same place.
void FuseFront::syncWorkingSet() {
    std::optional<SyncAnchor> anchor;
    {
        std::lock_guard lock(mutex_);
        anchor = anchor_;
    }
    TreeChange change;
    std::optional<SyncAnchor> reached;
    bool afresh = !anchor;
    if (anchor) {
        auto list = changes(*anchor);
        if (list.error) {
            afresh = list.error->is(ProviderError::fileProviderDomain, ProviderError::syncAnchorExpired);
        } else {
            change = tree_.apply(list.updated, list.deleted);
            reached = list.anchor;
        }
    }
    if (afresh) {
        // The anchor first: changes made while the listing runs come again next time.
        auto start = currentAnchor();
        auto listing = list(workingSetItemIdentifier);
        if (!listing.error) {
            change = tree_.replaceAll(listing.items);
            reached = start;
        }
    }
    loadJournal();
    {
        std::lock_guard lock(mutex_);
        if (reached) anchor_ = reached;
        // Requests that waited for a first tree go on now, with or without one.
        ready_ = true;
        changed_.notify_all();
    }
    publish(change);
}

// Hands a change of the tree on to the rest of the front. The invalidations are queued for
// `syncLoop` and not sent from the calling thread. Callers must not hold `mutex_`, which is taken
// here and in `dropStale`, and must have changed the tree already, because `dropStale` asks it
// what to keep.
void FuseFront::publish(const TreeChange& change) {
    if (!change.changed()) return;
    dropStale(change.stale);
    std::lock_guard lock(mutex_);
    kernel_.insert(kernel_.end(), change.kernel.begin(), change.kernel.end());
    saveWanted_ = true;
    changed_.notify_all();
}

// ---- Contents

void FuseFront::scanReplica() {
    DIR* listing = ::opendir(options_.replica.c_str());
    if (!listing) return;
    std::lock_guard lock(mutex_);
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // Split at the last dash, since an identifier may contain dashes and the hash cannot:
        // "a-b-" and 64 digits belongs to "a-b". Names without exactly 64 characters after that
        // dash are not contents and are left alone.
        auto dash = name.rfind('-');
        if (dash == std::string::npos || name.size() - dash - 1 != 64) continue;
        struct stat info {};
        // Only regular files count; a symbolic link is not followed.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            held_[name] = info.st_size;
    }
    ::closedir(listing);
}

// Deletes the held files of these items except the version the tree has now. An item that is gone
// or is now a folder keeps none.
void FuseFront::dropStale(const std::vector<ItemIdentifier>& ids) {
    std::vector<std::string> unwanted;
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : ids) {
            auto current = tree_.nodeOf(id);
            std::string keep = current && !current->folder ? replicaName(id, current->content) : "";
            std::string prefix = (plainIdentifier(id) ? id : sha256(id)) + "-";
            for (auto it = held_.begin(); it != held_.end();) {
                // The prefix alone would not do. For the item "a" it is "a-", which also begins
                // the files of an item "a-b". The length tells them apart: 2 + 64 = 66 characters
                // for "a", 4 + 64 = 68 for "a-b".
                if (it->first.compare(0, prefix.size(), prefix) == 0 && it->first.size() == prefix.size() + 64 &&
                    it->first != keep) {
                    unwanted.push_back(it->first);
                    it = held_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // Deleted after they have left `held_` and without the lock. A file some program still reads
    // through an open descriptor stays readable until that is closed.
    for (const auto& name : unwanted) ::unlink((options_.replica / name).c_str());
}

// Tells how much of a node is on this disk, which `attributes` reports as blocks: the full size
// when the file is held, the present size of the partial file while a download runs or after it
// stopped, and 0 when there is nothing.
FuseFront::Held FuseFront::held(const FrontNode& node) {
    if (node.folder) return {0, true, false};
    std::string name = nameOf(node);
    std::shared_ptr<Fetch> fetch;
    std::optional<fs::path> partial;
    {
        std::lock_guard lock(mutex_);
        if (auto whole = held_.find(name); whole != held_.end()) return {node.size, true, false};
        if (auto running = fetches_.find(name); running != fetches_.end()) {
            fetch = running->second;
        } else if (auto cancelled = leaving_.find(name); cancelled != leaving_.end()) {
            fetch = cancelled->second;
        }
        if (auto known = partials_.find(name); known != partials_.end()) partial = known->second;
    }
    // `mutex_` has been released by now. Here, as in `startFetch` and `finishFetch`, it and the
    // download's mutex are taken one after the other and not together, so the two need no fixed
    // order.
    if (fetch) {
        // Through the open file: the extension may move it before the front takes it over.
        std::lock_guard lock(fetch->mutex);
        if (fetch->fd >= 0) return {std::max<int64_t>(sizeOfFile(fetch->fd), 0), false, true};
        if (fetch->progress) {
            if (auto file = fetch->progress->file()) partial = file;
        }
    }
    int64_t bytes = partial ? std::max<int64_t>(sizeOfPath(*partial), 0) : 0;
    return {bytes, false, fetch != nullptr};
}

void FuseFront::attributesChanged(uint64_t ino) {
    // Attributes only: nothing the kernel holds locked while it serves a request.
    if (session_) fuse_lowlevel_notify_inval_inode(session_, ino, -1, 0);
}

// One download per replica name: a second open of the same version joins the running one. Whoever
// gets a fetch owns one of its `handles` and has to give it back through `releaseFetch`. Null
// means the front is stopping.
std::shared_ptr<FuseFront::Fetch> FuseFront::startFetch(const FrontNode& node, const std::string& name) {
    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return nullptr;
        auto running = fetches_.find(name);
        if (running != fetches_.end()) {
            ++running->second->handles;
            return running->second;
        }
        fetch = std::make_shared<Fetch>();
        fetch->name = name;
        fetch->id = node.id;
        fetch->ino = node.ino;
        fetch->size = node.size;
        fetch->handles = 1;
        // Entered before the extension is asked, so another open that comes in meanwhile joins
        // this download instead of starting a second.
        fetches_[name] = fetch;
    }
    // The fetch holds the progress and the progress holds its observer, so a strong pointer in
    // there would keep all of them alive for ever. Until `finishFetch` removes it, the fetch is
    // kept alive by `fetches_` or `leaving_`.
    std::weak_ptr<Fetch> weak = fetch;
    auto progress = extension_.fetchContents(
        node.id, ItemVersion{node.content, node.path},
        [this, weak](std::optional<fs::path> contents, ItemRef item, std::optional<ProviderError> error) {
            if (auto fetch = weak.lock()) finishFetch(fetch, std::move(contents), std::move(item), std::move(error));
        });
    // The bytes already written are readable while the rest arrives.
    progress->setObserver([this, weak] {
        auto fetch = weak.lock();
        if (!fetch) return;
        std::optional<fs::path> opened;
        {
            std::lock_guard lock(fetch->mutex);
            opened = openPartial(*fetch);
            fetch->changed.notify_all();
        }
        notePartial(fetch->name, opened);
    });
    {
        // Up to here `openPartial` finds no progress and readers just wait; the notification makes
        // them look again.
        std::lock_guard lock(fetch->mutex);
        fetch->progress = progress;
        fetch->changed.notify_all();
    }
    return fetch;
}

// The caller holds the fetch's mutex. The path comes back only from the call that opened the file,
// so `notePartial` records it once. The descriptor stays good when the extension renames the file
// or deletes it.
std::optional<fs::path> FuseFront::openPartial(Fetch& fetch) {
    if (fetch.fd >= 0 || !fetch.progress) return std::nullopt;
    auto file = fetch.progress->file();
    if (!file) return std::nullopt;
    fetch.fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    return fetch.fd >= 0 ? file : std::nullopt;
}

void FuseFront::notePartial(const std::string& name, const std::optional<fs::path>& file) {
    // Its bytes count as held, also after the fetch stopped half-way.
    if (!file) return;
    // Takes `mutex_`, so callers let go of the fetch's mutex first.
    std::lock_guard lock(mutex_);
    partials_[name] = *file;
}

// Moves the finished file into the replica, enters it in `held_`, takes the fetch out of the maps
// and then wakes the readers with the result. Entering comes before taking out, so `held`, which
// looks in these maps under one lock, does not find a finished version missing in between.
void FuseFront::finishFetch(const std::shared_ptr<Fetch>& fetch, std::optional<fs::path> contents, ItemRef item,
                            std::optional<ProviderError> error) {
    int failure = 0;
    int finished = -1;
    std::string name = fetch->name;
    if (!error && contents && item) {
        // The version the extension delivered may be newer than the one asked for.
        name = replicaName(item->itemIdentifier(), item->itemVersion().content);
        fs::path target = options_.replica / name;
        std::error_code problem;
        fs::create_directories(options_.replica, problem);
        // Within one file system the move is a single step. Across two it fails with EXDEV, and
        // the file is copied and the source deleted only once the copy has succeeded.
        if (::rename(contents->c_str(), target.c_str()) != 0) {
            if (errno == EXDEV) {
                fs::remove(target, problem);
                problem = copyItem(*contents, target);
                if (!problem) ::unlink(contents->c_str());
            } else {
                problem = std::error_code(errno, std::generic_category());
            }
        }
        if (problem) {
            ::unlink(contents->c_str());
            failure = problem.value() ? problem.value() : EIO;
        } else {
            finished = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            std::lock_guard lock(mutex_);
            held_[name] = std::max<int64_t>(sizeOfPath(target), 0);
            partials_.erase(fetch->name);
        }
    } else {
        // An answer without an error that lacks the contents or the item is a failure too,
        // reported as EIO.
        failure = error ? error->errnoValue() : EIO;
    }
    {
        std::lock_guard lock(mutex_);
        // After a cancel, a later open may have put a new fetch under the same name. Comparing the
        // pointers keeps this one from removing it.
        auto running = fetches_.find(fetch->name);
        if (running != fetches_.end() && running->second == fetch) fetches_.erase(running);
        auto cancelled = leaving_.find(fetch->name);
        if (cancelled != leaving_.end() && cancelled->second == fetch) leaving_.erase(cancelled);
    }
    {
        std::lock_guard lock(fetch->mutex);
        if (finished >= 0) {
            if (fetch->fd >= 0) ::close(fetch->fd);
            fetch->fd = finished;
        }
        fetch->error = failure;
        fetch->done = true;
        fetch->changed.notify_all();
    }
    attributesChanged(fetch->ino);
    if (!failure && item && name != fetch->name) {
        // The tree learns the newer version now instead of at the next change list.
        publish(tree_.apply({item}, {}));
    }
}

// Gives back what `startFetch` handed out. With two programs reading the same file, the first
// close leaves one handle and the download runs on; the second leaves none and cancels it.
void FuseFront::releaseFetch(const std::shared_ptr<Fetch>& fetch) {
    bool cancel = false;
    {
        std::lock_guard lock(mutex_);
        if (--fetch->handles == 0 && !fetch->done) {
            // Nobody wants the rest now: the partial file stays, and the next open resumes it
            // with a fetch of its own. Until this one has stopped, its file still tells what it holds.
            auto running = fetches_.find(fetch->name);
            if (running != fetches_.end() && running->second == fetch) {
                fetches_.erase(running);
                leaving_[fetch->name] = fetch;
            }
            cancel = true;
        }
    }
    // Done without holding either lock, since the cancel may call `finishFetch` at once and that
    // takes both.
    if (cancel) {
        std::shared_ptr<Progress> progress;
        {
            std::lock_guard lock(fetch->mutex);
            progress = fetch->progress;
        }
        if (progress) progress->cancel();
        attributesChanged(fetch->ino);
    }
}

// ---- The file system

bool unmountFolder(const fs::path& folder, bool lazily) {
    std::vector<std::string> argv{"fusermount3", "-u", "-q"};
    if (lazily) argv.push_back("-z");
    // What follows is a path, even if it begins with a dash.
    argv.push_back("--");
    argv.push_back(folder.string());
    // Success is read from the mount table and not from the command's result, so a folder that was
    // not mounted to begin with counts as unmounted.
    runAndWait(argv, 10s);
    return !fuseMountedHere(folder);
}

// Reads the kernel's table instead of looking at the folder, because a look at the folder would go
// through the mount and could hang with it. False when the table cannot be read.
bool fuseMountedHere(const fs::path& folder) {
    auto table = readFile("/proc/self/mountinfo");
    return table && fuseMountedAt(*table, folder);
}

// The handlers are static because libfuse takes plain function pointers; `front` gets the object
// back from the pointer `mount` gave the session. A request must be answered exactly once, which
// is why early exits reply and return in one statement.
struct FuseFront::Ops {
    static FuseFront& front(fuse_req_t request) { return *static_cast<FuseFront*>(fuse_req_userdata(request)); }

    static struct stat attributes(FuseFront& self, const FrontNode& node, double& timeout) {
        // Local contents, while they are not on the server, are what the mount shows.
        if (auto local = self.localStat(node.ino)) {
            timeout = 0;
            return *local;
        }
        struct stat info {};
        info.st_ino = node.ino;
        // The drive is the user's alone; asked once, not for every entry of every listing.
        static const uid_t user = ::getuid();
        static const gid_t group = ::getgid();
        info.st_uid = user;
        info.st_gid = group;
        // Programs size their reads by it: large reads cross the mount in fewer requests.
        info.st_blksize = 1 << 20;
        timeout = entryTimeout;
        if (node.folder) {
            info.st_mode = S_IFDIR | 0755;
            info.st_nlink = 2;
            // Folders carry no date of their own here, so they show the time the front was made,
            // which stays the same between requests.
            info.st_mtim = info.st_ctim = info.st_atim = self.started_;
            return info;
        }
        info.st_mode = S_IFREG | 0644;
        info.st_nlink = 1;
        info.st_size = node.size;
        info.st_mtim = info.st_ctim = info.st_atim = node.modified ? timespecOf(*node.modified) : self.started_;
        auto held = self.held(node);
        // Counted in units of 512 bytes, rounded up: 1000 bytes give (1000 + 511) / 512 = 2. A
        // file not downloaded yet shows its full size with 0 blocks, so disk usage tools count
        // only what is really here.
        info.st_blocks = (held.bytes + 511) / 512;
        // While a download runs its block count changes: the kernel asks each time. Starting and
        // ending one tell the kernel to forget what it kept.
        if (held.changing) timeout = 0;
        return info;
    }

    static fuse_entry_param entryOf(FuseFront& self, const FrontNode& node) {
        fuse_entry_param entry{};
        entry.ino = node.ino;
        // Can stay constant because an inode number is not given to another item while the process
        // lives.
        entry.generation = 1;
        entry.attr = attributes(self, node, entry.attr_timeout);
        entry.entry_timeout = entryTimeout;
        return entry;
    }

    // A capability is requested only where the kernel offers it. With the automatic mode off, the
    // kernel asks for entries together with their attributes every time, which saves a separate
    // request for each entry of a long listing.
    static void init(void*, struct fuse_conn_info* connection) {
        if (connection->capable & FUSE_CAP_READDIRPLUS) connection->want |= FUSE_CAP_READDIRPLUS;
        connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
        if (connection->capable & FUSE_CAP_SPLICE_WRITE) connection->want |= FUSE_CAP_SPLICE_WRITE;
        if (connection->capable & FUSE_CAP_SPLICE_MOVE) connection->want |= FUSE_CAP_SPLICE_MOVE;
        connection->max_readahead = UINT32_MAX;  // the kernel takes its own largest
        // Reads of up to 1 MiB in one request (the kernel asks for max_write's pages at most).
        connection->max_write = 1 << 20;
    }

    // What exists only on this machine goes before a server item of the same name, as in
    // `opendir`.
    static void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
        auto& self = front(request);
        self.waitReadyAWhile();
        if (auto local = self.localEntry(parent, name)) {
            auto entry = entryOf(self, *local);
            entry.entry_timeout = negativeTimeout;
            return (void)fuse_reply_entry(request, &entry);
        }
        // A parent the tree does not know may still be a folder made on this machine: then the
        // name is merely missing in it. Otherwise the parent itself does not exist.
        if (!self.tree_.node(parent)) {
            if (!self.localNode(parent)) return (void)fuse_reply_err(request, ENOENT);
            fuse_entry_param none{};
            none.entry_timeout = negativeTimeout;
            return (void)fuse_reply_entry(request, &none);
        }
        auto found = self.tree_.lookup(parent, name);
        if (!found) {
            // An entry with inode 0 says the name does not exist and lets the kernel remember that
            // for the given second. A plain ENOENT would not be remembered.
            fuse_entry_param none{};
            none.entry_timeout = negativeTimeout;
            return (void)fuse_reply_entry(request, &none);
        }
        auto entry = entryOf(self, *found);
        // Found under another Unicode form of its name: the kernel keeps that entry only for this
        // call, since what changes the item later tells it about the name the mount shows.
        if (found->name != name) entry.entry_timeout = 0;
        fuse_reply_entry(request, &entry);
    }

    // Nothing to release: inodes belong to the tree and not to the kernel's lookups. The kernel
    // expects no answer to this request, and `fuse_reply_none` just frees it.
    static void forget(fuse_req_t request, fuse_ino_t, uint64_t) { fuse_reply_none(request); }

    static void forgetMulti(fuse_req_t request, size_t, struct fuse_forget_data*) { fuse_reply_none(request); }

    static void getattr(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info*) {
        auto& self = front(request);
        self.waitReadyAWhile();
        ino = self.resolved(ino);
        auto node = self.tree_.node(ino);
        if (!node) node = self.localNode(ino);
        if (!node) return (void)fuse_reply_err(request, ENOENT);
        double timeout = 0;
        struct stat info = attributes(self, *node, timeout);
        fuse_reply_attr(request, &info, timeout);
    }

    // Takes the snapshot that the directory reads work from. A folder the tree knows is listed
    // afresh first, which can hold the call for up to 3 seconds.
    static void opendir(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* info) {
        auto& self = front(request);
        self.waitReadyAWhile();
        auto node = self.tree_.node(ino);
        auto handle = std::make_unique<DirHandle>();
        if (node) {
            if (!node->folder) return (void)fuse_reply_err(request, ENOTDIR);
            // The folder as the extension lists it now; what it knew when that fails or is late.
            self.listFolder(node->id);
            handle->entries = self.tree_.children(ino);
        } else {
            node = self.localNode(ino);
            if (!node) return (void)fuse_reply_err(request, ENOENT);
            if (!node->folder) return (void)fuse_reply_err(request, ENOTDIR);
        }
        // What is only here, in place of anything of the server under the same name.
        auto local = self.localChildren(ino);
        if (!local.empty()) {
            std::set<std::string> names;
            // Compared in composed form, so that "é" as one character and "e" with a combining
            // accent count as the same name and only the local one is shown.
            for (const auto& each : local) names.insert(nfc(each.name));
            std::erase_if(handle->entries, [&](const FrontNode& each) { return names.count(nfc(each.name)) > 0; });
            handle->entries.insert(handle->entries.end(), local.begin(), local.end());
        }
        info->fh = reinterpret_cast<uint64_t>(handle.release());
        // If the reply did not reach the kernel, no `releasedir` will follow, so the handle is
        // freed here.
        if (fuse_reply_open(request, info) != 0) delete reinterpret_cast<DirHandle*>(info->fh);
    }

    static void readdirWith(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* info,
                            bool plus) {
        auto& self = front(request);
        auto* handle = reinterpret_cast<DirHandle*>(info->fh);
        // Filled as far as `used` before it is sent: no need to clear it first.
        std::unique_ptr<char[]> buffer(new char[size]);
        size_t used = 0;
        auto parent = self.tree_.node(ino);
        // The root, and a folder whose parent is not shown, get the root as "..".
        uint64_t up = FrontTree::rootInode;
        if (parent && parent->id != rootContainerItemIdentifier) {
            if (auto above = self.tree_.nodeOf(parent->parent)) up = above->ino;
        }
        const size_t total = handle->entries.size() + 2;
        // Positions 0 and 1 are "." and "..", and the entries follow. Each one carries the
        // position after it: the first item, at 2, is given offset 3, and a next call with offset
        // 3 goes on with the second item. Past the end the reply is empty, which ends the listing.
        for (size_t index = static_cast<size_t>(std::max<off_t>(offset, 0)); index < total; ++index) {
            std::string name;
            fuse_entry_param entry{};
            if (index < 2) {
                name = index == 0 ? "." : "..";
                entry.attr.st_ino = index == 0 ? ino : up;
                entry.attr.st_mode = S_IFDIR;
            } else {
                const FrontNode& node = handle->entries[index - 2];
                name = node.name;
                entry = entryOf(self, node);
            }
            size_t needed;
            if (plus && index >= 2) {
                needed = fuse_add_direntry_plus(request, buffer.get() + used, size - used, name.c_str(), &entry,
                                                static_cast<off_t>(index + 1));
            } else if (plus) {
                // "." and ".." carry no lookup: an entry without an inode to count.
                fuse_entry_param bare{};
                bare.attr = entry.attr;
                needed = fuse_add_direntry_plus(request, buffer.get() + used, size - used, name.c_str(), &bare,
                                                static_cast<off_t>(index + 1));
            } else {
                needed = fuse_add_direntry(request, buffer.get() + used, size - used, name.c_str(), &entry.attr,
                                           static_cast<off_t>(index + 1));
            }
            // An entry that does not fit is not written, only measured. The ones before it are
            // sent, and the kernel comes back for this one.
            if (needed > size - used) break;
            used += needed;
        }
        fuse_reply_buf(request, buffer.get(), used);
    }

    static void readdir(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* info) {
        readdirWith(request, ino, size, offset, info, false);
    }
    static void readdirplus(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset,
                            struct fuse_file_info* info) {
        readdirWith(request, ino, size, offset, info, true);
    }

    static void releasedir(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
        delete reinterpret_cast<DirHandle*>(info->fh);
        fuse_reply_err(request, 0);
    }

    // Settles where the reads will come from: WriteOps for writing and for files with local
    // contents, a descriptor on the held file, or a download that is started or joined. It waits
    // without a limit for the tree, unlike `lookup`.
    static void open(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* info) {
        auto& self = front(request);
        self.waitReady();
        ino = self.resolved(ino);
        if ((info->flags & O_ACCMODE) != O_RDONLY || self.hasLocal(ino)) {
            if (self.options_.pending.empty()) return (void)fuse_reply_err(request, EROFS);
            return WriteOps::open(request, ino, info);
        }
        auto node = self.tree_.node(ino);
        if (!node) return (void)fuse_reply_err(request, ENOENT);
        if (node->folder) return (void)fuse_reply_err(request, EISDIR);
        auto handle = std::make_unique<FileHandle>();
        const std::string name = self.nameOf(*node);
        bool held;
        {
            std::lock_guard lock(self.mutex_);
            held = self.held_.count(name) > 0;
        }
        if (held) {
            handle->fd = ::open((self.options_.replica / name).c_str(), O_RDONLY | O_CLOEXEC);
            if (handle->fd < 0) {
                // The cached file vanished: it is fetched again.
                std::lock_guard lock(self.mutex_);
                self.held_.erase(name);
            }
        }
        if (handle->fd >= 0) {
            // A held file is whole, so the pages the kernel has from earlier opens may stay; a new
            // version makes `publish` queue their removal. With a download, old pages are dropped
            // at the open.
            info->keep_cache = 1;
        } else {
            handle->fetch = self.startFetch(*node, name);
            if (!handle->fetch) return (void)fuse_reply_err(request, EIO);
            info->keep_cache = 0;
            self.attributesChanged(node->ino);
        }
        info->fh = reinterpret_cast<uint64_t>(handle.release());
        // No `release` follows a failed reply, so the share in the download has to be given back
        // here, or it would run on with nobody reading.
        if (fuse_reply_open(request, info) != 0) {
            auto* opened = reinterpret_cast<FileHandle*>(info->fh);
            if (opened->fetch) self.releaseFetch(opened->fetch);
            delete opened;
        }
    }

    // Hands libfuse the descriptor and a position instead of the bytes, so they can pass to the
    // kernel without a copy here. The explicit position leaves the descriptor's own offset out of
    // it, so parallel reads of one file do not disturb each other.
    static void replyFromFile(fuse_req_t request, int fd, size_t size, off_t offset) {
        struct fuse_bufvec data = FUSE_BUFVEC_INIT(size);
        data.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        data.buf[0].fd = fd;
        data.buf[0].pos = offset;
        fuse_reply_data(request, &data, FUSE_BUF_SPLICE_MOVE);
    }

    // A held file is answered directly. With a download, the loop waits until the partial file
    // covers the range asked for, then copies it out; an error of the download becomes the error
    // of the read.
    static void read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, struct fuse_file_info* info) {
        auto& self = front(request);
        auto* handle = reinterpret_cast<FileHandle*>(info->fh);
        if (handle->fd >= 0) return replyFromFile(request, handle->fd, size, offset);
        Fetch& fetch = *handle->fetch;
        if (offset >= fetch.size) return (void)fuse_reply_buf(request, nullptr, 0);
        // Cut at the end of the file: with 10000 bytes, a read of 4096 at 8192 wants up to 10000,
        // not 12288, and has a length of 1808. As it reaches the end, it also waits for the
        // download to finish.
        const int64_t want = std::min<int64_t>(offset + static_cast<int64_t>(size), fetch.size);
        const size_t length = static_cast<size_t>(want - offset);
        // One buffer per serving thread: fresh pages for every read would cost more than the copy.
        thread_local std::vector<char> buffer;
        for (;;) {
            int fd = -1;
            bool done = false;
            std::optional<fs::path> opened;
            {
                std::unique_lock lock(fetch.mutex);
                if (fetch.done && fetch.error) return (void)fuse_reply_err(request, fetch.error);
                opened = self.openPartial(fetch);
                fd = fetch.fd;
                done = fetch.done;
                if (done && fd < 0) return (void)fuse_reply_err(request, EIO);
                // Only the bytes this read needs: a short count would read as the end of the file.
                // A read that reaches the end waits for the download to end too: a reader that
                // closes at once would otherwise stop it after its last byte, and the whole file
                // would stay a partial one instead of becoming this machine's copy.
                if (fd < 0 || (!done && (sizeOfFile(fd) < want || want == fetch.size))) {
                    // A timed wait, so the size of the file and `stopping_` are looked at again
                    // even if no notification comes. Setting `fd` to -1 skips both replies below
                    // and goes round once more.
                    fetch.changed.wait_for(lock, recheck);
                    fd = -1;
                }
            }
            self.notePartial(fetch.name, opened);
            // Whole now: straight from the finished file, through the kernel.
            if (fd >= 0 && done) return replyFromFile(request, fd, size, offset);
            if (fd >= 0) {
                if (buffer.size() < length) buffer.resize(length);
                ssize_t got = ::pread(fd, buffer.data(), length, offset);
                if (got == static_cast<ssize_t>(length))
                    return (void)fuse_reply_buf(request, buffer.data(), static_cast<size_t>(got));
                // The download started over under us (a server that ignored the range): wait.
            }
            // Looked at on every round without an answer, so that a stop ends the read instead of
            // leaving the thread waiting for bytes.
            std::lock_guard lock(self.mutex_);
            if (self.stopping_) return (void)fuse_reply_err(request, EIO);
        }
    }

    // The last step for any file handle. Files with local contents go to WriteOps; for a download
    // this may be the last reader, and `releaseFetch` then cancels it.
    static void release(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
        auto& self = front(request);
        auto* handle = reinterpret_cast<FileHandle*>(info->fh);
        if (handle->local) {
            WriteOps::release(self, handle);
            return (void)fuse_reply_err(request, 0);
        }
        if (handle->fetch) self.releaseFetch(handle->fetch);
        delete handle;
        fuse_reply_err(request, 0);
    }

    static void statfs(fuse_req_t request, fuse_ino_t) {
        struct statvfs info {};
        info.f_bsize = 4096;
        info.f_frsize = 4096;
        info.f_namemax = 255;
        // The server's room is its own to tell: nothing here refuses a copy for want of it.
        info.f_blocks = info.f_bfree = info.f_bavail = uint64_t(1) << 32;
        info.f_files = front(request).tree_.shownCount() + 1;
        fuse_reply_statfs(request, &info);
    }
};

// Built once, at the first call. An operation left unset is answered by libfuse itself as not
// implemented. The write handlers are registered for a read-only mount too, where `open` refuses
// writing with EROFS.
const fuse_lowlevel_ops& frontOperations() {
    static const fuse_lowlevel_ops operations = [] {
        fuse_lowlevel_ops ops{};
        ops.init = FuseFront::Ops::init;
        ops.lookup = FuseFront::Ops::lookup;
        ops.forget = FuseFront::Ops::forget;
        ops.forget_multi = FuseFront::Ops::forgetMulti;
        ops.getattr = FuseFront::Ops::getattr;
        ops.open = FuseFront::Ops::open;
        ops.read = FuseFront::Ops::read;
        ops.release = FuseFront::Ops::release;
        ops.opendir = FuseFront::Ops::opendir;
        ops.readdir = FuseFront::Ops::readdir;
        ops.readdirplus = FuseFront::Ops::readdirplus;
        ops.releasedir = FuseFront::Ops::releasedir;
        ops.statfs = FuseFront::Ops::statfs;
        FuseFront::WriteOps::registerAll(ops);
        return ops;
    }();
    return operations;
}

}  // namespace platform
