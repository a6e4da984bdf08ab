// The FUSE front's write side. New and changed contents go to a local copy in the pending
// folder; when the last writable handle closes, the copy is flushed and a journal entry written
// before close returns, and the change goes up in the background through the extension's
// createItem or modifyItem, one change of an item at a time, retried after min(2^n, 20) s.
// Folders, renames and deletions wait for the server and give its errors as errno. What the
// extension refuses as excluded from sync stays here, with all it holds, and never goes up.
#define FUSE_USE_VERSION 314
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/fileprovider/fuse_internal.h"
#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/notify/notification.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace platform {

namespace {

// A closed file waits this long before it goes up: an editor's temporary renamed over the file
// right after it was written never reaches the server.
constexpr auto settle = 700ms;

// Uploads under way at one time.
constexpr int uploadsAtOnce = 8;

// The wait doubles with each failure: 1 gives 2 s, 2 gives 4, 3 gives 8, 4 gives 16, and 5 gives
// 32, which the outer min lowers to 20. The inner min holds the shift at 5, so a long run of
// failures cannot shift past the width of an int.
std::chrono::seconds backoff(int failures) {
    return std::chrono::seconds(std::min(1 << std::min(failures, 5), 20));
}

// Refusals of the server itself, not of the way to it.
bool lasting(const ProviderError& error) {
    // upload asks this to decide whether the user hears of the failure, not whether to try again:
    // the change is retried after its backoff either way.
    return error.is(ProviderError::fileProviderDomain, ProviderError::insufficientQuota) ||
           error.is(ProviderError::cocoaDomain, ProviderError::fileWriteNoPermission);
}

// The text is the error's own message when it has one; without one, a full quota and any other
// refusal each get a fixed sentence. The closing sentence holds because upload leaves the copy and
// the journal entry in place after such an error.
void tellNotSent(const std::string& name, const ProviderError& error) {
    DesktopNotification note;
    note.appName = "HALVORA Cloud";
    note.summary = "HALVORA · “" + name + "” não foi enviado";
    note.body = !error.message.empty() ? error.message
                : error.is(ProviderError::fileProviderDomain, ProviderError::insufficientQuota)
                    ? "Espaço cheio."
                    : "O servidor recusou o arquivo.";
    note.body += " Ele continua neste computador e vai para a nuvem assim que puder.";
    note.soundName = "message-new-instant";
    note.send();
}

}  // namespace

// ---- Local items

FuseFront::Local* FuseFront::localAt(uint64_t parent, const std::string& name) {
    // The name as written first; then the same name in any other Unicode form.
    Local* same = nullptr;
    std::optional<std::string> composed;
    for (auto& [ino, local] : locals_) {
        // An item with an identifier is found by name through the tree, so only local-only items
        // count here. A removed one keeps its place in the map while its upload runs, but its name
        // is free again.
        if (!local.id.empty() || local.removed || local.parent != parent) continue;
        if (local.name == name) return &local;
        // The wanted name is normalized at most once, and not at all when the first candidate
        // matches byte for byte.
        if (!composed) composed = nfc(name);
        // The first equivalent name is remembered and the search goes on, because an exact match
        // further along must win. With "é" stored as two code points and another "é" stored as
        // one, asking for the single code point gives the second item even when the first comes
        // earlier in the map.
        if (!same && nfc(local.name) == *composed) same = &local;
    }
    return same;
}

// An entry marked removed counts as absent, though it stays in the map until its upload ends. The
// pointer is good only while mutex_ is held and the entry is not erased; inserting other entries
// does not move it, since locals_ is a std::map.
FuseFront::Local* FuseFront::localOf(uint64_t ino) {
    auto found = locals_.find(ino);
    return found == locals_.end() || found->second.removed ? nullptr : &found->second;
}

// Takes mutex_ itself, so it must not be called with it held. It follows one step: an inode
// without an alias comes back unchanged.
uint64_t FuseFront::resolved(uint64_t ino) {
    std::lock_guard lock(mutex_);
    auto alias = aliases_.find(ino);
    return alias == aliases_.end() ? ino : alias->second;
}

// True just for a local folder marked never synced. A folder of the tree gives false, and callers
// use that to tell which parents hold items that must not go up.
bool FuseFront::keptFolder(uint64_t ino) {
    auto* local = localOf(ino);
    return local && local->kind == Local::folder && local->kept;
}

// Looks at local-only items alone; a server file with unsent contents has an identifier and shows
// among the tree's children. Whoever needs to know that a folder is empty must ask the tree as
// well.
bool FuseFront::anyChild(uint64_t ino) {
    for (auto& [at, local] : locals_) {
        if (local.parent == ino && local.id.empty() && !local.removed) return true;
    }
    return false;
}

