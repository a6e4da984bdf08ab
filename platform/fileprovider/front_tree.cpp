/*
 * Holds the drive's items in memory and works out which of them show, where, and under which inode
 * number. Updates take the lock exclusively, change the known items or their spellings, and then
 * rebuild the derived indexes in one pass that compares old places with new ones. The differences
 * go back to the caller as kernel entries and inodes to invalidate, plus the items whose content
 * went stale. Queries share the lock, read those indexes and return copies. Items that are known
 * but have no consistent path from the root stay stored and hidden until a later update makes them
 * fit. The tree can be saved as JSON and loaded again, without its inode numbers.
 */
#include "platform/fileprovider/front_tree.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/fs/fs.h"

namespace platform {

namespace {

using nlohmann::json;

// True for a name that can be a single path component; anything else would let an item point
// outside its folder or cut its name short.
bool fileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos &&
           name.find('/') == std::string::npos;
}

// Reads what hexText writes, so capitals are refused: "4f" gives 4 * 16 + 15 = 79, "4F" and "4f0"
// give none. Empty text gives empty bytes, not none.
std::optional<std::string> unhex(const std::string& text) {
    if (text.size() % 2) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// A name's composed form; a name of ASCII alone is its own, and costs no normalisation.
std::string composedForm(const std::string& name) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? name : nfc(name);
}

// Attributes the kernel caches: a change of any of them asks it to look again.
bool sameAttributes(const FrontNode& a, const FrontNode& b) {
    // Name, parent and path are left out on purpose: a move or rename shows up in reindex() as a
    // changed place and is announced as an entry there.
    return a.folder == b.folder && a.size == b.size && a.modified == b.modified && a.content == b.content;
}

}  // namespace

