// The item table without a server: generations and identifiers of its changes, anchors, the
// state file, and the items it makes.
#include "finder/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "finder/item.h"
#include "platform/fs/fs.h"
#include "tests/support/fuse.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::ItemRef;
using platform::SyncAnchor;

namespace {

// Upper-case hex only, and regex_match wants the whole string to fit, so an identifier in lower
// case or with braces fails.
const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Each test gets a fresh folder and a fresh table at generation 1. The helpers look at the table
// through row, state and since, so the tests compare identifiers, rows and generations by path.
class StoreTable : public ::testing::Test {
protected:
    // A path the table does not hold gives an empty string, so comparing two missing paths would
    // pass; the tests take the identifiers they need while the rows exist.
    std::string id(const std::string& path) const {
        auto item = st->row(path);
        return item ? item->itemIdentifier() : "";
    }
    // Rows are keyed by identifier, so the path is turned into one first. For a path without a
    // row, at() throws and the test fails there.
    Row rowOf(const std::string& path) const { return st->state().rows.at(id(path)); }
    int64_t gen() const { return st->state().gen; }
    // Copied into an ordered map so it can be compared with a literal list of identifier and the
    // generation each one left in.
    std::map<std::string, int64_t> gone() const {
        auto state = st->state();
        return {state.gone.begin(), state.gone.end()};
    }
    std::set<std::string> paths() const {
        std::set<std::string> all;
        for (const auto& [identifier, row] : st->state().rows) all.insert(row.path);
        return all;
    }
    // Builds the anchor text by hand, epoch, bar, generation, so a test can ask from a generation
    // the table has already passed or never reached.
    SyncAnchor anchorAt(int64_t generation) const {
        return SyncAnchor{st->state().epoch + "|" + std::to_string(generation)};
    }
    // The answer is used without a check, so pass an anchor that since accepts. Its first half is
    // the changed items; the second, not used here, is the deleted identifiers.
    std::set<std::string> changedPaths(const SyncAnchor& anchor) const {
        std::set<std::string> found;
        auto changes = st->since(anchor);
        for (const auto& item : changes->first) found.insert(item->cloudPath());
        return found;
    }