// Climbs from the item to the root, gathering names leaf first, then joins them backwards: "c" in
// "b" in "a" is gathered as c, b, a and becomes "a/b/c". Local-only items give their own name and
// parent, the rest come from the tree, so a path may cross from one to the other. The root itself
// gives an empty path.
std::string FuseFront::shownPath(uint64_t ino) {
    std::vector<std::string> names;
    // The limit of 4096 steps ends the climb even if parents ever formed a ring.
    for (int depth = 0; ino != FrontTree::rootInode && depth < 4096; ++depth) {
        if (auto* local = localOf(ino); local && local->id.empty()) {
            names.push_back(local->name);
            ino = local->parent;
        } else if (auto node = tree_.node(ino)) {
            names.push_back(node->name);
            auto above = tree_.nodeOf(node->parent);
            ino = above ? above->ino : FrontTree::rootInode;
        } else {
            break;
        }
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path += (path.empty() ? "" : "/") + *name;
    return path;
}

fs::path FuseFront::copyPath(const Local& local) const {
    return options_.pending / "copies" / local.copy;
}

// The entry records the path and not the inode, since loadJournal hands out inodes afresh and
// finds the folder again by walking the path. The item must already be in locals_ under its inode,
// because shownPath looks it up there; after a move or a new name the entry has to be written
// again or it would come back at the old place.
void FuseFront::journal(const Local& local) {
    json entry{{"path", shownPath(local.ino)},
               {"kind", local.kind == Local::folder ? "folder"
                        : local.kind == Local::link ? "link"
                                                    : "file"},
               {"target", local.target},
               {"id", local.id},
               {"base", local.base},
               {"copy", local.copy},
               {"kept", local.kept},
               {"dirty", local.dirty}};
    try {
        fs::create_directories(options_.pending / "journal");
        // The file name in local.entry stays the same for the item's life, so writing again
        // replaces the earlier state. The replace handler matters for names that are not valid
        // UTF-8: with the default one, dump would throw and no entry would be written.
        atomicWrite(options_.pending / "journal" / local.entry,
                    entry.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
    } catch (const std::exception& failed) {
        ::syslog(LOG_NOTICE, "online: %s", failed.what());
    }
}

// Removes the journal file but keeps its name in the item, and leaves the copy alone: each caller
// decides whether the contents are deleted, moved or handed to another item.
void FuseFront::unjournal(Local& local) {
    if (!local.entry.empty()) ::unlink((options_.pending / "journal" / local.entry).c_str());
}

// Needs mutex_ held. While an upload runs the entry is only marked, because the upload still reads
// the copy and looks the entry up when the answer comes; upload then calls this again with sending
// cleared, and the journal entry, the copy and the record go. Pointers to the item may be dead
// after this call.
void FuseFront::forgetLocal(uint64_t ino) {
    auto found = locals_.find(ino);
    if (found == locals_.end()) return;
    if (found->second.sending) {
        found->second.removed = true;
        return;
    }
    unjournal(found->second);
    if (!found->second.copy.empty()) ::unlink(copyPath(found->second).c_str());
    locals_.erase(found);
}

size_t FuseFront::pendingCount() {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    // The condition adds 0 or 1 per item. A kept item is not counted, since it is not meant to
    // reach the server, nor is a file still being written for the first time, which turns dirty at
    // its first flush.
    for (auto& [ino, local] : locals_) count += local.dirty && !local.kept && !local.removed;
    return count;
}

bool FuseFront::hasLocal(uint64_t ino) {
    std::lock_guard lock(mutex_);
    return localOf(ino) != nullptr;
}

std::optional<FrontNode> FuseFront::localNode(uint64_t ino) {
    std::lock_guard lock(mutex_);
    auto* local = localOf(ino);
    // A server file with unsent contents gives none here: its node comes from the tree, and
    // localStat alone replaces its attributes.
    if (!local || !local->id.empty()) return std::nullopt;
    FrontNode node;
    node.ino = ino;
    node.name = local->name;
    node.folder = local->kind == Local::folder;
    return node;
}

std::optional<FrontNode> FuseFront::localEntry(uint64_t parent, const std::string& name) {
    uint64_t ino;
    {
        // The lock ends with this block because localNode takes mutex_ again, and a std::mutex
        // locked twice by one thread would hang. If the item goes between the two locks, localNode
        // finds nothing and the name is simply absent.
        std::lock_guard lock(mutex_);
        auto* local = localAt(parent, name);
        if (!local) return std::nullopt;
        ino = local->ino;
    }
    return localNode(ino);
}

std::vector<FrontNode> FuseFront::localChildren(uint64_t folder) {
    std::vector<FrontNode> children;
    std::lock_guard lock(mutex_);
    for (auto& [ino, local] : locals_) {
        // Items with an identifier are left out: the tree lists them already, and a caller that
        // joins both lists would show them twice.
        if (local.parent != folder || !local.id.empty() || local.removed) continue;
        FrontNode node;
        node.ino = ino;
        node.name = local.name;
        node.folder = local.kind == Local::folder;
        children.push_back(node);
    }
    return children;
}

// Unlike localNode, this also answers for server files with a local copy, so the size and times of
// the unsent contents hide those the tree holds.
std::optional<struct stat> FuseFront::localStat(uint64_t ino) {
    std::lock_guard lock(mutex_);
    auto* local = localOf(ino);
    if (!local) return std::nullopt;
    struct stat info {};
    info.st_ino = ino;
    info.st_uid = ::getuid();
    info.st_gid = ::getgid();
    info.st_blksize = 1 << 20;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    info.st_atim = info.st_mtim = info.st_ctim = now;
    if (local->kind == Local::folder) {
        info.st_mode = S_IFDIR | 0755;
        info.st_nlink = 2;
        // A local folder is dated at the mount's start. With the current time it would look
        // changed at every stat.
        info.st_mtim = info.st_ctim = info.st_atim = started_;
    } else if (local->kind == Local::link) {
        info.st_mode = S_IFLNK | 0777;
        info.st_nlink = 1;
        info.st_size = static_cast<off_t>(local->target.size());
    } else {
        struct stat copy {};
        // Size, blocks and times are those of the copy on disk, so what an open handle has written
        // shows at once. If the copy cannot be read, the size stays 0 and the time is now.
        if (::stat(copyPath(*local).c_str(), &copy) == 0) {
            info.st_size = copy.st_size;
            info.st_blocks = copy.st_blocks;
            info.st_mtim = copy.st_mtim;
            info.st_ctim = copy.st_ctim;
            info.st_atim = copy.st_atim;
        }
        // The mode shown is fixed; the copy itself is created 0600.
        info.st_mode = S_IFREG | 0644;
        info.st_nlink = 1;
    }
    return info;
}

std::optional<ItemIdentifier> FuseFront::identifierAt(const fs::path& path) {
    // Works on the text of the path alone and never touches the mount, so it cannot block on this
    // same file system. With the mount at /m, /m/a/b gives "a" and "b", /x gives a path that
    // begins with "..", and /m itself gives ".".
    auto relative = path.lexically_normal().lexically_relative(options_.mountPoint);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    uint64_t ino = FrontTree::rootInode;
    std::optional<FrontNode> node = tree_.node(ino);
    for (const auto& name : relative) {
        if (name == ".") continue;
        // Only the tree is asked, so a name that is only local ends the walk with none.
        node = tree_.lookup(ino, name.string());
        if (!node) return std::nullopt;
        ino = node->ino;
    }
    if (!node || node->id == rootContainerItemIdentifier) return std::nullopt;
    return node->id;
}

// ---- Talking to the extension

FuseFront::Made FuseFront::created(ItemRef basedOn, const std::optional<fs::path>& contents) {
    // Shared, because the extension may answer after the wait was given up at the stop: the
    // callback holds its own reference and still has somewhere to write.
    auto answer = std::make_shared<Answer<Made>>();
    extension_.createItem(
        basedOn, fieldFilename | fieldParentItemIdentifier | (contents ? uint32_t{fieldContents} : 0u), contents, 0,
        [answer](ItemRef item, uint32_t, bool fetch, std::optional<ProviderError> error) {
            answer->give({std::move(item), fetch, std::move(error)});
        });
    // Must be called without mutex_: the wait takes it about every 100 ms to look at stopping_. A
    // stop comes back as a null item with userCancelled, so callers need no separate case for it.
    auto result = answer->wait(stopping_, mutex_);
    return result ? *result : Made{nullptr, false, ProviderError::cocoa(ProviderError::userCancelled)};
}

FuseFront::Made FuseFront::modified(ItemRef item, const ItemVersion& base, uint32_t fields,
                                    const std::optional<fs::path>& contents) {
    auto answer = std::make_shared<Answer<Made>>();
    // `fields` says which parts of the item count. upload sends fieldContents with the version the
    // copy started from; rename sends the name and parent bits with no contents and an empty base
    // version.
    extension_.modifyItem(item, base, fields, contents,
                          [answer](ItemRef made, uint32_t, bool fetch, std::optional<ProviderError> error) {
                              answer->give({std::move(made), fetch, std::move(error)});
                          });
    auto result = answer->wait(stopping_, mutex_);
    return result ? *result : Made{nullptr, false, ProviderError::cocoa(ProviderError::userCancelled)};
}

std::optional<ProviderError> FuseFront::deleted(const ItemIdentifier& id, uint32_t options) {
    auto answer = std::make_shared<Answer<std::optional<ProviderError>>>();
    extension_.deleteItem(id, {}, options,
                          [answer](std::optional<ProviderError> error) { answer->give(std::move(error)); });
    // Two optionals lie inside each other: the outer one is empty when the front stopped before an
    // answer, the inner one when the server deleted the item.
    auto result = answer->wait(stopping_, mutex_);
    if (!result) return ProviderError::cocoa(ProviderError::userCancelled);
    // The item leaves the tree only after the server agreed, so a refused deletion stays visible.
    // Like the wait above, this runs without mutex_.
    if (!*result) publish(tree_.apply({}, {id}));
    return *result;
}

void FuseFront::show(const ItemRef& item, uint64_t ino) {
    if (!item) return;
    // The inode is bound before the item enters the tree; the other way round the item would get a
    // new inode, while the kernel and open programs still use the one it had as a local item. An
    // `ino` of 0 binds nothing.
    if (ino) tree_.bindInode(item->itemIdentifier(), ino);
    publish(tree_.apply({item}, {}));
}

// Returns 0 or an errno, and `copy` is the new file's name in the copies folder. May wait for a
// whole download, so it must be called without mutex_. The caller owns the file: until an item
// names it, nothing else will use it.
int FuseFront::makeCopy(const FrontNode& node, bool empty, std::string& copy) {
    copy = uuidText();
    std::error_code error;
    fs::create_directories(options_.pending / "copies", error);
    const fs::path target = options_.pending / "copies" / copy;
    // An empty start needs no download: this is how opening with O_TRUNC, or truncating to 0,
    // stays quick on a large file.
    if (empty || node.size == 0) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    // The version the copy starts from, whole, before the first byte changes.
    const std::string name = nameOf(node);
    auto fetch = startFetch(node, name);
    if (!fetch) return EIO;
    int failure = 0;
    {
        std::unique_lock lock(fetch->mutex);
        // Waits for the whole file, not just the first bytes, waking at each signal or every 100
        // ms to look for a stop. The fetch's mutex is held while mutex_ is taken, so that is the
        // order to keep: taking a fetch's mutex while holding mutex_ could deadlock.
        while (!fetch->done) {
            fetch->changed.wait_for(lock, recheck);
            std::lock_guard front(mutex_);
            if (stopping_) break;
        }
        // Leaving the loop without `done` means the front is stopping, which the waiting program
        // sees as EINTR; otherwise the fetch's own errno, or 0.
        failure = !fetch->done ? EINTR : fetch->error ? fetch->error : 0;
    }
    // Given back before any return that follows, on success and on failure, so the handle count
    // that startFetch raised is balanced.
    releaseFetch(fetch);
    if (failure) return failure;
    error = copyItem(options_.replica / replicaName(node.id, node.content), target);
    if (error) {
        // The fetch may have brought a newer version than the tree held.
        bool found = false;
        if (auto now = tree_.nodeOf(node.id)) {
            found = !copyItem(options_.replica / replicaName(now->id, now->content), target);
        }
        // The error reported is that of the first attempt; the second one only decides whether the
        // copy was made after all.
        if (!found) return error.value() ? error.value() : EIO;
    }
    return 0;
}

// ---- Uploads

void FuseFront::wake() {
    uploadsChanged_.notify_all();
}

void FuseFront::uploadLoop() {
    waitReady();
    for (;;) {
        uint64_t next = 0;
        {
            std::unique_lock lock(mutex_);
            // The upload threads are detached and use this object, so the loop may not end while
            // one runs. Each upload's wait for the extension notices the stop within about 100 ms.
            if (stopping_) {
                // The uploads under way give up at the stop; none outlives the loop.
                uploadsChanged_.wait(lock, [this] { return uploadsRunning_ == 0; });
                return;
            }
            auto now = std::chrono::steady_clock::now();
            // With nothing due the loop looks again after 1 s at the latest, which also covers
            // changes that do not wake it, such as a parent folder appearing in the tree.
            auto soonest = now + 1s;
            if (uploadsRunning_ >= uploadsAtOnce) {
                uploadsChanged_.wait_until(lock, soonest);
                continue;
            }
            for (auto& [ino, local] : locals_) {
                // A file waits while a handle can still write to it, while an earlier version is
                // on its way, or while it is marked never synced.
                if (!local.dirty || local.kept || local.sending || local.removed || local.writers > 0) continue;
                // Folders and links do not pass here: make and promote create folders on the
                // server directly.
                if (local.kind != Local::file) continue;
                // Its folder must be on the server first.
                if (local.parent != FrontTree::rootInode && !tree_.node(local.parent)) continue;
                if (local.due > now) {
                    // The sleep shrinks to the nearest due time: a file closed just now is due in
                    // 700 ms, so the loop wakes then and not after the full second.
                    soonest = std::min(soonest, local.due);
                    continue;
                }
                next = ino;
                break;
            }
            // 0 stands for "nothing ready", so no item may have inode 0.
            if (!next) {
                uploadsChanged_.wait_until(lock, soonest);
                continue;
            }
            // Set before the lock is let go, so the next turn of the loop cannot pick the same
            // item.
            locals_[next].sending = true;
            // This outlasts `sending`, which upload clears as soon as the answer is in. The inode
            // stays in the set until the tree shows the result, and rename waits on the set so
            // that it never sees the moment between the two.
            uploading_.insert(next);
            ++uploadsRunning_;
        }
        // Several files at once (each item still one change at a time): the time one spends
        // waiting for the server is the others' to go up.
        std::thread([this, next] {
            // Runs without mutex_, since it waits for the server; reads, writes and other uploads
            // go on meanwhile.
            upload(next);
            std::lock_guard lock(mutex_);
            uploading_.erase(next);
            --uploadsRunning_;
            // Signalled with the mutex still held: the stopping loop cannot see the count reach 0
            // and return before this thread is done with the condition variable.
            uploadsChanged_.notify_all();
        }).detach();
    }
}

void FuseFront::upload(uint64_t ino) {
    Local sent;
    ItemIdentifier parent = rootContainerItemIdentifier;
    {
        std::lock_guard lock(mutex_);
        // A snapshot, because the item may be written, renamed or deleted while the server works.
        // Its `change` and `copy` are compared with the live entry afterwards to learn whether
        // what went up is still the latest.
        sent = locals_[ino];
        if (auto node = tree_.node(sent.parent)) parent = node->id;
    }
    const fs::path file = copyPath(sent);
    Made made;
    // No identifier means the server does not know the file yet, so it is created; otherwise its
    // contents are modified on top of the version the copy started from.
    if (sent.id.empty()) {
        made = created(std::make_shared<ItemTemplate>("", parent, sent.name, ""), file);
    } else {
        made = modified(std::make_shared<ItemTemplate>(sent.id, parent, sent.name, ""), ItemVersion{sent.base, ""},
                        fieldContents, file);
    }
    std::optional<ItemIdentifier> leaving;
    {
        std::lock_guard lock(mutex_);
        // Looked up again because the lock was let go: the entry may be gone, for instance after
        // preserve moved it out.
        auto found = locals_.find(ino);
        if (found == locals_.end()) return;
        Local& now = found->second;
        // Cleared before anything else, since forgetLocal only marks an entry while this is true
        // and would leave it in the map for good.
        now.sending = false;
        if (made.error || !made.item) {
            if (now.removed) {
                forgetLocal(ino);
            } else if (made.error &&
                       made.error->is(ProviderError::fileProviderDomain, ProviderError::excludedFromSync)) {
                // From here the upload loop passes the file by. The flag is journalled, so it also
                // holds after a restart; a rename to another name can clear it through promote.
                now.kept = true;
                journal(now);
            } else if (made.error && made.error->is(ProviderError::fileProviderDomain, ProviderError::noSuchItem) &&
                       !now.id.empty()) {
                // Deleted elsewhere: it goes up again as a new item.
                now.id.clear();
                // With the identifier and the base empty, the next pass takes the create path.
                // Neither failures nor the due time change, so that pass may come at once.
                now.base.clear();
                journal(now);
            } else {
                now.failures += 1;
                // The first failure sets the next attempt 2 s ahead. Closing the file after
                // another write resets the count and the wait.
                now.due = std::chrono::steady_clock::now() + backoff(now.failures);
                ::syslog(LOG_NOTICE, "online: %s: %s", now.name.c_str(),
                         made.error ? made.error->what() : "sem resposta");
                // A refusal that waiting will not cure (no room, a name or file the server
                // will not take) is told to the user once, in the server's words; the change stays
                // here, not sent, and goes up once the cause is gone.
                if (made.error && lasting(*made.error) && !now.told) {
                    // One notice per item for as long as this process holds it: the flag is not
                    // journalled, so after a restart a refusal that persists is told again.
                    now.told = true;
                    tellNotSent(now.name, *made.error);
                }
            }
            wake();
            return;
        }
        const ItemRef& item = made.item;
        if (now.removed) {
            // The deletion came while the server was taking the file in, so the server now has an
            // item nobody wants. Its identifier is kept here and the deletion is sent below, once
            // mutex_ is free.
            leaving = item->itemIdentifier();
            forgetLocal(ino);
        } else if (now.change == sent.change && now.copy == sent.copy) {
            // Up: the copy is the replica's version of the item now, unless the server's is wanted.
            const std::string name = replicaName(item->itemIdentifier(), item->itemVersion().content);
            // Moving the copy into the replica under the new version's name saves downloading what
            // was just sent. When the extension asks for a fetch, or the move fails, the copy is
            // deleted below and the next open downloads the file.
            if (!made.fetch && ::rename(file.c_str(), (options_.replica / name).c_str()) == 0) {
                // sizeOfPath gives -1 when it fails; the record must not hold a negative count, so
                // it becomes 0.
                held_[name] = std::max<int64_t>(sizeOfPath(options_.replica / name), 0);
                // An empty name tells the lines below that the file has moved and there is nothing
                // to delete.
                now.copy.clear();
            }
            unjournal(now);
            if (!now.copy.empty()) ::unlink(file.c_str());
            locals_.erase(found);
        } else {
            // Changed again meanwhile: the next change builds on this one.
            now.id = item->itemIdentifier();
            // The next upload names the version just made as its base. The entry stays dirty, so
            // the loop sends the newer contents without being told.
            now.base = item->itemVersion().content;
            now.failures = 0;
            // The two names differ when the file was opened for writing, or replaced by a rename,
            // during the upload. The sent copy then belongs to no item and goes; when they are
            // equal it still holds the current contents.
            if (now.copy != sent.copy) ::unlink(file.c_str());
            journal(now);
        }
    }
    // The name as the user wrote it stays the one the mount shows.
    publish(tree_.spell(made.item->itemIdentifier(), sent.name));
    // Binding the local inode to the server's item lets programs that know the file by that inode
    // go on using it.
    show(made.item, ino);
    // The size and times may now come from the tree instead of the copy, so the kernel must ask
    // again.
    attributesChanged(ino);
    if (leaving) deleted(*leaving, 0);
    wake();
}

// Once, before the first request is served (it needs the tree to place what it holds).
void FuseFront::loadJournal() {
    // Without a pending folder nothing can have been kept, and no journal is looked for.
    if (options_.pending.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (journalLoaded_) return;
        journalLoaded_ = true;
    }
    std::vector<std::pair<std::string, json>> entries;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(options_.pending / "journal", error)) {
        auto text = readFile(file.path());
        // Parsing without exceptions turns broken JSON into a value that is not an object, and the
        // next line passes over it. One damaged entry does not stop the others from loading.
        auto entry = text ? json::parse(*text, nullptr, false) : json();
        if (!entry.is_object() || !entry["path"].is_string()) continue;
        entries.emplace_back(file.path().filename().string(), entry);
    }
    // Folders before what they hold.
    auto depth = [](const json& entry) {
        // Depth is the number of slashes: "a" is 0, "a/b" is 1, "a/b/c" is 2. A local folder has
        // to be in locals_ before its contents look for it by name, and this order ensures that.
        const auto& path = entry.at("path").get_ref<const std::string&>();
        return std::count(path.begin(), path.end(), '/');
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto& a, const auto& b) { return depth(a.second) < depth(b.second); });
    std::lock_guard lock(mutex_);
    for (auto& [name, entry] : entries) {
        const std::string path = entry["path"];
        uint64_t parent = FrontTree::rootInode;
        std::string leaf = path;
        if (auto slash = path.rfind('/'); slash != std::string::npos) {
            leaf = path.substr(slash + 1);
            std::string walked;
            // Walks the folders before the last slash. For "a/b/c.txt" that slash is at 3: the
            // parts are "a" from 0 to 1 and "b" from 2 to 3, then start is 4 and the walk ends
            // with "c.txt" as the leaf.
            for (size_t start = 0; start < slash;) {
                size_t end = std::min(path.find('/', start), slash);
                std::string part = path.substr(start, end - start);
                // A local folder is tried before the tree. A part found in neither leaves `parent`
                // where it was, so the item lands in the deepest folder that could be found:
                // "a/x/c" appears in "a" when "x" is gone.
                if (auto* local = localAt(parent, part)) {
                    parent = local->ino;
                } else if (auto node = tree_.lookup(parent, part)) {
                    parent = node->ino;
                }
                start = end + 1;
            }
        }
        Local local;
        local.parent = parent;
        local.name = leaf;
        std::string kind = entry.value("kind", "file");
        local.kind = kind == "folder" ? Local::folder : kind == "link" ? Local::link : Local::file;
        local.target = entry.value("target", "");
        local.id = entry.value("id", "");
        local.base = entry.value("base", "");
        local.copy = entry.value("copy", "");
        local.kept = entry.value("kept", false);
        local.dirty = entry.value("dirty", false);
        // Keeping the file's name makes later changes overwrite this entry instead of adding a
        // second one for the same item.
        local.entry = name;
        if (!local.id.empty()) {
            auto node = tree_.nodeOf(local.id);
            // The item takes the inode the tree already gave it, so the unsent contents cover the
            // server's file. If the tree no longer has the identifier, it is cleared below and the
            // file counts as new, which keeps the contents and sends them through createItem.
            local.ino = node ? node->ino : tree_.reserveInode();
            if (!node) local.id.clear();
        } else {
            local.ino = tree_.reserveInode();
        }
        // Fields the journal lacks keep their defaults: no writers, no failures, and a due time at
        // the clock's epoch, so a dirty file may go up as soon as the loop runs.
        locals_[local.ino] = local;
    }
    // Only after the entries are in locals_: the sweep deletes old copies no item names, and
    // before this point it would take every unsent file for a leftover.
    sweepCopies();
    wake();
}