std::string hexText(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, since a negative char shifted right would index before the digits; 0xE9 gives
    // "e9".
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// The root lives in root_ and not in nodes_, which is why the updates skip an item with its
// identifier and the queries answer for it separately. Its path stays empty, so paths of items
// directly below it have no leading slash.
FrontTree::FrontTree() {
    root_.ino = rootInode;
    root_.id = rootContainerItemIdentifier;
    root_.parent = rootContainerItemIdentifier;
    root_.folder = true;
    inodes_[root_.id] = rootInode;
    byInode_[rootInode] = root_.id;
}

// The inode number is left unset here; reindex() fills it in. A folder gets size 0 and no date, so
// those two cannot make it look changed.
FrontNode FrontTree::from(const Item& item) {
    FrontNode node;
    node.id = item.itemIdentifier();
    node.parent = item.parentItemIdentifier();
    node.name = item.filename();
    node.path = item.cloudPath();
    node.folder = item.isFolder();
    node.size = node.folder ? 0 : item.documentSize().value_or(0);
    if (!node.folder) node.modified = item.contentModificationDate();
    node.content = item.itemVersion().content;
    return node;
}

// Gives out a number before its item has an identifier; bindInode() joins the two later. The
// counter only moves forward, so a number that is never bound is just skipped.
uint64_t FrontTree::reserveInode() {
    std::unique_lock lock(mutex_);
    return nextInode_++;
}

void FrontTree::bindInode(const ItemIdentifier& id, uint64_t ino) {
    std::unique_lock lock(mutex_);
    // Both maps must stay one to one, so neither side is ever rebound. The binding has to come
    // before the update that brings the item in, or reindex() will already have numbered it and
    // this call does nothing.
    if (inodes_.count(id) || byInode_.count(ino)) return;
    inodes_[id] = ino;
    byInode_[ino] = id;
}

// The caller holds the lock exclusively. The next number is used up only when the identifier is
// new: with 9 next, an item already at 5 gets 5 again, while a new one gets 9 and leaves 10 next.
// Removing an item does not drop its number, so one that comes back has the same inode.
uint64_t FrontTree::inodeFor(const ItemIdentifier& id) {
    auto [entry, added] = inodes_.emplace(id, nextInode_);
    if (added) byInode_[nextInode_++] = id;
    return entry->second;
}

const std::string& FrontTree::shownName(const FrontNode& node) const {
    auto spelling = spelled_.find(node.id);
    return spelling == spelled_.end() ? node.name : spelling->second;
}

FrontNode FrontTree::shownAs(const FrontNode& node) const {
    FrontNode shown = node;
    shown.name = shownName(node);
    return shown;
}

// Shows an item under another Unicode form of its own name, such as "e" with a combining accent
// where the item has a single "é". A name equal to the item's own, or of a different form
// altogether, clears the spelling instead.
TreeChange FrontTree::spell(const ItemIdentifier& id, const std::string& name) {
    std::unique_lock lock(mutex_);
    auto known = nodes_.find(id);
    if (known != nodes_.end() && (name == known->second.name || nfc(name) != nfc(known->second.name))) {
        if (!spelled_.erase(id)) return {};
    } else {
        auto& spelling = spelled_[id];
        if (spelling == name) return {};
        spelling = name;
        // An item not known yet keeps its spelling waiting, and nothing shown has changed.
        if (known == nodes_.end()) return {};
    }
    return reindex({});
}

// Rebuilds all that derives from nodes_ and spelled_; the caller holds the lock exclusively and
// has finished its changes. `contentChanged` names the items whose attributes changed or that were
// removed.
TreeChange FrontTree::reindex(std::unordered_set<ItemIdentifier> contentChanged) {
    // A spelling lasts while its item keeps the name it spells; one for an item not known yet waits.
    for (auto spelling = spelled_.begin(); spelling != spelled_.end();) {
        auto known = nodes_.find(spelling->first);
        bool stale = known != nodes_.end() &&
                     (spelling->second == known->second.name || nfc(spelling->second) != nfc(known->second.name));
        spelling = stale ? spelled_.erase(spelling) : std::next(spelling);
    }
    // Where every item would show, its place agreeing with its parent's.
    std::unordered_map<ItemIdentifier, std::map<std::string, ItemIdentifier>> candidates;
    for (auto& [id, node] : nodes_) {
        // Hidden items are numbered too, so their inode is settled before they first show.
        node.ino = inodeFor(id);
        if (!fileName(node.name) || node.id == rootContainerItemIdentifier) continue;
        const FrontNode* parent = nullptr;
        if (node.parent == rootContainerItemIdentifier) {
            parent = &root_;
        } else if (auto found = nodes_.find(node.parent); found != nodes_.end() && found->second.folder) {
            parent = &found->second;
        }
        if (!parent) continue;
        std::string expected = parent->path.empty() ? node.name : parent->path + "/" + node.name;
        // The cloud path must agree with the parent's: "a.txt" in a folder at "Docs/2024" needs
        // "Docs/2024/a.txt". After a folder moves, a child still carrying the old path stays
        // hidden until its own update arrives.
        if (node.path != expected) continue;
        // The path was checked with the item's own name; the spelling decides only the name it
        // shows under.
        const std::string& name = shownName(node);
        if (!fileName(name)) continue;
        auto& slot = candidates[node.parent][name];
        // Two items at one place: the same one wins every time.
        if (slot.empty() || id < slot) slot = id;
    }
    // What is reachable from the root shows.
    std::unordered_map<ItemIdentifier, std::map<std::string, ItemIdentifier>> shown;
    std::unordered_map<ItemIdentifier, std::pair<uint64_t, std::string>> places;
    std::deque<ItemIdentifier> folders{rootContainerItemIdentifier};
    // Walks down from the root, breadth first. A folder that lost its place to another of the same
    // name is never queued, so what lies inside it stays hidden as well.
    while (!folders.empty()) {
        ItemIdentifier folder = std::move(folders.front());
        folders.pop_front();
        auto found = candidates.find(folder);
        if (found == candidates.end()) continue;
        uint64_t folderInode = folder == rootContainerItemIdentifier ? rootInode : inodes_[folder];
        for (const auto& [name, child] : found->second) {
            places[child] = {folderInode, name};
            if (nodes_[child].folder) folders.push_back(child);
        }
        // Moved only now, as the loop above was still reading it.
        shown[folder] = std::move(found->second);
    }

    TreeChange change;
    // Old places that are gone or different. Moving "a.txt" from inode 1 to inode 7 gives the
    // entry (1, "a.txt") here and (7, "a.txt") in the next loop.
    for (const auto& [id, place] : places_) {
        auto now = places.find(id);
        if (now == places.end() || now->second != place)
            change.kernel.push_back({Invalidation::entry, place.first, place.second, 0});
    }
    // New places are announced too, since the kernel may remember that the name did not exist.
    for (const auto& [id, place] : places) {
        auto before = places_.find(id);
        if (before == places_.end() || before->second != place)
            change.kernel.push_back({Invalidation::entry, place.first, place.second, 0});
    }
    for (const auto& id : contentChanged) {
        // An item that neither shows nor showed has nothing for the kernel to forget; it still
        // goes into the stale list below.
        if (places.count(id) || places_.count(id)) change.kernel.push_back({Invalidation::inode, 0, "", inodes_[id]});
    }
    change.stale.assign(contentChanged.begin(), contentChanged.end());
    composed_.clear();
    for (const auto& [folder, names] : shown) {
        auto& byForm = composed_[folder];
        // Two names of one form: the first in byte order answers for it.
        for (const auto& [name, child] : names) byForm.emplace(composedForm(name), child);
    }
    // Replaced only after the comparison, which needs the previous places.
    shown_ = std::move(shown);
    places_ = std::move(places);
    // Groups by parent all known items, hidden ones included, so that replaceChildren() and
    // removeBelow() also reach those that do not show.
    inside_.clear();
    for (const auto& [id, node] : nodes_) inside_[node.parent].push_back(id);
    return change;
}

TreeChange FrontTree::replaceAll(const std::vector<ItemRef>& items) {
    std::unique_lock lock(mutex_);
    std::unordered_map<ItemIdentifier, FrontNode> fresh;
    for (const auto& item : items) {
        // Null items are passed over, and the root's attributes are never taken from a listing.
        if (!item || item->itemIdentifier() == rootContainerItemIdentifier) continue;
        FrontNode node = from(*item);
        fresh[node.id] = std::move(node);
    }
    std::unordered_set<ItemIdentifier> changed;
    for (const auto& [id, node] : nodes_) {
        auto now = fresh.find(id);
        // Vanished and altered items count as changed; new ones do not, as their new place is
        // enough to announce them.
        if (now == fresh.end() || !sameAttributes(node, now->second)) changed.insert(id);
    }
    nodes_ = std::move(fresh);
    return reindex(std::move(changed));
}

TreeChange FrontTree::apply(const std::vector<ItemRef>& updated, const std::vector<ItemIdentifier>& deleted) {
    std::unique_lock lock(mutex_);
    std::unordered_set<ItemIdentifier> changed;
    // Deletions go first, so an identifier in both lists ends up present and counted as changed.
    // Items inside a deleted folder are not erased here: they lose their parent and reindex()
    // hides them.
    for (const auto& id : deleted) {
        if (nodes_.erase(id)) changed.insert(id);
    }
    for (const auto& item : updated) {
        if (!item || item->itemIdentifier() == rootContainerItemIdentifier) continue;
        FrontNode node = from(*item);
        auto known = nodes_.find(node.id);
        if (known != nodes_.end() && !sameAttributes(known->second, node)) changed.insert(node.id);
        nodes_[node.id] = std::move(node);
    }
    return reindex(std::move(changed));
}

// Erases an item and all known below it, collecting the identifiers in `removed`. It walks
// inside_, which still describes the tree as of the last reindex(), so the caller must reindex
// afterwards. The check on `removed` also ends the recursion if parents form a loop.
void FrontTree::removeBelow(const ItemIdentifier& id, std::unordered_set<ItemIdentifier>& removed) {
    std::vector<ItemIdentifier> inside;
    if (auto known = inside_.find(id); known != inside_.end()) inside = known->second;
    nodes_.erase(id);
    removed.insert(id);
    for (const auto& child : inside) {
        if (!removed.count(child)) removeBelow(child, removed);
    }
}

// Takes `items` as the complete listing of one folder: known children missing from it leave
// together with everything below them, while the rest of the tree stays.
TreeChange FrontTree::replaceChildren(const ItemIdentifier& folder, const std::vector<ItemRef>& items) {
    std::unique_lock lock(mutex_);
    std::unordered_set<ItemIdentifier> listed;
    for (const auto& item : items) {
        if (item) listed.insert(item->itemIdentifier());
    }
    std::vector<ItemIdentifier> leaving;
    if (auto known = inside_.find(folder); known != inside_.end()) {
        for (const auto& id : known->second) {
            if (!listed.count(id)) leaving.push_back(id);
        }
    }
    std::unordered_set<ItemIdentifier> changed;
    for (const auto& id : leaving) {
        // An item may already be gone with an earlier one of the list, hence the check.
        if (nodes_.count(id)) removeBelow(id, changed);
    }
    bool different = !leaving.empty();
    for (const auto& item : items) {
        if (!item || item->itemIdentifier() == rootContainerItemIdentifier) continue;
        FrontNode node = from(*item);
        auto known = nodes_.find(node.id);
        if (known == nodes_.end()) {
            different = true;
            nodes_[node.id] = std::move(node);
            continue;
        }
        // A node fresh from an item has no number yet; without this copy it would not equal the
        // known one, and an unchanged listing would cost a full reindex.
        node.ino = known->second.ino;
        if (known->second == node) continue;
        different = true;
        // A rename alone makes the listing different without marking the content as changed.
        if (!sameAttributes(known->second, node)) changed.insert(node.id);
        known->second = std::move(node);
    }
    // A listing equal to what is known changes nothing, and costs no new index.
    if (!different && changed.empty()) return {};
    return reindex(std::move(changed));
}

std::optional<FrontNode> FrontTree::node(uint64_t ino) const {
    std::shared_lock lock(mutex_);
    if (ino == rootInode) return root_;
    auto id = byInode_.find(ino);
    // A number can outlive its item or belong to a hidden one, so having a place is what counts.
    // Places are built from nodes_ under the same lock, which is why at() finds the node.
    if (id == byInode_.end() || !places_.count(id->second)) return std::nullopt;
    return shownAs(nodes_.at(id->second));
}

std::optional<FrontNode> FrontTree::nodeOf(const ItemIdentifier& id) const {
    std::shared_lock lock(mutex_);
    if (id == rootContainerItemIdentifier) return root_;
    if (!places_.count(id)) return std::nullopt;
    return shownAs(nodes_.at(id));
}

// The exact bytes are tried first, so two shown names that differ only in Unicode form can each be
// reached by their own spelling.
std::optional<FrontNode> FrontTree::lookup(uint64_t parent, const std::string& name) const {
    std::shared_lock lock(mutex_);
    auto folder = byInode_.find(parent);
    if (folder == byInode_.end()) return std::nullopt;
    auto inside = shown_.find(folder->second);
    if (inside == shown_.end()) return std::nullopt;
    auto child = inside->second.find(name);
    if (child != inside->second.end()) return shownAs(nodes_.at(child->second));
    // Another Unicode form of a shown name is that name.
    auto forms = composed_.find(folder->second);
    if (forms == composed_.end()) return std::nullopt;
    auto same = forms->second.find(composedForm(name));
    if (same == forms->second.end()) return std::nullopt;
    return shownAs(nodes_.at(same->second));
}

// In byte order of the shown names. An unknown inode, a file and an empty folder all give an empty
// list.
std::vector<FrontNode> FrontTree::children(uint64_t folder) const {
    std::shared_lock lock(mutex_);
    std::vector<FrontNode> list;
    auto id = byInode_.find(folder);
    if (id == byInode_.end()) return list;
    auto inside = shown_.find(id->second);
    if (inside == shown_.end()) return list;
    list.reserve(inside->second.size());
    for (const auto& [name, child] : inside->second) list.push_back(shownAs(nodes_.at(child)));
    return list;
}

// The root is not counted.
size_t FrontTree::shownCount() const {
    std::shared_lock lock(mutex_);
    return places_.size();
}

// Writes hidden items as well, since a later update may make them show. Content versions and the
// anchor are raw bytes, which JSON text cannot hold as they are, so they go in as hex.
std::string FrontTree::save(const std::optional<SyncAnchor>& anchor) const {
    std::shared_lock lock(mutex_);
    json items = json::array();
    for (const auto& [id, node] : nodes_) {
        json modified = nullptr;
        if (node.modified)
            modified = std::chrono::duration_cast<std::chrono::nanoseconds>(node.modified->time_since_epoch()).count();
        // The fields are told apart by position alone; load() expects these eight in this order.
        items.push_back(json::array(
            {id, node.parent, node.name, node.path, node.folder, node.size, modified, hexText(node.content)}));
    }
    json spellings = json::object();
    for (const auto& [id, name] : spelled_) spellings[id] = name;
    json saved = {{"items", std::move(items)}, {"spelled", std::move(spellings)}};
    saved["anchor"] = anchor ? json(hexText(anchor->bytes)) : json(nullptr);
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw and nothing would be saved.
    return saved.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The outer optional is empty when the text cannot be used, and the tree then stays as it was. An
// empty inner one means the tree was loaded but had been saved without an anchor.
std::optional<std::optional<SyncAnchor>> FrontTree::load(const std::string& text) {
    json saved = json::parse(text, nullptr, false);
    // Text that does not parse yields a discarded value, which fails the object test.
    if (!saved.is_object() || !saved.contains("items") || !saved["items"].is_array() || !saved.contains("anchor"))
        return std::nullopt;
    std::optional<SyncAnchor> anchor;
    if (saved["anchor"].is_string()) {
        auto bytes = unhex(saved["anchor"].get<std::string>());
        if (!bytes) return std::nullopt;
        anchor = SyncAnchor{*bytes};
    } else if (!saved["anchor"].is_null()) {
        return std::nullopt;
    }
    // Filled aside and without the lock: a bad entry halfway returns before anything in the tree
    // has been touched.
    std::unordered_map<ItemIdentifier, FrontNode> loaded;
    for (const auto& entry : saved["items"]) {
        // The size is tested before the fields are indexed. A single entry of the wrong shape
        // refuses the whole text.
        if (!entry.is_array() || entry.size() != 8 || !entry[0].is_string() || !entry[1].is_string() ||
            !entry[2].is_string() || !entry[3].is_string() || !entry[4].is_boolean() || !entry[5].is_number_integer() ||
            !(entry[6].is_null() || entry[6].is_number_integer()) || !entry[7].is_string()) {
            return std::nullopt;
        }
        auto content = unhex(entry[7].get<std::string>());
        if (!content) return std::nullopt;
        FrontNode node;
        node.id = entry[0].get<std::string>();
        node.parent = entry[1].get<std::string>();
        node.name = entry[2].get<std::string>();
        node.path = entry[3].get<std::string>();
        node.folder = entry[4].get<bool>();
        node.size = entry[5].get<int64_t>();
        if (entry[6].is_number_integer())
            node.modified = ItemDate(
                std::chrono::duration_cast<ItemDate::duration>(std::chrono::nanoseconds(entry[6].get<int64_t>())));
        node.content = std::move(*content);
        loaded[node.id] = std::move(node);
    }
    // Spellings came later: a tree saved without them has none.
    std::unordered_map<ItemIdentifier, std::string> spellings;
    if (auto spelled = saved.find("spelled"); spelled != saved.end() && spelled->is_object()) {
        for (const auto& [id, name] : spelled->items())
            if (name.is_string()) spellings[id] = name.get<std::string>();
    }
    std::unique_lock lock(mutex_);
    nodes_ = std::move(loaded);
    spelled_ = std::move(spellings);
    // Rebuilds the indexes and numbers the loaded items; identifiers that already had an inode
    // keep it. The resulting list of changes is not passed on to the caller.
    reindex({});
    return anchor;
}

}  // namespace platform