    // Must stay above st: members are built in order and destroyed in reverse, so the folder
    // exists before the store opens in it and is still there when the store writes its last
    // changes.
    testsupport::TempFolder shelf{"hlv-store"};
    // Held by pointer so that a test can end the store early with reset() and look at what it left
    // on disk.
    std::unique_ptr<Store> st = std::make_unique<Store>("c0123456789abcdef", shelf.path());
};

TEST_F(StoreTable, ANewTableStartsAtGenerationOneOfANewEpochAndWritesNothing) {
    auto state = st->state();
    EXPECT_TRUE(std::regex_match(state.epoch, uuid)) << state.epoch;
    EXPECT_EQ(st->anchor(), SyncAnchor{state.epoch + "|1"});
    EXPECT_TRUE(st->all().empty());
    EXPECT_EQ(st->file(), shelf / "estado-c0123456789abcdef.json");
    EXPECT_FALSE(fs::exists(st->file())) << "nothing is written before the first change";
    // Same name and same folder, but with no file to read the second store cannot pick up the
    // first one's epoch.
    Store other("c0123456789abcdef", shelf.path());
    EXPECT_NE(other.state().epoch, state.epoch) << "every new table is a history of its own";
}

TEST_F(StoreTable, SetKeepsIdentifiersForTheSameKindAndGivesNewOnesWhenTheKindChanges) {
    st->set("Fotos", true, 0, "", 0);
    st->set("Fotos/praia.jpg", false, 10, "e1", 1000);
    const std::string folder = id("Fotos"), file = id("Fotos/praia.jpg");
    EXPECT_TRUE(std::regex_match(file, uuid));
    // The fields are path, folder, size, etag, t and gen. The row carries generation 1 because set
    // stamps it with the table's current one.
    EXPECT_EQ(rowOf("Fotos/praia.jpg"), (Row{"Fotos/praia.jpg", false, 10, "e1", 1000, 1}));

    struct Case {
        const char* name;
        std::string path;
        bool folder;
        int64_t size;
        std::string etag;
        double t;
        bool sameIdentifier;
        Row after;
    };
    // The cases run in order on one table, each starting from the row the one before left: size 10
    // becomes 11, then e1 becomes e2. With etag and size unchanged the new time is dropped, so t
    // stays 1000 and not 9999.
    const Case cases[] = {
        {"the same etag and size with another time",
         "Fotos/praia.jpg",
         false,
         10,
         "e1",
         9999,
         true,
         {"Fotos/praia.jpg", false, 10, "e1", 1000, 1}},
        {"another size", "Fotos/praia.jpg", false, 11, "e1", 2000, true, {"Fotos/praia.jpg", false, 11, "e1", 2000, 1}},
        {"another etag", "Fotos/praia.jpg", false, 11, "e2", 3000, true, {"Fotos/praia.jpg", false, 11, "e2", 3000, 1}},
        {"a folder listed again", "Fotos", true, 0, "", 5, true, {"Fotos", true, 0, "", 0, 1}},
        {"a folder where the file was",
         "Fotos/praia.jpg",
         true,
         0,
         "",
         0,
         false,
         {"Fotos/praia.jpg", true, 0, "", 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = id(c.path);
        st->set(c.path, c.folder, c.size, c.etag, c.t);
        EXPECT_EQ(id(c.path) == before, c.sameIdentifier);
        EXPECT_EQ(rowOf(c.path), c.after);
        EXPECT_EQ(gen(), 1) << "set never moves the generation";
    }
    EXPECT_EQ(gone(), (std::map<std::string, int64_t>{{file, 1}})) << "the file's identifier is deleted for good";
    EXPECT_EQ(id("Fotos"), folder);

    // The path now holds the folder that replaced the file, so its identifier joins the file's in
    // gone. Dropping a path without a row adds nothing, which leaves two.
    st->drop("Fotos/praia.jpg");
    st->drop("nada");
    EXPECT_EQ(paths(), (std::set<std::string>{"Fotos"}));
    EXPECT_EQ(gone().size(), 2u);
    st->set("Fotos/praia.jpg", false, 1, "e", 0);
    EXPECT_FALSE(gone().count(id("Fotos/praia.jpg"))) << "a path that comes back gets a new identifier";
}

TEST_F(StoreTable, MovedRenamesEverythingBelowInANewGenerationAndDropsWhatStoodAtTheTarget) {
    // The order of insertion is mixed on purpose: b comes after b/velho, so a row may arrive
    // before the folder that holds it.
    for (const char* path : {"a", "a/y"}) st->set(path, true, 0, "", 0);
    for (const char* path : {"a/x", "a/y/z", "ab", "b/velho"}) st->set(path, false, 1, "e", 0);
    st->set("b", true, 0, "", 0);
    // Taken before the move, because afterwards the old paths find nothing and b finds the row
    // that came from a.
    const std::map<std::string, std::string> before = {
        {"a", id("a")}, {"a/x", id("a/x")}, {"a/y/z", id("a/y/z")}, {"ab", id("ab")}};
    const std::string occupiedFolder = id("b"), occupiedFile = id("b/velho");

    // The prefix is swapped on the folder and on what lies below it at any depth, so a/y/z becomes
    // b/y/z and keeps its identifier. The match has to end at a bar, or ab would be renamed too.
    st->moved("a", "b");
    EXPECT_EQ(gen(), 2);
    EXPECT_EQ(paths(), (std::set<std::string>{"b", "b/x", "b/y", "b/y/z", "ab"}));
    EXPECT_EQ(id("b"), before.at("a"));
    EXPECT_EQ(id("b/x"), before.at("a/x"));
    EXPECT_EQ(id("b/y/z"), before.at("a/y/z"));
    EXPECT_EQ(id("ab"), before.at("ab")) << "ab only begins with the same letter";
    // Moved rows are stamped with the new generation so that since reports them; ab keeps 1 and
    // stays out of the changes.
    EXPECT_EQ(rowOf("b/y/z").gen, 2);
    EXPECT_EQ(rowOf("ab").gen, 1);
    EXPECT_EQ(gone(), (std::map<std::string, int64_t>{{occupiedFolder, 2}, {occupiedFile, 2}}))
        << "what the table held at the target left in the new generation";
    EXPECT_EQ(st->parent("b/y/z"), id("b/y"));
    // Saving happens later, on its own; flush forces it, so the file can be checked at once.
    st->flush();
    EXPECT_TRUE(fs::exists(st->file())) << "saved";

    st->moved("nada", "outro");
    EXPECT_EQ(gen(), 3) << "the generation moves even when nothing does";
}

TEST_F(StoreTable, RemovedAndWroteAlwaysMoveTheGenerationAndSave) {
    st->set("a", true, 0, "", 0);
    st->set("a/x", false, 1, "e", 0);
    st->set("ab", false, 1, "e", 0);
    const std::string folder = id("a"), inside = id("a/x");

    st->removed("a");
    EXPECT_EQ(gen(), 2);
    EXPECT_EQ(paths(), (std::set<std::string>{"ab"}));
    EXPECT_EQ(gone(), (std::map<std::string, int64_t>{{folder, 2}, {inside, 2}}));
    st->flush();
    // With the file deleted, its return proves that removing an unknown path still leaves
    // something to save, namely the new generation.
    fs::remove(st->file());
    st->removed("nada");
    EXPECT_EQ(gen(), 3);
    st->flush();
    EXPECT_TRUE(fs::exists(st->file()));

    auto written = st->wrote("novo.txt", false, 3, "e3");
    ASSERT_TRUE(written);
    EXPECT_EQ(gen(), 4);
    EXPECT_EQ(written->cloudPath(), "novo.txt");
    EXPECT_EQ(rowOf("novo.txt").gen, 4);
    EXPECT_GT(rowOf("novo.txt").t, 1.6e12) << "now, in milliseconds";

    // set stamps the row with generation 4, the current one. The wrote that follows takes the
    // table to 5 and leaves the row at 4, since nothing in it changed.
    st->set("pasta", true, 0, "", 0);
    const std::string folderId = id("pasta");
    auto same = st->wrote("pasta", true, 0, "");
    EXPECT_EQ(gen(), 5);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->itemIdentifier(), folderId) << "an existing folder: nothing but the generation changes";
    EXPECT_EQ(rowOf("pasta").gen, 4);
    auto unchanged = st->wrote("novo.txt", false, 3, "e3");
    EXPECT_EQ(rowOf("novo.txt").gen, 4) << "the same etag and size store nothing new";
    EXPECT_EQ(gen(), 6);
    EXPECT_EQ(unchanged->itemIdentifier(), written->itemIdentifier());
}

TEST_F(StoreTable, ParentsChildrenAndLookups) {
    st->set("a", true, 0, "", 0);
    st->set("a/b", false, 1, "e", 0);
    // Its parent falls back to the root, yet the root's children below do not list it: they are
    // found by path, and x/y is not directly inside the root. all() still counts it.
    st->set("x/y", false, 1, "e", 0);  // a parent the table does not hold
    st->set("top", false, 1, "e", 0);
    EXPECT_EQ(st->parent("a/b"), id("a"));
    EXPECT_EQ(st->parent("x/y"), platform::rootContainerItemIdentifier);
    EXPECT_EQ(st->parent("top"), platform::rootContainerItemIdentifier);
    EXPECT_EQ(st->path(platform::rootContainerItemIdentifier), "");
    EXPECT_EQ(st->path(id("a/b")), "a/b");
    // No value, as opposed to the empty path, which is the root's own.
    EXPECT_EQ(st->path("desconhecido"), std::nullopt);
    EXPECT_EQ(st->item("desconhecido"), nullptr);
    EXPECT_EQ(st->row("nada"), nullptr);
    // The root has no row; the item is made all the same.
    auto root = st->item(platform::rootContainerItemIdentifier);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->filename(), "HALVORA");

    auto names = [](const std::vector<ItemRef>& items) {
        std::set<std::string> found;
        for (const auto& item : items) found.insert(item->cloudPath());
        return found;
    };
    EXPECT_EQ(names(st->children(platform::rootContainerItemIdentifier)), (std::set<std::string>{"a", "top"}));
    EXPECT_EQ(names(st->children(id("a"))), (std::set<std::string>{"a/b"}));
    EXPECT_TRUE(st->children(id("a/b")).empty()) << "a file holds nothing";
    EXPECT_TRUE(st->children("desconhecido").empty());
    EXPECT_EQ(st->all().size(), 4u);
}

// Children come from the paths in byte order, where names with " ", "-" or "." sort before
// "folder/…" and "0" right after it: none may be lost or taken for another folder's.
TEST_F(StoreTable, ChildrenAreWhatLiesDirectlyInsideHoweverTheNamesSortAroundTheBar) {
    for (const char* folder : {"a", "a/b", "a/b/c"}) st->set(folder, true, 0, "", 0);
    // In byte order a/b-c falls between a/b and a/b/c, and a/b0 follows the whole a/b/ subtree.
    // Listing a must skip that subtree and still reach a/b0; listing a/b must step over a/b-c.
    for (const char* file : {"a b", "a-c", "a.d", "a0", "ab", "z", "a/b-c", "a/b0", "a//d", "a/b/c/d", "a/b/c/e"})
        st->set(file, false, 1, "e", 0);
    // An empty name stands for the root, which has no row for id() to find.
    auto names = [&](const std::string& folder) {
        std::set<std::string> found;
        auto container = folder.empty() ? platform::rootContainerItemIdentifier : id(folder);
        for (const auto& item : st->children(container)) found.insert(item->cloudPath());
        return found;
    };
    // a//d is in none of the lists: after "a/" its rest still has a bar, so it is not directly
    // inside a. a/b0 is a file and so lists nothing.
    const std::pair<std::string, std::set<std::string>> cases[] = {
        {"", {"a", "a b", "a-c", "a.d", "a0", "ab", "z"}},
        {"a", {"a/b", "a/b-c", "a/b0"}},
        {"a/b", {"a/b/c"}},
        {"a/b/c", {"a/b/c/d", "a/b/c/e"}},
        {"a/b0", {}},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(names(folder), expected) << "in “" << folder << "”";
}

// ---- since

TEST_F(StoreTable, SinceAnswersTheChangesAfterAnAnchorOfThisEpochOnly) {
    // Stamped with generation 1 and later removed, so it shows up as a deletion and not among the
    // changed items.
    st->set("velho", false, 1, "e", 0);
    st->wrote("um", false, 1, "e");    // gen 2
    st->wrote("dois", false, 1, "e");  // gen 3
    st->removed("velho");              // gen 4
    const std::string epoch = st->state().epoch;
    const std::string goneId = gone().begin()->first;

    // An anchor that is up to date gets two empty lists, which is different from no answer at all:
    // that one means the anchor cannot be used.
    auto current = st->since(st->anchor());
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->first.empty());
    EXPECT_TRUE(current->second.empty());
    EXPECT_EQ(changedPaths(anchorAt(0)), (std::set<std::string>{"um", "dois"}));
    EXPECT_EQ(st->since(anchorAt(0))->second, std::vector<std::string>{goneId});
    // The comparison is strict: from generation 2, um (2) is already known and dois (3) is new.
    EXPECT_EQ(changedPaths(anchorAt(2)), (std::set<std::string>{"dois"}));

    // No value in changed means that since must refuse the anchor.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::set<std::string>> changed;
    };
    // Empty pieces between bars are ignored, and exactly two must remain: the epoch and a whole
    // number no greater than the current generation, 4 here. The last number is beyond what 64
    // bits hold. The invalid byte is written apart from the "2" because a hex escape would
    // otherwise take that digit in.
    const Case cases[] = {
        {"two bars", epoch + "||2", std::set<std::string>{"dois"}},
        {"a leading bar", "|" + epoch + "|2", std::set<std::string>{"dois"}},
        {"a plus sign", epoch + "|+2", std::set<std::string>{"dois"}},
        {"a trailing bar", epoch + "|2|", std::set<std::string>{"dois"}},
        {"generation 0", epoch + "|0", std::set<std::string>{"um", "dois"}},
        {"above gen", epoch + "|5", std::nullopt},
        {"another epoch", platform::uuidText() + "|2", std::nullopt},
        {"three pieces", epoch + "|2|3", std::nullopt},
        {"not a number", epoch + "|dois", std::nullopt},
        {"a sign alone", epoch + "|+", std::nullopt},
        {"digits and more", epoch + "|2x", std::nullopt},
        {"empty", "", std::nullopt},
        {"no generation", epoch, std::nullopt},
        {"invalid UTF-8",
         epoch + "|\xff"
                 "2",
         std::nullopt},
        {"too large", epoch + "|99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = st->since(SyncAnchor{c.bytes});
        EXPECT_EQ(answer.has_value(), c.changed.has_value()) << c.name;
        // EXPECT_EQ does not stop the test, and changedPaths needs an answer, so a wrong refusal
        // must not get that far.
        if (answer && c.changed) {
            EXPECT_EQ(changedPaths(SyncAnchor{c.bytes}), *c.changed) << c.name;
        }
    }
    auto negative = st->since(SyncAnchor{epoch + "|-1"});
    ASSERT_TRUE(negative) << "a negative generation is a number below every row";
    EXPECT_EQ(negative->first.size(), 2u);

    // Items, deletions and anchor come in one answer, so a change made between two separate calls
    // cannot slip past the anchor the caller keeps.
    auto both = st->changesSince(anchorAt(2));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->anchor, st->anchor()) << "the changes come with the anchor of the same table";
    EXPECT_EQ(both->deleted, std::vector<std::string>{goneId});
}