// A process killed while a file was written leaves its copy without a journal entry (the entry
// comes with the close): nothing can send it, and it would stay for good. Copies made by this
// process are newer than its start and stay, whatever their journal says yet.
void FuseFront::sweepCopies() {
    std::error_code error;
    for (const auto& file : fs::directory_iterator(options_.pending / "copies", error)) {
        const std::string name = file.path().filename().string();
        bool named = false;
        for (const auto& [ino, local] : locals_) named = named || local.copy == name;
        if (named) continue;
        struct stat info {};
        // Just plain files are removed; folders, links and whatever cannot be examined stay.
        if (::lstat(file.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto& made = info.st_mtim;
        // Seconds are compared first and nanoseconds only on a tie. A copy dated exactly at the
        // start counts as this process's own and stays.
        if (made.tv_sec > coarseStart_.tv_sec ||
            (made.tv_sec == coarseStart_.tv_sec && made.tv_nsec >= coarseStart_.tv_nsec))
            continue;
        ::unlink(file.path().c_str());
    }
}

bool FuseFront::preserve(const fs::path& into) {
    std::vector<std::pair<std::string, Local>> saved;
    {
        // The list is taken under the lock and the files are moved after it, so slow disk work
        // does not hold up the mount. The paths must be built now, while the folders they run
        // through are still in locals_.
        std::lock_guard lock(mutex_);
        for (auto& [ino, local] : locals_) {
            // A copy opened for writing but not flushed yet is neither kept nor dirty, and is left
            // out.
            if (local.removed || !(local.kept || local.dirty)) continue;
            saved.emplace_back(shownPath(ino), local);
        }
    }
    bool moved = false;
    for (auto& [path, local] : saved) {
        const fs::path target = into / path;
        std::error_code error;
        // Parents are made for each item, so the order of the list does not matter and a file from
        // a server folder gets that folder too.
        fs::create_directories(target.parent_path(), error);
        if (local.kind == Local::folder) {
            fs::create_directories(target, error);
            moved = moved || !error;
        } else if (local.kind == Local::link) {
            // symlink fails with EEXIST when the name is taken, which keeps the rule that nothing
            // in `into` is replaced.
            error = std::error_code(::symlink(local.target.c_str(), target.c_str()) == 0 ? 0 : errno,
                                    std::generic_category());
            moved = moved || !error;
        } else {
            // A rename cannot cross file systems, so in that case the contents are copied, and the
            // original is deleted further down with its journal entry.
            error = moveNoReplace(copyPath(local), target);
            if (error == std::errc::cross_device_link) {
                error = copyItem(copyPath(local), target);
            }
            moved = moved || !error;
        }
        if (error) {
            ::syslog(LOG_NOTICE, "online: %s: %s", target.c_str(), error.message().c_str());
            // After a failure the record, its journal entry and its copy all stay, so the item is
            // still in the drive and another call can try again.
            continue;
        }
        std::lock_guard lock(mutex_);
        if (auto found = locals_.find(local.ino); found != locals_.end()) {
            unjournal(found->second);
            if (!found->second.copy.empty()) ::unlink(copyPath(found->second).c_str());
            locals_.erase(found);
        }
    }
    return moved;
}

// ---- The file system's write calls

struct FuseFront::WriteOps::Impl {
    static FuseFront& front(fuse_req_t request) { return *static_cast<FuseFront*>(fuse_req_userdata(request)); }

    static void replyEntry(fuse_req_t request, FuseFront& self, uint64_t ino) {
        fuse_entry_param entry{};
        entry.ino = ino;
        entry.generation = 1;
        // Local attributes come before the tree's, because unsent contents are what the mount
        // shows.
        if (auto info = self.localStat(ino)) {
            entry.attr = *info;
        } else if (auto node = self.tree_.node(ino)) {
            entry.attr.st_ino = ino;
            entry.attr.st_mode = node->folder ? S_IFDIR | 0755 : S_IFREG | 0644;
            entry.attr.st_nlink = node->folder ? 2 : 1;
            entry.attr.st_size = node->size;
            entry.attr.st_uid = ::getuid();
            entry.attr.st_gid = ::getgid();
        } else {
            return (void)fuse_reply_err(request, EIO);
        }
        // With a timeout of 0 the kernel asks for attributes each time, since sizes change as
        // copies are written and sent. Names may be cached for 1 s.
        entry.attr_timeout = 0;
        entry.entry_timeout = 1;
        fuse_reply_entry(request, &entry);
    }

    // The identifier of a folder of the tree, or none when `ino` is a local folder or unknown.
    static std::optional<ItemIdentifier> treeFolder(FuseFront& self, uint64_t ino) {
        auto node = self.tree_.node(ino);
        if (!node || !node->folder) return std::nullopt;
        return node->id;
    }

    static bool hasKeptFolder(FuseFront& self, uint64_t ino) {
        std::lock_guard lock(self.mutex_);
        return self.keptFolder(ino);
    }

    // The access mode is a value within a mask and not a set of flags: O_RDONLY is 0, so testing
    // it as a bit would never match. O_WRONLY and O_RDWR both count as writable.
    static bool writable(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

    // Opens the local copy of `ino` for a handle; makes one from the server's version first for a
    // file of the tree opened for writing. The errno when it cannot.
    static int openLocal(FuseFront& self, uint64_t ino, int flags, std::unique_ptr<FileHandle>& handle) {
        const bool write = writable(flags);
        std::optional<FrontNode> node = self.tree_.node(ino);
        {
            std::lock_guard lock(self.mutex_);
            // Reading a file that has no local copy is not served here; the copy is made only for
            // writing.
            if (!self.localOf(ino) && !write) return ENOENT;
        }
        bool have;
        {
            std::lock_guard lock(self.mutex_);
            have = self.localOf(ino) != nullptr;
        }
        if (!have) {
            if (!node || node->folder) return node ? EISDIR : ENOENT;
            std::string copy;
            // Called without mutex_, as it may wait for a download. With O_TRUNC the old contents
            // are not needed and nothing is fetched.
            if (int failure = self.makeCopy(*node, flags & O_TRUNC, copy)) return failure;
            std::lock_guard lock(self.mutex_);
            // Another open may have made the item while this one downloaded. The first entry wins
            // and this copy is deleted, so that both handles write to the same file.
            if (!self.localOf(ino)) {
                Local local;
                local.ino = ino;
                auto above = self.tree_.nodeOf(node->parent);
                local.parent = above ? above->ino : FrontTree::rootInode;
                local.name = node->name;
                local.id = node->id;
                // The version the change starts from, which upload passes to modifyItem. The item
                // is not dirty yet: a flush marks it.
                local.base = node->content;
                local.copy = copy;
                local.entry = uuidText() + ".json";
                self.locals_[ino] = local;
            } else {
                ::unlink((self.options_.pending / "copies" / copy).c_str());
            }
        }
        std::lock_guard lock(self.mutex_);
        Local* local = self.localOf(ino);
        if (!local) return ENOENT;
        if (local->kind == Local::folder) return EISDIR;
        if (local->kind == Local::link) return ELOOP;
        if (write && local->sending) {
            // The upload reads its own copy: this change starts from a copy of it.
            std::string copy = uuidText();
            // The upload must send one unchanging file, so the writer gets a duplicate. When the
            // answer comes, upload sees that the names differ, deletes the one it sent and keeps
            // the item dirty.
            if (auto failed = copyItem(self.copyPath(*local), self.options_.pending / "copies" / copy))
                return failed.value();
            local->copy = copy;
        }
        int fd = ::open(self.copyPath(*local).c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) return errno;
        // Needed for a copy that existed before this open; one made just above with O_TRUNC is
        // empty already.
        if (write && (flags & O_TRUNC)) (void)!::ftruncate(fd, 0);
        handle = std::make_unique<FileHandle>();
        handle->fd = fd;
        handle->writable = write;
        handle->local = ino;
        // While this is above 0 the loop does not send the file. Each writable handle adds one
        // here, and release takes it away.
        if (write) local->writers += 1;
        return 0;
    }

    static void open(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* info) {
        auto& self = front(request);
        std::unique_ptr<FileHandle> handle;
        if (int failure = openLocal(self, ino, info->flags, handle)) return (void)fuse_reply_err(request, failure);
        // The kernel hands this pointer back with each later call on the handle, and flush, write
        // and release cast it back.
        info->fh = reinterpret_cast<uint64_t>(handle.get());
        // Pages the kernel cached from an earlier open are dropped, because the local copy may
        // hold other bytes than the version read before.
        info->keep_cache = 0;
        info->direct_io = 0;
        if (fuse_reply_open(request, info) == 0) {
            handle.release();
        } else {
            release(self, handle.get());
        }
        self.attributesChanged(ino);
    }

    // A close: the copy is on disk and journalled before it returns.
    static void flush(fuse_req_t request, fuse_ino_t, struct fuse_file_info* info) {
        auto& self = front(request);
        auto* handle = reinterpret_cast<FileHandle*>(info->fh);
        // A handle that only reads has nothing to save, so its close succeeds at once.
        if (!handle || !handle->writable) return (void)fuse_reply_err(request, 0);
        // The contents reach the disk before the journal names them, and a failure here becomes
        // the result of the program's close.
        if (::fsync(handle->fd) != 0) return (void)fuse_reply_err(request, errno);
        std::lock_guard lock(self.mutex_);
        // A file deleted while open has no entry any more; its close still succeeds and nothing is
        // journalled. A flush can come several times for one handle, for example after dup, and
        // then the same entry is just rewritten.
        if (auto* local = self.localOf(handle->local)) {
            local->dirty = true;
            if (local->entry.empty()) local->entry = uuidText() + ".json";
            self.journal(*local);
        }
        fuse_reply_err(request, 0);
    }

    static void release(FuseFront& self, FileHandle* handle) {
        if (handle->writable) {
            std::lock_guard lock(self.mutex_);
            if (auto* local = self.localOf(handle->local)) {
                // Held at 0 because the entry may be a new one: a rename over this file replaces
                // its record with a fresh count while old handles are still open.
                local->writers = std::max(0, local->writers - 1);
                // An upload compares this count with its snapshot to see that a newer change was
                // closed meanwhile.
                local->change += 1;
                local->failures = 0;
                // The wait starts again with each close, so a file saved every half second goes up
                // 700 ms after the last save.
                local->due = std::chrono::steady_clock::now() + settle;
                self.wake();
            }
        }
        delete handle;
    }

    static void write(fuse_req_t request, fuse_ino_t, const char* bytes, size_t size, off_t offset,
                      struct fuse_file_info* info) {
        auto* handle = reinterpret_cast<FileHandle*>(info->fh);
        if (!handle->writable) return (void)fuse_reply_err(request, EBADF);
        // Writes at the offset given, without a shared file position. Fewer bytes than asked may
        // be written, and the true count is what the kernel is told.
        ssize_t written = ::pwrite(handle->fd, bytes, size, offset);
        if (written < 0) return (void)fuse_reply_err(request, errno);
        fuse_reply_write(request, static_cast<size_t>(written));
    }

    static void fsync(fuse_req_t request, fuse_ino_t ino, int, struct fuse_file_info* info) {
        // The same work as at a close: contents on disk and entry written. The file does not go up
        // yet, since the open handle still counts as a writer.
        flush(request, ino, info);
    }

    static void create(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t, struct fuse_file_info* info) {
        auto& self = front(request);
        self.waitReady();
        // The kernel asks only for names it has no entry for: the item may be there under another
        // Unicode form of the name (or came since). Saving over it changes it; it is never a second.
        if (Place there = place(self, parent, name); there.exists()) {
            if (there.folder) return (void)fuse_reply_err(request, EISDIR);
            if (info->flags & O_EXCL) return (void)fuse_reply_err(request, EEXIST);
            std::unique_ptr<FileHandle> handle;
            if (int failure = openLocal(self, there.ino(), info->flags | O_TRUNC, handle))
                return (void)fuse_reply_err(request, failure);
            return replyCreated(request, self, there.ino(), std::move(handle), info);
        }
        std::string copy = uuidText();
        std::error_code ignored;
        fs::create_directories(self.options_.pending / "copies", ignored);
        int fd = ::open((self.options_.pending / "copies" / copy).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return (void)fuse_reply_err(request, errno);
        uint64_t ino;
        {
            std::lock_guard lock(self.mutex_);
            // The parent must be a folder the tree knows or a kept one. It is checked under the
            // same lock that adds the item, and the copy made above is removed when it fails.
            if (!self.tree_.node(parent) && !self.keptFolder(parent)) {
                ::close(fd);
                ::unlink((self.options_.pending / "copies" / copy).c_str());
                return (void)fuse_reply_err(request, ENOENT);
            }
            Local local;
            // The inode outlives the upload: when the server has the file, show binds the new item
            // to this same number.
            local.ino = ino = self.tree_.reserveInode();
            local.parent = parent;
            local.name = name;
            local.copy = copy;
            // What is made inside a never-synced folder is never synced either.
            local.kept = self.keptFolder(parent);
            // Only the name is chosen here; the journal file itself appears at the first flush.
            local.entry = uuidText() + ".json";
            // Counts the handle made below, which does not pass through openLocal; release
            // subtracts it.
            local.writers = 1;
            self.locals_[ino] = local;
        }
        auto handle = std::make_unique<FileHandle>();
        handle->fd = fd;
        handle->writable = true;
        handle->local = ino;
        replyCreated(request, self, ino, std::move(handle), info);
    }

    static void replyCreated(fuse_req_t request, FuseFront& self, uint64_t ino, std::unique_ptr<FileHandle> handle,
                             struct fuse_file_info* info) {
        fuse_entry_param entry{};
        entry.ino = ino;
        entry.generation = 1;
        entry.attr = *self.localStat(ino);
        entry.entry_timeout = 1;
        info->fh = reinterpret_cast<uint64_t>(handle.get());
        if (fuse_reply_create(request, &entry, info) == 0) {
            handle.release();
        } else {
            release(self, handle.get());
        }
    }

    // A folder or a link: made on the server, or, refused as never synced, kept on this machine.
    static void make(fuse_req_t request, fuse_ino_t parent, const char* name, Local::Kind kind,
                     const std::string& target) {
        auto& self = front(request);
        self.waitReady();
        auto folder = treeFolder(self, parent);
        // Inside a tree folder the server is asked first. Inside a kept folder it is not asked at
        // all and the item goes straight to the local part below.
        if (!folder && !hasKeptFolder(self, parent)) return (void)fuse_reply_err(request, ENOENT);
        if (folder) {
            const char* type = kind == Local::folder ? folderContentType : symlinkContentType;
            auto made = self.created(std::make_shared<ItemTemplate>("", *folder, name, type), std::nullopt);
            if (made.item && kind == Local::folder) {
                uint64_t ino = self.tree_.reserveInode();
                self.publish(self.tree_.spell(made.item->itemIdentifier(), name));
                self.show(made.item, ino);
                // If the tree already knew the item under another inode, that one is answered and
                // the reserved number goes unused.
                auto shown = self.tree_.nodeOf(made.item->itemIdentifier());
                return replyEntry(request, self, shown ? shown->ino : ino);
            }
            if (!made.error || !made.error->is(ProviderError::fileProviderDomain, ProviderError::excludedFromSync))
                return (void)fuse_reply_err(request, made.error ? made.error->errnoValue() : ENOTSUP);
        }
        Local local;
        local.ino = self.tree_.reserveInode();
        local.parent = parent;
        local.name = name;
        local.kind = kind;
        local.target = target;
        // The loop passes it by, and its journal entry is the only lasting record of it, as
        // folders and links have no copy.
        local.kept = true;
        local.entry = uuidText() + ".json";
        {
            std::lock_guard lock(self.mutex_);
            // Added before it is journalled: the entry's path is built from locals_, and without
            // the item there it would not carry its name.
            self.locals_[local.ino] = local;
            self.journal(local);
        }
        replyEntry(request, self, local.ino);
    }
    static void mkdir(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t) {
        make(request, parent, name, Local::folder, "");
    }
    static void symlink(fuse_req_t request, const char* target, fuse_ino_t parent, const char* name) {
        make(request, parent, name, Local::link, target);
    }

    static void readlink(fuse_req_t request, fuse_ino_t ino) {
        auto& self = front(request);
        std::lock_guard lock(self.mutex_);
        auto* local = self.localOf(ino);
        if (!local || local->kind != Local::link) return (void)fuse_reply_err(request, EINVAL);
        fuse_reply_readlink(request, local->target.c_str());
    }

    static void link(fuse_req_t request, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(request, EPERM); }

    static void removeEntry(fuse_req_t request, fuse_ino_t parent, const char* name, bool folder) {
        auto& self = front(request);
        self.waitReady();
        {
            std::lock_guard lock(self.mutex_);
            // A local-only item hides a tree item of the same name and goes without asking the
            // server. If its upload is running, forgetLocal marks it and upload deletes the
            // server's new item afterwards.
            if (auto* local = self.localAt(parent, name)) {
                if ((local->kind == Local::folder) != folder)
                    return (void)fuse_reply_err(request, folder ? ENOTDIR : EISDIR);
                if (folder && self.anyChild(local->ino)) return (void)fuse_reply_err(request, ENOTEMPTY);
                self.forgetLocal(local->ino);
                return (void)fuse_reply_err(request, 0);
            }
        }
        auto node = self.tree_.lookup(parent, name);
        if (!node) return (void)fuse_reply_err(request, ENOENT);
        if (node->folder != folder) return (void)fuse_reply_err(request, folder ? ENOTDIR : EISDIR);
        // Both sides must be empty: a file kept only on this machine also blocks removing its
        // server folder, or it would lose its place in the drive.
        if (folder && (!self.tree_.children(node->ino).empty() || !self.localChildren(node->ino).empty()))
            return (void)fuse_reply_err(request, ENOTEMPTY);
        // The server decides first. If it refuses, the file's unsent contents are still here,
        // since they are dropped only after this line.
        if (auto error = self.deleted(node->id, 0)) return (void)fuse_reply_err(request, error->errnoValue());
        {
            std::lock_guard lock(self.mutex_);
            self.forgetLocal(node->ino);
        }
        fuse_reply_err(request, 0);
    }
    static void unlink(fuse_req_t request, fuse_ino_t parent, const char* name) {
        removeEntry(request, parent, name, false);
    }
    static void rmdir(fuse_req_t request, fuse_ino_t parent, const char* name) {
        removeEntry(request, parent, name, true);
    }

    // What a name in the mount is: a local-only item, an item of the tree, or nothing.
    struct Place {
        std::optional<FrontNode> node;  // of the tree
        uint64_t local = 0;             // a local-only item's inode
        bool folder = false;
        bool exists() const { return node || local; }
        // 0 when there is nothing. At most one of the two is set, because place returns as soon as
        // it finds a local-only item.
        uint64_t ino() const { return local ? local : node ? node->ino : 0; }
    };
    static Place place(FuseFront& self, uint64_t parent, const std::string& name) {
        Place found;
        {
            std::lock_guard lock(self.mutex_);
            if (auto* local = self.localAt(parent, name)) {
                found.local = local->ino;
                found.folder = local->kind == Local::folder;
                return found;
            }
        }
        found.node = self.tree_.lookup(parent, name);
        found.folder = found.node && found.node->folder;
        return found;
    }

    // A local-only folder that may sync now goes up with what it holds; false when it stays.
    static bool promote(FuseFront& self, uint64_t ino) {
        // Called without mutex_. Files are only released to the upload loop; folders are created
        // here and now, since their contents cannot go up before the server has them.
        Local folder;
        ItemIdentifier parent;
        {
            std::lock_guard lock(self.mutex_);
            auto* local = self.localOf(ino);
            if (!local) return false;
            folder = *local;
            auto above = self.tree_.node(local->parent);
            // The parent must be on the server already. That is why children are taken only after
            // their own folder has been shown.
            if (!above || !above->folder) return false;
            parent = above->id;
        }
        if (folder.kind == Local::file) {
            std::lock_guard lock(self.mutex_);
            if (auto* local = self.localOf(ino)) {
                local->kept = false;
                local->dirty = true;
                local->due = std::chrono::steady_clock::now();
                self.journal(*local);
            }
            self.wake();
            return true;
        }
        // Links stay local, as a link promoted with its folder is not sent.
        if (folder.kind != Local::folder) return false;
        auto made =
            self.created(std::make_shared<ItemTemplate>("", parent, folder.name, folderContentType), std::nullopt);
        // Still refused: nothing has changed yet, so the folder and all it holds stay kept.
        if (!made.item) return false;
        std::vector<uint64_t> inside;
        {
            std::lock_guard lock(self.mutex_);
            if (auto found = self.locals_.find(ino); found != self.locals_.end()) {
                self.unjournal(found->second);
                // The local record goes before the tree shows the folder under the same inode.
                // Children name their parent by that inode, so they need no change.
                self.locals_.erase(found);
            }
        }
        self.show(made.item, ino);
        {
            std::lock_guard lock(self.mutex_);
            // The children are listed first and promoted after the lock ends, because promote
            // takes mutex_ and changes locals_ itself. A folder "a" holding "b/c" goes up as a,
            // then b, and then c is left to the loop.
            for (auto& [at, local] : self.locals_)
                if (local.parent == ino && local.id.empty() && !local.removed) inside.push_back(at);
        }
        for (uint64_t child : inside) promote(self, child);
        return true;
    }

    static void rename(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                       const char* newName, unsigned int flags) {
        auto& self = front(request);
        self.waitReady();
        if (flags & RENAME_EXCHANGE) return (void)fuse_reply_err(request, EINVAL);
        // An upload of the source under way ends first, with what it shows: the move follows
        // what it made.
        for (;;) {
            uint64_t source = place(self, parent, name).ino();
            std::unique_lock lock(self.mutex_);
            // The set is checked instead of `sending`, so the wait lasts until the tree shows the
            // uploaded item. Each turn looks the name up again, as an upload can turn a local-only
            // item into one of the tree.
            if (!source || !self.uploading_.count(source)) break;
            lock.unlock();
            std::this_thread::sleep_for(recheck);
            std::lock_guard front(self.mutex_);
            if (self.stopping_) return (void)fuse_reply_err(request, EIO);
        }
        Place from = place(self, parent, name);
        if (!from.exists()) return (void)fuse_reply_err(request, ENOENT);
        Place to = place(self, newParent, newName);
        if (to.exists() && to.ino() == from.ino()) {
            // The same name in another Unicode form: only how it is spelled changes.
            if (from.local) {
                std::lock_guard lock(self.mutex_);
                if (auto* local = self.localOf(from.local)) {
                    local->name = newName;
                    self.journal(*local);
                }
            } else if (from.node) {
                self.publish(self.tree_.spell(from.node->id, newName));
            }
            return (void)fuse_reply_err(request, 0);
        }
        if (to.exists() && (flags & RENAME_NOREPLACE)) return (void)fuse_reply_err(request, EEXIST);
        bool keptTarget;
        {
            std::lock_guard lock(self.mutex_);
            keptTarget = self.keptFolder(newParent);
        }
        // A server item cannot become local by a move. Programs such as mv answer EXDEV by copying
        // and then deleting, which gives a kept copy and a real deletion on the server.
        if (from.node && keptTarget) return (void)fuse_reply_err(request, EXDEV);
        if (!self.tree_.node(newParent) && !keptTarget) return (void)fuse_reply_err(request, ENOENT);

        if (to.exists()) {
            if (to.folder != from.folder) return (void)fuse_reply_err(request, to.folder ? EISDIR : ENOTDIR);
            if (to.folder) {
                // A folder may only replace an empty one, and items known to the tree and
                // local-only items both count as contents.
                bool empty = to.local ? !hasChildren(self, to.local)
                                      : self.tree_.children(to.node->ino).empty() && !hasChildren(self, to.node->ino);
                if (!empty) return (void)fuse_reply_err(request, ENOTEMPTY);
            }
            if (to.node && !to.folder && !from.folder) return replaceContents(request, self, from, *to.node);
            // What the target was leaves; the source takes its name.
            if (to.local) {
                std::lock_guard lock(self.mutex_);
                self.forgetLocal(to.local);
            } else if (auto error = self.deleted(to.node->id, 0)) {
                // If the server will not let the target go, the move ends here with the source
                // untouched.
                return (void)fuse_reply_err(request, error->errnoValue());
            }
        }

        if (from.local) {
            bool wasKept;
            {
                std::lock_guard lock(self.mutex_);
                auto* local = self.localOf(from.local);
                wasKept = local->kept;
                local->parent = newParent;
                local->name = newName;
                // A kept item moved out of a kept folder is still marked here; promote clears the
                // mark below, after the lock, once it may go up. Moving into a kept folder sets
                // it.
                local->kept = keptTarget || local->kept;
                // No settling time: a temporary file renamed to its real name is finished, so it
                // may go at once.
                if (!local->kept && local->kind == Local::file) local->due = std::chrono::steady_clock::now();
                self.journal(*local);
            }
            // Kept only for its name or place: under a name that syncs it goes up.
            if (wasKept && !keptTarget) promote(self, from.local);
            self.wake();
            return (void)fuse_reply_err(request, 0);
        }
        auto folder = treeFolder(self, newParent);
        // Only the name and the parent are marked as changed, so the contents and the base version
        // are left empty. Nothing changes in the tree until the server has answered.
        auto made = self.modified(std::make_shared<ItemTemplate>(from.node->id, *folder, newName, ""), {},
                                  fieldFilename | fieldParentItemIdentifier, std::nullopt);
        if (!made.item) return (void)fuse_reply_err(request, made.error ? made.error->errnoValue() : EIO);
        self.show(made.item, 0);
        // After the item has its new name: the spelling is of that name.
        self.publish(self.tree_.spell(made.item->itemIdentifier(), newName));
        {
            std::lock_guard lock(self.mutex_);
            // Unsent contents follow the file to its new place. Without this the next upload would
            // send the old name and parent, and the journal would bring the file back at the old
            // path.
            if (auto* local = self.localOf(from.node->ino)) {
                local->parent = newParent;
                local->name = newName;
                self.journal(*local);
            }
        }
        // What a folder holds moved with it: the tree learns their places now.
        if (from.folder) self.syncWorkingSet();
        fuse_reply_err(request, 0);
    }

    static bool hasChildren(FuseFront& self, uint64_t ino) {
        std::lock_guard lock(self.mutex_);
        return self.anyChild(ino);
    }

    // A file renamed over a file of the server: its contents become the target's new contents
    // (the target keeps its identifier), and the source leaves the server if it was there.
    static void replaceContents(fuse_req_t request, FuseFront& self, const Place& from, const FrontNode& target) {
        std::string copy;
        std::optional<ItemIdentifier> sourceOnServer;
        const uint64_t source = from.local ? from.local : from.node->ino;
        {
            std::lock_guard lock(self.mutex_);
            // The source's copy is handed over as it is, without copying bytes. Clearing its name
            // before the record goes keeps the file from being taken for the source's own.
            if (auto* local = self.localOf(source); local && local->kind == Local::file && !local->sending) {
                copy = local->copy;
                if (!local->id.empty()) sourceOnServer = local->id;
                self.unjournal(*local);
                local->copy.clear();
                self.locals_.erase(source);
            }
        }
        // Nothing was taken over, so the source's contents come from its server version,
        // downloaded if the replica lacks them. A local-only source has no such version, and that
        // ends with EIO.
        if (copy.empty()) {
            if (!from.node) return (void)fuse_reply_err(request, EIO);
            if (int failure = self.makeCopy(*from.node, false, copy)) return (void)fuse_reply_err(request, failure);
        }
        if (from.node) sourceOnServer = from.node->id;
        {
            std::lock_guard lock(self.mutex_);
            Local* existing = self.localOf(target.ino);
            // A running upload still reads the target's old copy, so only the name is changed.
            // When the answer comes, upload finds another copy, deletes the old one and keeps the
            // item dirty for a second round.
            if (existing && existing->sending) {
                existing->copy = copy;
            } else {
                if (existing) {
                    self.unjournal(*existing);
                    if (!existing->copy.empty()) ::unlink(self.copyPath(*existing).c_str());
                }
                Local local;
                // The new record takes the target's inode, identifier and base, so the upload
                // modifies that item and the drive keeps one file instead of a new one beside it.
                local.ino = target.ino;
                auto above = self.tree_.nodeOf(target.parent);
                local.parent = above ? above->ino : FrontTree::rootInode;
                local.name = target.name;
                local.id = target.id;
                local.base = target.content;
                local.copy = copy;
                local.entry = uuidText() + ".json";
                self.locals_[target.ino] = local;
                existing = &self.locals_[target.ino];
            }
            existing->dirty = true;
            existing->change += 1;
            existing->due = std::chrono::steady_clock::now();
            self.journal(*existing);
        }
        // The source leaves the server only after the target's new contents are journalled: a stop
        // between the two leaves both files, not neither. A refused deletion is logged and the
        // rename still succeeds.
        if (sourceOnServer) {
            if (auto error = self.deleted(*sourceOnServer, 0)) {
                ::syslog(LOG_NOTICE, "online: %s", error->what());
            }
        }
        {
            std::lock_guard lock(self.mutex_);
            // When a temporary with inode 12 is renamed over a file with inode 7, the kernel may
            // go on asking for 12; resolved then gives 7.
            self.aliases_[source] = target.ino;
            // Sent after this answer: the kernel looks the names up again and finds the target.
            auto above = self.tree_.nodeOf(target.parent);
            uint64_t folder = above ? above->ino : FrontTree::rootInode;
            // The first message drops the cached name in its folder, the second what is cached for
            // the inode. They are queued for the sync thread, and the signal below wakes it.
            self.kernel_.push_back({Invalidation::entry, folder, target.name, 0});
            self.kernel_.push_back({Invalidation::inode, 0, "", target.ino});
            self.changed_.notify_all();
        }
        self.wake();
        fuse_reply_err(request, 0);
    }

    static void setattr(fuse_req_t request, fuse_ino_t ino, struct stat* attributes, int toSet,
                        struct fuse_file_info* info) {
        auto& self = front(request);
        self.waitReady();
        // Done before anything uses the number: a program that renames its temporary over a file
        // and then sets its mode may still name it by the old inode.
        ino = self.resolved(ino);
        if (toSet & FUSE_SET_ATTR_SIZE) {
            auto* handle = info ? reinterpret_cast<FileHandle*>(info->fh) : nullptr;
            if (handle && handle->writable) {
                // The open handle already counts as a writer, and its close marks the file dirty
                // and journals it, so nothing more is needed here.
                if (::ftruncate(handle->fd, attributes->st_size) != 0) return (void)fuse_reply_err(request, errno);
            } else {
                std::unique_ptr<FileHandle> opened;
                // Truncating by path opens the copy for just this call. Size 0 passes O_TRUNC, so
                // a file not yet fetched is emptied without a download; any other size needs the
                // old bytes first.
                if (int failure = openLocal(self, ino, O_RDWR | (attributes->st_size == 0 ? O_TRUNC : 0), opened))
                    return (void)fuse_reply_err(request, failure);
                int failed = ::ftruncate(opened->fd, attributes->st_size) != 0 ? errno : 0;
                if (!failed && ::fsync(opened->fd) != 0) failed = errno;
                {
                    std::lock_guard lock(self.mutex_);
                    if (auto* local = self.localOf(ino)) {
                        // No close will come from the kernel for this short-lived handle, so the
                        // marking and journalling a flush would do happen here.
                        local->dirty = true;
                        self.journal(*local);
                    }
                }
                // Ends the writer's count, marks a new change and starts the 700 ms wait, as after
                // a normal close. It also deletes the handle, which is why ownership is given up.
                release(self, opened.release());
                if (failed) return (void)fuse_reply_err(request, failed);
            }
        }
        // Modes, owners and times are the drive's own: accepted, and nothing changes.
        if (auto info = self.localStat(ino)) return (void)fuse_reply_attr(request, &*info, 0);
        auto node = self.tree_.node(ino);
        if (!node) return (void)fuse_reply_err(request, ENOENT);
        struct stat shown {};
        shown.st_ino = ino;
        shown.st_mode = node->folder ? S_IFDIR | 0755 : S_IFREG | 0644;
        shown.st_nlink = node->folder ? 2 : 1;
        shown.st_size = node->size;
        shown.st_uid = ::getuid();
        shown.st_gid = ::getgid();
        // An item without a modification date shows the mount's start, so its time stays the same
        // from one call to the next.
        shown.st_mtim = shown.st_ctim = shown.st_atim = node->modified ? timespecOf(*node->modified) : self.started_;
        fuse_reply_attr(request, &shown, 0);
    }
};

void FuseFront::WriteOps::registerAll(fuse_lowlevel_ops& ops) {
    // Fills just these entries and leaves the others as the caller set them. `open` and `release`
    // are not among them; they are offered as the two functions below.
    ops.flush = Impl::flush;
    ops.write = Impl::write;
    ops.fsync = Impl::fsync;
    ops.create = Impl::create;
    ops.mkdir = Impl::mkdir;
    ops.symlink = Impl::symlink;
    ops.readlink = Impl::readlink;
    ops.link = Impl::link;
    ops.unlink = Impl::unlink;
    ops.rmdir = Impl::rmdir;
    ops.rename = Impl::rename;
    ops.setattr = Impl::setattr;
}

void FuseFront::WriteOps::open(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* info) {
    Impl::open(request, ino, info);
}

void FuseFront::WriteOps::release(FuseFront& front, FileHandle* handle) {
    Impl::release(front, handle);
}

}  // namespace platform
