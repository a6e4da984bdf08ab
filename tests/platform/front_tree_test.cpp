// The FUSE front's tree without a mount: which items show, what a change asks of the kernel,
// and the saved tree; and the protocol's progress and error values.
#include "platform/fileprovider/front_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/fileprovider/provider.h"

using namespace platform;

namespace {

// An item as an extension would describe it.
struct TestItem : Item {
    // The parent has no default that means the root: item() and named() both set it. Content
    // starts as "v1", so an item built twice with the same arguments has the same version.
    ItemIdentifier id, parent;
    std::string name, path, content = "v1";
    bool folder = false;
    int64_t size = 1;

    ItemIdentifier itemIdentifier() const override { return id; }
    ItemIdentifier parentItemIdentifier() const override { return parent; }
    std::string filename() const override { return name; }
    std::string cloudPath() const override { return path; }
    std::string contentType() const override { return folder ? folderContentType : "text/plain"; }
    uint32_t capabilities() const override { return allowsReading; }
    // The path is the second part, so a move changes the version but leaves its content part
    // alone. That lets a test tell a moved file from a rewritten one.
    ItemVersion itemVersion() const override { return {content, path}; }
    std::optional<int64_t> documentSize() const override {
        return folder ? std::nullopt : std::optional<int64_t>(size);
    }
    std::optional<ItemDate> contentModificationDate() const override {
        // The fixed date is what the saved tree test expects to read back.
        return folder ? std::nullopt : std::optional<ItemDate>(ItemDate(std::chrono::seconds(1000)));
    }
    std::optional<ItemDate> creationDate() const override { return contentModificationDate(); }
};

// An item at `path` under the folder `parent` (root when empty), named after the path's end.
ItemRef item(const std::string& id, const std::string& path, const std::string& parent = "", bool folder = false,
             const std::string& content = "v1") {
    auto made = std::make_shared<TestItem>();
    made->id = id;
    made->parent = parent.empty() ? rootContainerItemIdentifier : parent;
    made->path = path;
    // "a/b.txt" has its slash at 1, so the name is "b.txt"; ".." has none and is its own name.
    auto slash = path.rfind('/');
    made->name = slash == std::string::npos ? path : path.substr(slash + 1);
    made->folder = folder;
    made->content = content;
    return made;
}
// Takes name and path apart, so a test can make them disagree, which item() cannot do. The result
// is a file directly under the root.
ItemRef named(const std::string& id, const std::string& name, const std::string& path) {
    auto made = std::make_shared<TestItem>();
    made->id = id;
    made->parent = rootContainerItemIdentifier;
    made->name = name;
    made->path = path;
    return made;
}

// Every shown path, walking from the root as `ls -R` would.
std::set<std::string> shown(const FrontTree& tree, uint64_t folder = FrontTree::rootInode, const std::string& at = "") {
    std::set<std::string> found;
    for (const auto& node : tree.children(folder)) {
        std::string path = at.empty() ? node.name : at + "/" + node.name;
        // A set folds two nodes at one path into one, so duplicates need a check of their own,
        // such as shownCount() or a list of names.
        found.insert(path);
        if (node.folder) found.merge(shown(tree, node.ino, path));
    }
    return found;
}

TEST(FrontTree, OnlyItemsWhosePlaceAgreesWithTheirParentShow) {
    FrontTree tree;
    // E, D, DD, N and S have names that cannot be a directory entry; N gives its length because a
    // plain literal would end at the zero byte. DOUBLE, UP and ABS have good names, but their
    // paths are not that name directly under the root. UNDER falls with its hidden folder, ORPHAN
    // names a parent nobody listed, and the parent of INFILE is a file.
    tree.replaceAll({
        item("A", "a", "", true),
        item("AB", "a/b.txt", "A"),
        named("E", "", ""),
        named("D", ".", "."),
        named("DD", "..", ".."),
        named("N", std::string("n\0x", 3), std::string("n\0x", 3)),
        named("S", "s/t", "s/t"),
        named("DOUBLE", "b.txt", "a//b.txt"),
        named("UP", "y.txt", "x/../y.txt"),
        named("ABS", "abs.txt", "/abs.txt"),
        item("HIDDEN", "..", "", true),
        item("UNDER", "../z.txt", "HIDDEN"),
        item("ORPHAN", "longe/w.txt", "NADA"),
        item("INFILE", "a/b.txt/c", "AB"),
        item("OK", "y.txt"),
    });
    // Of fifteen items, A, AB and OK remain.
    EXPECT_EQ(shown(tree), (std::set<std::string>{"a", "a/b.txt", "y.txt"}));
    // The tree's own count would be 4 if UP were kept beside OK, which the set of paths could not
    // reveal.
    EXPECT_EQ(tree.shownCount(), 3u);
    EXPECT_FALSE(tree.nodeOf("UP")) << "x/../y.txt would show as a second y.txt";
    // UP and OK are both named y.txt under the root, so the identifier tells which one is found.
    EXPECT_EQ(tree.lookup(FrontTree::rootInode, "y.txt")->id, "OK");
    EXPECT_FALSE(tree.lookup(FrontTree::rootInode, ".."));
    EXPECT_FALSE(tree.lookup(tree.nodeOf("AB")->ino, "c")) << "nothing lives inside a file";

    // Two items at one place: always the same one shows.
    FrontTree twins;
    // Z1 wins although it is listed second, so the order of the listing does not decide.
    twins.replaceAll({item("Z2", "gêmeo"), item("Z1", "gêmeo")});
    EXPECT_EQ(twins.lookup(FrontTree::rootInode, "gêmeo")->id, "Z1");
}

TEST(FrontTree, ChangesTellTheKernelWhatToForgetAndKeepInodes) {
    FrontTree tree;
    tree.replaceAll({item("A", "a", "", true), item("X", "a/x.txt", "A"), item("Y", "y.txt")});
    // Noted before the changes, so that later lookups can be compared with the first numbers.
    const uint64_t a = tree.nodeOf("A")->ino, x = tree.nodeOf("X")->ino, y = tree.nodeOf("Y")->ino;
    EXPECT_NE(a, x);
    EXPECT_NE(FrontTree::rootInode, a);

    // x moves to the root under a new name, y gets a new version, z is new.
    auto change = tree.apply({item("X", "renomeado.txt"), item("Y", "y.txt", "", false, "v2"), item("Z", "z.txt")}, {});
    // Sets, because neither the order of the invalidations nor a repeated one matters here.
    std::set<std::pair<uint64_t, std::string>> entries;
    std::set<uint64_t> inodes;
    for (const auto& k : change.kernel) {
        // An entry is a name in a folder, an inode the file itself. A move touches names, a new
        // version touches the file.
        if (k.kind == Invalidation::entry) entries.insert({k.parent, k.name});
        if (k.kind == Invalidation::inode) inodes.insert(k.ino);
    }
    EXPECT_EQ(entries, (std::set<std::pair<uint64_t, std::string>>{
                           {a, "x.txt"}, {FrontTree::rootInode, "renomeado.txt"}, {FrontTree::rootInode, "z.txt"}}))
        << "the old place, the new one, and a new name the kernel may have seen as missing";
    // X moved with content "v1" unchanged and Z was never known, so neither has an inode to drop;
    // Y kept its place and so has no entry above.
    EXPECT_EQ(inodes, std::set<uint64_t>{y}) << "a new content version drops its cached pages";
    EXPECT_EQ(change.stale, std::vector<ItemIdentifier>{"Y"});
    EXPECT_EQ(tree.nodeOf("X")->ino, x) << "one inode per identifier";

    // Removing A does not take X along, since X already moved to the root. The unknown identifier
    // is passed over and does not appear among the stale ones.
    auto removal = tree.apply({}, {"A", "desconhecido"});
    EXPECT_EQ(removal.stale, std::vector<ItemIdentifier>{"A"});
    EXPECT_EQ(shown(tree), (std::set<std::string>{"renomeado.txt", "y.txt", "z.txt"}));
    auto quiet = tree.apply({item("Z", "z.txt")}, {});
    EXPECT_FALSE(quiet.changed()) << "an item told again as it is changes nothing";

    // Afresh: what the listing lacks leaves; inodes stay with their identifiers.
    auto afresh = tree.replaceAll({item("Y", "y.txt", "", false, "v2"), item("X", "renomeado.txt")});
    EXPECT_EQ(shown(tree), (std::set<std::string>{"renomeado.txt", "y.txt"}));
    // A file that leaves is stale too, like one whose content changed. X and Y are listed as they
    // were and are not.
    EXPECT_EQ(afresh.stale, std::vector<ItemIdentifier>{"Z"});
    // The number given at the first listing has outlived a new version and a whole new listing.
    EXPECT_EQ(tree.nodeOf("Y")->ino, y);
}

TEST(FrontTree, AFolderListingReplacesItsChildrenAndWhatIsBelowThem) {
    FrontTree tree;
    tree.replaceAll({item("A", "a", "", true), item("B", "a/b", "A", true), item("C", "a/b/c.txt", "B"),
                     item("K", "a/fica.txt", "A"), item("T", "topo.txt")});
    // C is not in this listing and still nothing changes: a listing speaks for the direct children
    // of A, and C stays as long as its folder B does.
    auto same = tree.replaceChildren("A", {item("B", "a/b", "A", true), item("K", "a/fica.txt", "A")});
    EXPECT_FALSE(same.changed()) << "a listing equal to what is known";

    auto change = tree.replaceChildren("A", {item("K", "a/fica.txt", "A"), item("N", "a/novo.txt", "A")});
    // T lies outside A, so a listing of A does not touch it.
    EXPECT_EQ(shown(tree), (std::set<std::string>{"a", "a/fica.txt", "a/novo.txt", "topo.txt"}));
    std::set<ItemIdentifier> stale(change.stale.begin(), change.stale.end());
    EXPECT_EQ(stale, (std::set<ItemIdentifier>{"B", "C"})) << "b left, and c with it";
    // C is gone by identifier as well, not merely out of reach of the walk from the root.
    EXPECT_FALSE(tree.nodeOf("C"));
}

TEST(FrontTree, ANameShowsAsTheUserSpelledItAndIsFoundInAnyUnicodeForm) {
    // The same visible name in two byte forms: ã as one code point (C3 A3), or a plain "a"
    // followed by a combining tilde (CC 83).
    const std::string composed = "Jo\xC3\xA3o.txt", decomposed = "Joa\xCC\x83o.txt";
    FrontTree tree;
    tree.replaceAll({item("J", composed), item("P", "pasta", "", true), item("R", "pasta/relat\xC3\xB3rio.txt", "P")});
    // Unlike shown(), this keeps order and repeats, so a name showing in both spellings would fail
    // the comparison.
    auto shownIn = [&](uint64_t folder) {
        std::vector<std::string> names;
        for (const auto& node : tree.children(folder)) names.push_back(node.name);
        return names;
    };
    auto folder = tree.nodeOf("P")->ino;
    struct Case {
        const char* what;
        uint64_t parent;
        std::string name;
        ItemIdentifier found;  // "" for none
    };
    // Equal means the same text in another Unicode form, not the same letters without accents:
    // "Joao.txt" finds nothing. The folder counts too, as the last case asks for J inside P.
    const Case lookups[] = {
        {"as held", FrontTree::rootInode, composed, "J"},
        {"decomposed", FrontTree::rootInode, decomposed, "J"},
        {"decomposed in a folder", folder, "relato\xCC\x81rio.txt", "R"},
        {"another name", FrontTree::rootInode, "Joao.txt", ""},
        {"in the wrong folder", folder, decomposed, ""},
    };
    for (const auto& c : lookups) {
        auto node = tree.lookup(c.parent, c.name);
        // A lookup without a result becomes "", so found and not found go through one comparison.
        EXPECT_EQ(node ? node->id : "", c.found) << c.what;
    }

    // The user wrote it decomposed: it shows so, once, and the kernel forgets both names.
    auto change = tree.spell("J", decomposed);
    EXPECT_EQ(shownIn(FrontTree::rootInode), (std::vector<std::string>{decomposed, "pasta"}));
    // Asking by the composed name still finds J, but the node carries the spelling to show.
    EXPECT_EQ(tree.lookup(FrontTree::rootInode, composed)->name, decomposed);
    std::set<std::string> forgotten;
    for (const auto& each : change.kernel) forgotten.insert(each.name);
    // The old name may be cached as present and the new one as missing, so both have to go.
    EXPECT_EQ(forgotten, (std::set<std::string>{composed, decomposed}));
    EXPECT_FALSE(tree.spell("J", decomposed).changed()) << "the same spelling again";
    FrontTree loaded;
    // This asserts that the load worked, not that an anchor came back: none was saved.
    ASSERT_TRUE(loaded.load(tree.save(std::nullopt)));
    EXPECT_EQ(loaded.nodeOf("J")->name, decomposed) << "kept with the saved tree";
    // Any name that is not a form of its own ends the spelling: the name as held shows again.
    EXPECT_TRUE(loaded.spell("J", "outro.txt").changed());
    EXPECT_EQ(loaded.nodeOf("J")->name, composed);

    // Renamed elsewhere: the spelling was of the old name and goes.
    tree.apply({item("J", "Maria.txt")}, {});
    // The spelling was dropped in `loaded` alone, so `tree` still had it until this rename.
    EXPECT_EQ(shownIn(FrontTree::rootInode), (std::vector<std::string>{"Maria.txt", "pasta"}));
    // A spelling may come before its item.
    tree.spell("N", "Cole\xCC\x81gio");
    tree.apply({item("N", "Col\xC3\xA9gio", "", true)}, {});
    // The spelling waited under the identifier N and took effect once an item with an equivalent
    // name arrived.
    EXPECT_EQ(tree.nodeOf("N")->name, "Cole\xCC\x81gio");
}

TEST(FrontTree, TheSavedTreeComesBackWithItsAnchor) {
    FrontTree tree;
    // The content version holds bytes that are not valid UTF-8, so saving must carry raw bytes and
    // not just text.
    tree.replaceAll({item("A", "ação", "", true), item("X", "ação/olá.txt", "A", false, std::string("\x01\xff", 2))});
    // Nine bytes with a zero as the eighth; without the length the anchor would stop after
    // "epoca|7".
    const SyncAnchor anchor{std::string("epoca|7\0\xfe", 9)};
    FrontTree loaded;
    // The result has two layers: the outer one is empty when the text cannot be loaded, the inner
    // one when the tree had no anchor.
    auto back = loaded.load(tree.save(anchor));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, anchor);
    EXPECT_EQ(shown(loaded), (std::set<std::string>{"ação", "ação/olá.txt"}));
    auto file = loaded.nodeOf("X");
    EXPECT_EQ(file->content, std::string("\x01\xff", 2));
    EXPECT_EQ(file->modified, ItemDate(std::chrono::seconds(1000)));
    EXPECT_EQ(file->size, 1);
    auto none = FrontTree().load(FrontTree().save(std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt) << "a tree saved before any anchor";
    // In turn: no text, a list at the top, an object lacking its anchor, an item row with too few
    // values, and an anchor text that is refused.
    for (const char* broken :
         {"", "[]", "{\"items\":[]}", "{\"items\":[[1]],\"anchor\":null}", "{\"items\":[],\"anchor\":\"zz\"}"}) {
        EXPECT_FALSE(FrontTree().load(broken)) << broken;
    }
}

// ---- Progress and errors

TEST(ProviderProgress, ACancelReachesTheHandlerOnceWhicheverCameFirst) {
    Progress before;
    int ran = 0;
    before.setCancellationHandler([&] { ++ran; });
    EXPECT_FALSE(before.isCancelled());
    before.cancel();
    before.cancel();
    // The second cancel finds the work done and does not run the handler again.
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(before.isCancelled());

    Progress after;
    after.cancel();
    int late = 0;
    // The handler runs inside this call, so whatever it uses must be ready before it is set.
    after.setCancellationHandler([&] { ++late; });
    EXPECT_EQ(late, 1) << "cancelled before the request said how to stop: it stops at once";
    EXPECT_EQ(after.totalUnitCount(), 1000);
}

TEST(ProviderProgress, CountsAndTheFileComeFromAnyThreadToTheObserver) {
    Progress progress;
    // Atomic because the observer can run on several threads at once.
    std::atomic<int> seen{0};
    progress.setObserver([&] { ++seen; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread 0 sets 1 to 250 and thread 3 sets 751 to 1000. No value occurs twice, so each
            // of the 1000 calls is a change however the threads interleave.
            for (int i = 0; i < 250; ++i) progress.setCompletedUnitCount(t * 250 + i + 1);
        });
    // Joining first makes the total final and keeps `progress` alive for as long as the threads
    // use it.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.load(), 1000);
    // A transfer sets the count on every piece that arrives: only changes reach the observer.
    progress.setCompletedUnitCount(progress.completedUnitCount());
    EXPECT_EQ(seen.load(), 1000);
    EXPECT_EQ(progress.file(), std::nullopt);
    progress.setFile("/tmp/parcial");
    EXPECT_EQ(progress.file(), std::filesystem::path("/tmp/parcial"));
    // A new file notifies the observer once, just as a changed count does.
    EXPECT_EQ(seen.load(), 1001);
}

TEST(ProviderExtension, TheChangesAnExtensionDoesNotTakeAreAnsweredOnceAsUnsupported) {
    // Overrides just the reading side, so the four change calls below run the base class's
    // answers.
    struct ReadOnly : ReplicatedExtension {
        void invalidate() override {}
        std::shared_ptr<Progress> item(const ItemIdentifier&, ItemCompletion) override { return nullptr; }
        std::shared_ptr<Enumerator> enumerator(const ItemIdentifier&) override { return nullptr; }
        std::shared_ptr<Progress> fetchContents(const ItemIdentifier&, const std::optional<ItemVersion>&,
                                                FetchCompletion) override {
            return nullptr;
        }
    } extension;
    const ProviderError unsupported = ProviderError::cocoa(ProviderError::featureUnsupported);
    int answers = 0;
    auto created = [&](ItemRef item, uint32_t, bool, std::optional<ProviderError> error) {
        ++answers;
        EXPECT_EQ(item, nullptr);
        EXPECT_EQ(error, unsupported);
    };
    auto failed = [&](std::optional<ProviderError> error) {
        ++answers;
        EXPECT_EQ(error, unsupported);
    };
    // A refused change still returns a progress object, so callers need not handle null here.
    EXPECT_TRUE(extension.createItem(nullptr, fieldFilename, std::nullopt, 0, created));
    EXPECT_TRUE(extension.modifyItem(nullptr, {}, fieldContents, std::nullopt, created));
    EXPECT_TRUE(extension.deleteItem("x", {}, 0, failed));
    EXPECT_TRUE(extension.performAction("app.halvora.link", {"x"}, failed));
    // One answer for each of the four calls, already given by now: the test waits for nothing.
    EXPECT_EQ(answers, 4);
    EXPECT_EQ(unsupported.errnoValue(), ENOTSUP);
}

}  // namespace