TEST_F(StoreTable, ABatchOfChangesIsWrittenOnceAndNothingIsLostWhenTheStoreGoes) {
    st->wrote("primeiro.txt", false, 1, "e1");
    // No flush here: the store has to write on its own after a change, and the test waits for the
    // file to appear.
    ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(st->file()); })) << "written soon, by itself";
    struct stat first {};
    ASSERT_EQ(::stat(st->file().c_str(), &first), 0);
    for (int n = 0; n < 200; ++n) st->wrote("lote/" + std::to_string(n) + ".txt", false, n, "e");
    struct stat during {};
    ASSERT_EQ(::stat(st->file().c_str(), &during), 0);
    // A changed inode is the sign of a write, which counts on a save putting a new file in place
    // of the old one. Nothing slow belongs between the two stats, or the next write would be due.
    EXPECT_EQ(during.st_ino, first.st_ino) << "200 changes right after a write wait for the next one";
    // Copied before the reset, as the store is gone when the comparison is made.
    const auto state = st->state();
    st.reset();
    Store again("c0123456789abcdef", shelf.path());
    EXPECT_EQ(again.state(), state) << "what was not written yet is written when the store goes";
}

TEST_F(StoreTable, AnItemChangedAndThenDeletedIsOnlyADeletion) {
    const auto start = st->anchor();
    auto made = st->wrote("efemero", false, 1, "e");
    st->removed("efemero");
    auto changes = st->since(start);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->first.empty());
    // The item was written in generation 2 and removed in 3. Its identifier is still reported to a
    // caller at generation 1, who never saw it; made keeps it readable after the row is gone.
    EXPECT_EQ(changes->second, std::vector<std::string>{made->itemIdentifier()});
}

