#pragma once
// The FUSE front's picture of the drive: every item the extension told it about, one inode per
// identifier, and which of them the mount shows. An item shows when its name can be a file name
// (not empty, ".", "..", no NUL or "/"), its cloud path is its parent's path, "/" and its name
// (so nothing shows twice or climbs), and its parent shows. Thread-safe; no I/O but the text
// it saves and loads.

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fileprovider/provider.h"

namespace platform {

// Bytes as lower-case hexadecimal text.
std::string hexText(std::string_view bytes);

struct FrontNode {
    uint64_t ino = 0;
    ItemIdentifier id;
    ItemIdentifier parent;
    std::string name;
    std::string path;  // the cloud path ("" for the root)
    bool folder = false;
    int64_t size = 0;
    std::optional<ItemDate> modified;  // files only
    std::string content;               // the content version

    bool operator==(const FrontNode&) const = default;
};

// What a change asks of the kernel: forget the entry `name` in folder `parent`, or the cached
// attributes and pages of inode `ino`.
struct Invalidation {
    enum Kind { entry, inode } kind = entry;
    uint64_t parent = 0;
    std::string name;
    uint64_t ino = 0;
    bool operator==(const Invalidation&) const = default;
};

struct TreeChange {
    std::vector<Invalidation> kernel;
    // Items gone or with a new content version: their older contents are no longer wanted.
    std::vector<ItemIdentifier> stale;
    bool changed() const { return !kernel.empty() || !stale.empty(); }
};

class FrontTree {
public:
    static constexpr uint64_t rootInode = 1;

    FrontTree();

    // Everything afresh (a listing of the whole working set): what it does not hold leaves.
    TreeChange replaceAll(const std::vector<ItemRef>& items);
    // Changes after an anchor.
    TreeChange apply(const std::vector<ItemRef>& updated, const std::vector<ItemIdentifier>& deleted);
    // A listing of one folder: its children not listed leave, with everything below them.
    TreeChange replaceChildren(const ItemIdentifier& folder, const std::vector<ItemRef>& items);

    // The name the user gave an item on this machine, when it is the item's name in another
    // Unicode form (decomposed where the server holds it composed): the mount shows it under
    // that spelling from now on, as long as the item keeps that name. Any other name drops it.
    // May come before the item does.
    TreeChange spell(const ItemIdentifier& id, const std::string& name);

    // Shown nodes only, each under the name it shows (its spelling, when it has one). A lookup
    // finds a name in any Unicode form.
    std::optional<FrontNode> node(uint64_t ino) const;
    std::optional<FrontNode> nodeOf(const ItemIdentifier& id) const;
    std::optional<FrontNode> lookup(uint64_t parent, const std::string& name) const;
    // The shown children of a shown folder, by name.
    std::vector<FrontNode> children(uint64_t folder) const;
    size_t shownCount() const;

    // An inode for something the tree does not know yet (a file made in the mount before the
    // extension has it); `bindInode` later gives it to the identifier the extension names, unless
    // that identifier has one already.
    uint64_t reserveInode();
    void bindInode(const ItemIdentifier& id, uint64_t ino);

    // The tree and the anchor it is at, as text; `load` gives the anchor back, or none when
    // the text is not a saved tree (the tree is then left empty).
    std::string save(const std::optional<SyncAnchor>& anchor) const;
    std::optional<std::optional<SyncAnchor>> load(const std::string& text);

private:
    static FrontNode from(const Item& item);
    uint64_t inodeFor(const ItemIdentifier& id);
    // Works out what shows after `nodes_` changed, and what the kernel must forget.
    TreeChange reindex(std::unordered_set<ItemIdentifier> contentChanged);
    void removeBelow(const ItemIdentifier& id, std::unordered_set<ItemIdentifier>& removed);
    // The name a node shows under; `shownAs` gives the node with it.
    const std::string& shownName(const FrontNode& node) const;
    FrontNode shownAs(const FrontNode& node) const;

    mutable std::shared_mutex mutex_;
    std::unordered_map<ItemIdentifier, FrontNode> nodes_;  // every known item but the root
    std::unordered_map<ItemIdentifier, uint64_t> inodes_;  // never reused while the process lives
    std::unordered_map<uint64_t, ItemIdentifier> byInode_;
    uint64_t nextInode_ = rootInode + 1;
    // The shown tree: folder → name → child, and where each shown item is.
    std::unordered_map<ItemIdentifier, std::map<std::string, ItemIdentifier>> shown_;
    std::unordered_map<ItemIdentifier, std::pair<uint64_t, std::string>> places_;
    // Every known item by the folder it names as its parent, shown or not, as of the last index.
    std::unordered_map<ItemIdentifier, std::vector<ItemIdentifier>> inside_;
    // The user's spellings, and the shown names of every folder by their composed (NFC) form.
    std::unordered_map<ItemIdentifier, std::string> spelled_;
    std::unordered_map<ItemIdentifier, std::unordered_map<std::string, ItemIdentifier>> composed_;
    FrontNode root_;
};

}  // namespace platform