// ---- The state file

TEST_F(StoreTable, TheStateFileRoundTripsAndAFileMissingAKeyStartsANewEpoch) {
    st->set("a", true, 0, "", 0);
    // The accents in the path and the quotes inside the etag must survive being written as JSON
    // and read back.
    st->wrote("a/ação.txt", false, 12, "\"5d41-2\"");
    // Removes nothing but takes the generation to 3, so the file has to keep a generation higher
    // than that of its rows.
    st->removed("nada");
    const auto saved = st->state();
    st->flush();
    struct stat info {};
    ASSERT_EQ(::stat(st->file().c_str(), &info), 0);
    // The mask leaves out the file type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    json file = json::parse(*platform::readFile(st->file()));
    EXPECT_EQ(file.size(), 4u);
    for (const char* key : {"epoch", "gen", "rows", "gone"}) EXPECT_TRUE(file.contains(key)) << key;
    for (const auto& [identifier, row] : file["rows"].items()) {
        std::set<std::string> keys;
        for (const auto& [key, value] : row.items()) keys.insert(key);
        EXPECT_EQ(keys, (std::set<std::string>{"path", "folder", "size", "etag", "t", "gen"}));
    }
    Store again("c0123456789abcdef", shelf.path());
    EXPECT_EQ(again.state(), saved);
    EXPECT_EQ(again.anchor(), st->anchor());
    EXPECT_EQ(again.row("a/ação.txt")->itemIdentifier(), id("a/ação.txt")) << "the path index is built again";

    struct Case {
        const char* name;
        std::function<void(json&)> damage;
    };
    // One missing key or wrong type is enough to discard the whole file, not just the bad row. The
    // new epoch then makes since refuse older anchors, so nobody continues from a history the
    // table no longer has.
    const Case cases[] = {
        {"no gone", [](json& f) { f.erase("gone"); }},
        {"no epoch", [](json& f) { f.erase("epoch"); }},
        {"gen as text", [](json& f) { f["gen"] = "3"; }},
        {"a row without t", [](json& f) { f["rows"].begin()->erase("t"); }},
        {"a row's folder as a number", [](json& f) { (*f["rows"].begin())["folder"] = 1; }},
        {"a size with a fraction", [](json& f) { (*f["rows"].begin())["size"] = 1.5; }},
        {"gone holding text", [](json& f) { f["gone"]["X"] = "2"; }},
        {"a list", [](json& f) { f = json::array(); }},
    };
    for (const auto& c : cases) {
        // Damage is done to a fresh copy, so each case has a single fault.
        json damaged = file;
        c.damage(damaged);
        platform::atomicWrite(st->file(), damaged.dump());
        Store loaded("c0123456789abcdef", shelf.path());
        EXPECT_NE(loaded.state().epoch, saved.epoch) << c.name;
        EXPECT_TRUE(loaded.all().empty()) << c.name;
        EXPECT_EQ(loaded.state().gen, 1) << c.name;
    }
    platform::atomicWrite(st->file(), "não é JSON");
    EXPECT_TRUE(Store("c0123456789abcdef", shelf.path()).all().empty());
    // One unknown key at the top and one inside a row: both are passed over, and epoch, generation
    // and rows load as saved.
    json extra = file;
    extra["outra"] = 1;
    (*extra["rows"].begin())["mais"] = true;
    platform::atomicWrite(st->file(), extra.dump());
    EXPECT_EQ(Store("c0123456789abcdef", shelf.path()).state(), saved) << "other keys are ignored";
}

// ---- Items

TEST(FinderItem, TheRootAFolderAndAFileDescribeThemselvesFromTheirRow) {
    using platform::folderContentType, platform::ItemDate, platform::ItemVersion, platform::rootContainerItemIdentifier;
    // An item made without a row is the root, and it is its own parent.
    const Item root;
    EXPECT_EQ(root.itemIdentifier(), rootContainerItemIdentifier);
    EXPECT_EQ(root.parentItemIdentifier(), rootContainerItemIdentifier);
    EXPECT_EQ(root.filename(), "HALVORA");
    EXPECT_EQ(root.contentType(), folderContentType);
    EXPECT_EQ(root.capabilities(), 3u);
    EXPECT_EQ(root.itemVersion(), (ItemVersion{"d", "/"}));
    EXPECT_EQ(root.documentSize(), std::nullopt);
    EXPECT_EQ(root.contentModificationDate(), std::nullopt);
    EXPECT_TRUE(root.isFolder());

    // The arguments are the item's identifier, its row and its parent's identifier. The filename
    // is what follows the last bar of the path.
    const Item folder("F", Row{"Fotos/2024", true, 0, "", 777, 3}, "P");
    EXPECT_EQ(folder.filename(), "2024");
    EXPECT_EQ(folder.parentItemIdentifier(), "P");
    EXPECT_EQ(folder.contentType(), folderContentType);
    EXPECT_EQ(folder.capabilities(), 47u);
    // A folder's content version is a constant and its metadata version is the path, so a rename
    // changes only the second.
    EXPECT_EQ(folder.itemVersion(), (ItemVersion{"d", "Fotos/2024"}));
    EXPECT_EQ(folder.documentSize(), std::nullopt);
    EXPECT_EQ(folder.contentModificationDate(), std::nullopt) << "a folder's t is never shown";
    EXPECT_EQ(folder.creationDate(), std::nullopt);

    const Item photo("A", Row{"Fotos/2024/praia.jpg", false, 123456, "\"e1\"", 1500, 4}, "F");
    EXPECT_EQ(photo.filename(), "praia.jpg");
    EXPECT_EQ(photo.cloudPath(), "Fotos/2024/praia.jpg");
    EXPECT_EQ(photo.contentType(), "image/jpeg");
    EXPECT_FALSE(photo.isFolder());
    EXPECT_EQ(photo.capabilities(), 111u);
    // The etag is passed on with its quotes, exactly as the row holds it.
    EXPECT_EQ(photo.itemVersion(), (ItemVersion{"\"e1\"", "Fotos/2024/praia.jpg"}));
    EXPECT_EQ(photo.documentSize(), 123456);
    const auto dated = ItemDate(std::chrono::milliseconds(1500));
    EXPECT_EQ(photo.contentModificationDate(), dated) << "1.5 s after 1970";
    EXPECT_EQ(photo.creationDate(), dated);

    // Same etag under another path: equal content with different metadata, so a moved file need
    // not look like new content.
    const Item twin("B", Row{"outra/praia.jpg", false, 1, "\"e1\"", 0, 4}, "F");
    EXPECT_EQ(twin.itemVersion().content, photo.itemVersion().content);
    EXPECT_NE(twin.itemVersion().metadata, photo.itemVersion().metadata);
    // For a file, zero is a real date and not a missing one, unlike a folder, which has none.
    EXPECT_EQ(twin.contentModificationDate(), ItemDate{}) << "t = 0 is 1970 itself";
    // No dot, an unknown extension, nothing after the dot, and a dot only at the start: all fall
    // back to the generic type.
    for (const char* name : {"sem-extensao", "nota.qualquercoisa", "x.", ".oculto"}) {
        EXPECT_EQ(Item("C", Row{name, false, 1, "e", 0, 1}, "F").contentType(), "application/octet-stream") << name;
    }
    EXPECT_EQ(Item("C", Row{"leia-me.txt", false, 1, "e", 0, 1}, "F").contentType(), "text/plain");
}

}  // namespace
