// The extension driven through the protocol by the in-process host, against the stand-in server
// over real HTTP, with the account handed over through the real keyring. The hand-over entry is
// one item for the whole keyring, so these suites hold the bus lock ("OnBus").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "finder/hlv_finder.h"
#include "finder/item.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"
#include "tests/finder/drive_fixture.h"
#include "tests/finder/test_host.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"
#include "tests/server/storage.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::ItemRef;
using platform::ProviderError;

namespace {

using finderhost::generated;
using finderhost::holds;

// Compares listings by content and not by order. The set folds repeated paths into one, so a test
// to which the number of items matters checks a size besides.
std::set<std::string> pathsOf(const std::vector<ItemRef>& items) {
    std::set<std::string> paths;
    for (const auto& item : items) paths.insert(item->cloudPath());
    return paths;
}

// Gives each test a finder of its own over a fresh shelf, driven directly or through the
// in-process host, with time under the test's control. The real HTTP server comes from the base.
// Tests change the server with seed, folderOnServer, removeOnServer and fault, let a refresh run,
// then look at the rows, at what the host received and at the server's request log. Members are
// declared in the order in which they depend on each other: the host is built on the finder, and
// the finder on the shelf.
class FinderHostOnBus : public finderhost::DriveServerTest {
protected:
    // The order matters: conta.json needs the server's address, and the clock is set before the
    // finder is built, so that times read in its constructor are already the test's.
    void SetUp() override {
        DriveServerTest::SetUp();
        // A skip or a fatal failure in the base returns from the base's SetUp only. Without this
        // check the lines below would go on and use a server that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        writeConta(json{{"server", server->base()}});
        platform::setClock(&clock);
        finder = std::make_unique<HLVFinder>(platform::FileProviderDomain{"c00000000000000f1", "Nuvem"}, shelf.path());
        host = std::make_unique<finderhost::Host>(*finder);
    }
    // Takes things down in the reverse order of SetUp. The global clock pointer must be cleared
    // before the fixture and its clock go, and the server stops last, when nothing can call it any
    // more. GoogleTest also runs this after a SetUp that stopped early, where both resets meet
    // null pointers and do nothing.
    void TearDown() override {
        host.reset();
        finder.reset();
        platform::setClock(nullptr);
        DriveServerTest::TearDown();
    }

    // Takes any JSON, not just a well-formed account, so that the hand-over test can put wrong
    // shapes in the file.
    void writeConta(const json& conta) { platform::atomicWrite(shelf / "conta.json", conta.dump(), 0600); }
    // Counts the sync listings the server received, failed ones included, since the server started
    // or its log was last cleared. The refresh tests use this number to tell whether a call was
    // made or held back.
    int listings() const {
        int count = 0;
        for (const auto& request : server->requests())
            if (request.method == "GET" && request.target.find("all=sync") != std::string::npos) ++count;
        return count;
    }
    // Looks the identifier up in the finder's current rows, so a refresh has to have brought the
    // path in first. An unknown path gives an empty string and not a crash, which then fails the
    // comparison that uses it.
    std::string id(const std::string& path) const {
        auto item = finder->st->row(path);
        return item ? item->itemIdentifier() : "";
    }

    testsupport::TempFolder shelf{"hlv-shelf"};
    // Moves when a test advances it, so the 4 s throttle is crossed without waiting. Real sleeps
    // in these tests serve threads and file times, not the throttle.
    platform::FakeClock clock;
    std::unique_ptr<HLVFinder> finder;
    std::unique_ptr<finderhost::Host> host;
};

// ---- Refresh

TEST_F(FinderHostOnBus, AnUnforcedRefreshWaitsFourSecondsAfterTheLastAndAForcedOneNever) {
    seed("a.txt", 3);
    finder->st->refresh();
    EXPECT_EQ(listings(), 1);
    clock.advance(3s);
    finder->st->refresh();
    EXPECT_EQ(listings(), 1) << "3 s after: no call";
    // 3 s and 1 s make exactly 4 s since the last refresh, so the limit itself already lets the
    // call through.
    clock.advance(1s);
    finder->st->refresh();
    EXPECT_EQ(listings(), 2) << "4 s after: a call";
    // Two forced refreshes with the clock standing still: neither the earlier refresh nor the
    // first of the pair holds the other back, so 2 listings become 4.
    finder->st->refresh(true);
    finder->st->refresh(true);
    EXPECT_EQ(listings(), 4) << "forced: always";
    // The last refresh now lies 10 s ahead of the clock. The age is negative, therefore below 4 s,
    // and the refresh is held back.
    clock.advance(-10s);
    finder->st->refresh();
    EXPECT_EQ(listings(), 4) << "a last refresh in the future counts as recent";

    // A failed call changes nothing and leaves the throttle open.
    clock.advance(20s);
    // The clock went back 10 s and forward 20 s, so it stands 10 s after the last refresh and the
    // next unforced one really reaches the server.
    const auto before = finder->st->state();
    // Without "times" the fault serves one request, so the refresh after the failed one gets a
    // real answer.
    fault({{"method", "GET"}, {"path", "/api/files"}, {"status", 500}});
    EXPECT_THROW(finder->st->refresh(), APIError);
    EXPECT_EQ(finder->st->state(), before);
    // The clock has not moved since the failure. Had the failed call counted as a refresh, this
    // one would be skipped and the count would stay at 5: 4 before, the failed one, and this one
    // make 6.
    finder->st->refresh();
    EXPECT_EQ(listings(), 6) << "the next unforced refresh asks again at once";
}

TEST_F(FinderHostOnBus, AChangeOfTheTableWhileTheListingIsOnItsWayRedoesTheListing) {
    seed("a.txt", 3);
    // The delay opens a window in which the listing has been asked for but not answered.
    fault({{"method", "GET"}, {"path", "/api/files"}, {"delay_ms", 600}});
    std::thread refreshing([&] { finder->st->refresh(true); });
    // The local change has to fall inside the 600 ms window: at 200 ms the request is out and
    // about 400 ms remain.
    std::this_thread::sleep_for(200ms);
    // This file exists in the table alone, not on the server, so the second listing drops it
    // again. If the first listing were merged as it came, the count below would be 1.
    finder->st->wrote("meu.txt", false, 1, "x");
    // The thread uses the fixture's finder, so it must have ended before the results are read or
    // the test returns.
    refreshing.join();
    EXPECT_EQ(listings(), 2) << "the first listing may predate the change";
    EXPECT_EQ(pathsOf(finder->st->all()), (std::set<std::string>{"a.txt"}))
        << "the fresh listing is the server's present";
}

TEST_F(FinderHostOnBus, AListedFileBringsItsFoldersAndAnUnchangedListingMovesNothing) {
    // No folder is created on the server here: a and a/b must come from the path of the file
    // itself.
    seed("a/b/c.txt", 3);
    finder->st->refresh();
    EXPECT_EQ(pathsOf(finder->st->all()), (std::set<std::string>{"a", "a/b", "a/b/c.txt"}));
    EXPECT_TRUE(finder->st->row("a")->isFolder());
    EXPECT_TRUE(finder->st->row("a/b")->isFolder());
    // The root's children are its direct ones: a, but neither a/b nor the file below it.
    EXPECT_EQ(pathsOf(finder->st->children(platform::rootContainerItemIdentifier)), (std::set<std::string>{"a"}));
    const auto anchor = finder->st->anchor();
    // Writes out what is still pending, so that the inode and time taken next belong to the
    // settled file and not to a write that comes later.
    finder->st->flush();
    struct stat before {};
    ASSERT_EQ(::stat(finder->st->file().c_str(), &before), 0);

    // Opens the throttle. Otherwise the second refresh would be skipped and an unchanged anchor
    // would prove nothing.
    clock.advance(5s);
    // File times come from the real clock, which the fake one does not move. The pause makes sure
    // that a second write would carry a different time.
    std::this_thread::sleep_for(20ms);
    finder->st->refresh();
    EXPECT_EQ(listings(), 2);
    EXPECT_EQ(finder->st->anchor(), anchor) << "nothing changed: no new generation";
    finder->st->flush();
    struct stat after {};
    ASSERT_EQ(::stat(finder->st->file().c_str(), &after), 0);
    // Replacing the file by a rename would show as a new inode, writing it in place as a new time,
    // so both are compared.
    EXPECT_EQ(after.st_ino, before.st_ino) << "and nothing written";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // A file listed also as a folder is a file; a path that is a number is skipped.
    folderOnServer("a/b/c.txt");
    // Makes the server add an entry whose path is a JSON number, beside the folder entry that
    // repeats a file's path.
    devserver::files::Switches numeric;
    numeric.numericPath = true;
    switches(numeric);
    finder->st->refresh(true);
    EXPECT_FALSE(finder->st->row("a/b/c.txt")->isFolder());
    // Still a, a/b and a/b/c.txt: neither the repeated path nor the numeric one added a row.
    EXPECT_EQ(finder->st->all().size(), 3u);
}

TEST_F(FinderHostOnBus, MoreThanFiveThousandDeletionsStartANewEpoch) {
    // The two sides of the limit: 5000 deletions are still remembered one by one, 5001 are not.
    for (int many : {5000, 5001}) {
        SCOPED_TRACE(many);
        // A domain for each round gives it a table of its own, while both find the server through
        // the same shelf.
        HLVFinder drive({"c" + std::to_string(many), "N"}, shelf.path());
        std::vector<std::string> paths;
        // The round's number is part of the name, so the second round does not bring back paths
        // that the first one deleted.
        for (int i = 0; i < many; ++i) paths.push_back("lote" + std::to_string(many) + "-" + std::to_string(i));
        for (const auto& path : paths) seed(path, 0);
        drive.st->refresh(true);
        // Epoch and anchor are taken while the rows still exist, so the deletions that follow all
        // lie after this anchor.
        const auto epoch = drive.st->state().epoch;
        const auto older = drive.st->anchor();
        for (const auto& path : paths) removeOnServer(path);
        drive.st->refresh(true);
        auto state = drive.st->state();
        EXPECT_TRUE(state.rows.empty());
        if (many == 5001) {
            // Past the limit the list of deletions is dropped and the epoch changes. An anchor
            // from before then gets no answer, and a caller has to list anew instead of silently
            // missing deletions.
            EXPECT_NE(state.epoch, epoch);
            EXPECT_TRUE(state.gone.empty());
            EXPECT_EQ(drive.st->since(older), std::nullopt) << "every older anchor is refused";
        } else {
            // At the limit the epoch stays, and the older anchor still yields the complete list of
            // 5000 deletions.
            EXPECT_EQ(state.epoch, epoch);
            EXPECT_EQ(state.gone.size(), 5000u);
            EXPECT_EQ(drive.st->since(older)->second.size(), 5000u);
        }
    }
}

TEST_F(FinderHostOnBus, A200ThatIsNoListingFailsTheRefreshAndMergesNothing) {
    seed("Fotos/praia.jpg", 4);
    finder->st->refresh(true);
    const auto before = finder->st->state();
    // Pointers to members let one loop set a different switch each time: a listing that is no
    // object, then an object without its files.
    for (auto which : {&devserver::files::Switches::listingNotObject, &devserver::files::Switches::listingNoFiles}) {
        devserver::files::Switches broken;
        broken.*which = true;
        switches(broken);
        // A try block and not EXPECT_THROW, because the status and the message of the error are
        // checked as well.
        try {
            finder->st->refresh(true);
            ADD_FAILURE() << "merged";
        } catch (const APIError& error) {
            // Status 0 is also what a lost connection carries, and oops turns it into
            // serverUnreachable, which is what the host gets below.
            EXPECT_EQ(error.status, 0);
            EXPECT_EQ(error.message, "Resposta inesperada do servidor.");
        }
        EXPECT_EQ(finder->st->state(), before) << "not an empty account";
        // Since the last good refresh the clock has not moved. Without these 5 s the host's
        // listing would be answered from the table, with no error to see.
        clock.advance(5s);
        auto listing = host->list(platform::workingSetItemIdentifier);
        ASSERT_TRUE(listing->error);
        EXPECT_EQ(*listing->error, ProviderError::fileProvider(ProviderError::serverUnreachable));
    }
    // An account that really holds nothing answers with empty lists, and is merged.
    removeOnServer("Fotos/praia.jpg");
    // Puts all switches back to their defaults, so the empty answer that follows is a well-formed
    // one and may remove the last rows.
    switches({});
    finder->st->refresh(true);
    EXPECT_TRUE(finder->st->all().empty());
}

// ---- Enumeration

TEST_F(FinderHostOnBus, TheWorkingSetComesInSlicesOf200InOnePage) {
    for (int i = 0; i < 449; ++i) seed("p/f" + std::to_string(i), 0);  // and the folder p: 450
    // The page given is one the extension did not hand out. The listing still begins at the first
    // item and comes whole: 200 + 200 + 50 = 450, with no next page.
    auto listing = host->list(platform::workingSetItemIdentifier, platform::EnumerationPage{"qualquer"});
    EXPECT_FALSE(listing->error);
    EXPECT_EQ(listing->slices, (std::vector<size_t>{200, 200, 50}));
    EXPECT_EQ(listing->next, std::nullopt);

    // The folder itself is not among its own items, so the last slice is one shorter than in the
    // working set: 449 = 200 + 200 + 49.
    auto folder = host->list(id("p"));
    EXPECT_EQ(folder->slices, (std::vector<size_t>{200, 200, 49}));
    auto empty = host->list("nao-existe");
    EXPECT_TRUE(empty->slices.empty()) << "no didEnumerate, only the finish";
    EXPECT_FALSE(empty->error);
    EXPECT_THROW(finder->enumerator(platform::trashContainerItemIdentifier), ProviderError);
}

TEST_F(FinderHostOnBus, AFoldersChangesLeaveOutAFileMovedAwayButCarryEveryDeletion) {
    folderOnServer("A");
    folderOnServer("B");
    seed("A/x.txt", 1);
    seed("A/fica.txt", 1);
    seed("solto.txt", 1);
    finder->st->refresh(true);
    // Taken before the changes below, so all three lie after it.
    const auto start = *host->anchor(id("A"));
    // The identifiers must be read now: id() searches by path, and after the move and the removal
    // these paths would give an empty string.
    const std::string moved = id("A/x.txt"), removed = id("solto.txt");
    // The extension's own changes, inside the 4 s in which listings are not asked again.
    finder->st->moved("A/x.txt", "B/x.txt");
    finder->st->removed("solto.txt");
    finder->st->wrote("A/novo.txt", false, 2, "n");

    // A is told of the file written into it, but not that x.txt left: the moved item now belongs
    // to B and shows in B's changes.
    auto inA = host->changes(id("A"), start);
    EXPECT_EQ(pathsOf(inA->updated()), (std::set<std::string>{"A/novo.txt"}));
    EXPECT_EQ(inA->deleted(), std::vector<std::string>{removed}) << "a deletion anywhere in the drive";
    EXPECT_EQ(inA->anchor, finder->st->anchor());
    EXPECT_FALSE(inA->more);
    auto inB = host->changes(id("B"), start);
    EXPECT_EQ(pathsOf(inB->updated()), (std::set<std::string>{"B/x.txt"}));
    // The move kept the identifier, so the desktop sees the same item in another folder and not a
    // new one.
    EXPECT_EQ(inB->updated()[0]->itemIdentifier(), moved);
    auto all = host->changes(platform::workingSetItemIdentifier, start);
    EXPECT_EQ(pathsOf(all->updated()), (std::set<std::string>{"B/x.txt", "A/novo.txt"}));
    EXPECT_EQ(all->deletions.size(), 1u);
    EXPECT_EQ(all->updates.size(), 1u) << "all changes in one didUpdate";

    // Asked from the present anchor there is nothing to report, and then neither kind of call is
    // made, not even with an empty list.
    auto none = host->changes(platform::workingSetItemIdentifier, finder->st->anchor());
    EXPECT_TRUE(none->updates.empty());
    EXPECT_TRUE(none->deletions.empty());
    // The random UUID in front makes this an anchor the drive did not hand out. It is refused as
    // expired rather than answered with an empty list of changes.
    auto expired = host->changes(platform::workingSetItemIdentifier, platform::SyncAnchor{platform::uuidText() + "|1"});
    EXPECT_EQ(expired->error, ProviderError::fileProvider(ProviderError::syncAnchorExpired));
}

TEST_F(FinderHostOnBus, WithoutTheHandOverListingsFailUnlessOneJustSucceeded) {
    seed("a.txt", 1);
    auto first = host->list(platform::rootContainerItemIdentifier);
    ASSERT_FALSE(first->error);
    // Without the file no request can be made. The clock has not moved since the listing above, so
    // the next one still counts as recent.
    fs::remove(shelf / "conta.json");
    auto recent = host->list(platform::rootContainerItemIdentifier);
    EXPECT_FALSE(recent->error) << "within 4 s the table answers";
    EXPECT_EQ(recent->items.size(), 1u);
    // Past the 4 s the listing must ask the server again, and now the missing hand-over shows.
    clock.advance(5s);
    const ProviderError notAuthenticated = ProviderError::fileProvider(ProviderError::notAuthenticated);
    auto later = host->list(platform::rootContainerItemIdentifier);
    EXPECT_EQ(later->error, notAuthenticated);
    EXPECT_TRUE(later->items.empty()) << "not even what the table holds";
    EXPECT_EQ(host->changes(platform::workingSetItemIdentifier, finder->st->anchor())->error, notAuthenticated);
    EXPECT_EQ(host->anchor(), finder->st->anchor()) << "the anchor needs no server";
    EXPECT_EQ(host->fetch(id("a.txt"))->error, notAuthenticated);
    EXPECT_FALSE(fs::exists(shelf / "baixando")) << "no partial file";
}

TEST_F(FinderHostOnBus, AnItemTheTableLacksGetsOneRefreshThenNoSuchItem) {
    seed("a.txt", 1);
    // The table is still empty, so the lookup refreshes once before it gives up. That refresh
    // brings in a.txt, which is why id("a.txt") works below without another listing.
    auto missing = host->item("desconhecido");
    EXPECT_EQ(missing->error, ProviderError::fileProvider(ProviderError::noSuchItem));
    EXPECT_EQ(listings(), 1);
    auto found = host->item(id("a.txt"));
    ASSERT_TRUE(found->item);
    EXPECT_EQ(found->item->filename(), "a.txt");
    // The root has a fixed name of its own, not the domain's "Nuvem".
    EXPECT_EQ(host->item(platform::rootContainerItemIdentifier)->item->filename(), "HALVORA");
    host->item("outro");
    EXPECT_EQ(listings(), 1) << "within 4 s the refresh is skipped";
}

// ---- The hand-over

TEST_F(FinderHostOnBus, TheClientComesFromContaJsonAndTheKeyringOnly) {
    // A missing conta means that there is no file at all, which differs from a file with the wrong
    // content.
    struct Case {
        const char* name;
        std::optional<json> conta;
        bool keyring;
        bool works;
        bool expensive, constrained;
    };
    // "S" marks where the running server's address goes. A choice of the wrong type counts as not
    // given and leaves the rest usable, while a server of the wrong type makes the whole hand-over
    // useless.
    const Case cases[] = {
        {"server alone", json{{"server", "S"}}, true, true, false, false},
        {"both choices", json{{"server", "S"}, {"expensive", true}, {"constrained", true}}, true, true, true, true},
        {"choices of the wrong type", json{{"server", "S"}, {"expensive", 1}, {"constrained", "sim"}}, true, true,
         false, false},
        {"an old token in the file", json{{"server", "S"}, {"token", "antigo"}}, true, true, false, false},
        {"no keyring entry", json{{"server", "S"}}, false, false, false, false},
        {"server not text", json{{"server", 5}}, true, false, false, false},
        {"a list", json::array({"S"}), true, false, false, false},
        {"no file", std::nullopt, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote, or the case without a file would find one.
        fs::remove(shelf / "conta.json");
        if (c.conta) {
            json conta = *c.conta;
            // The check for an object comes first because value() throws on a list. The case with
            // the number 5 does not match "S" and keeps its wrong server.
            if (conta.is_object() && conta.value("server", json()) == "S") conta["server"] = server->base();
            writeConta(conta);
        }
        // The keyring entry outlives a case, so each one sets or deletes it explicitly and the
        // order of the table does not matter.
        if (c.keyring) {
            platform::writeHandOver(token);
        } else {
            platform::deleteHandOver();
        }
        // Either way out is checked against the table: a returned client must be a case that
        // works, an exception one that does not.
        try {
            Wire wire = Store::wire(shelf.path());
            EXPECT_TRUE(c.works);
            EXPECT_EQ(wire.server, server->base());
            EXPECT_EQ(wire.token, token) << "never the file's token";
            EXPECT_EQ(wire.session.allowsExpensive, c.expensive);
            EXPECT_EQ(wire.session.allowsConstrained, c.constrained);
            EXPECT_EQ(wire.session.requestTimeout, 60);
            EXPECT_EQ(wire.session.resourceTimeout, 172800);
        } catch (const APIError& error) {
            EXPECT_FALSE(c.works);
            // Whatever part of the hand-over is lacking, the caller gets the same 401 and the same
            // message, which oops turns into notAuthenticated.
            EXPECT_EQ(error.status, 401);
            EXPECT_EQ(error.message, "Entre na conta pelo app.");
        }
    }
    // The temporary stream is closed at the end of this statement, so the broken text is on the
    // disk before it is read. A parse error must come out as APIError too, not as the JSON
    // library's own exception.
    std::ofstream(shelf / "conta.json", std::ios::trunc) << "{quebrado";
    EXPECT_THROW(Store::wire(shelf.path()), APIError);
}

// ---- Errors

TEST(FinderOops, EveryFailureBecomesTheErrorTheDesktopExpects) {
    // An exception_ptr lets one table hold exceptions of different types, in the form in which a
    // catch-all hands them on.
    struct Case {
        const char* name;
        std::exception_ptr error;
        ProviderError expected;
    };
    // The rows sit at the edges: 400 and 499 bound the refusals that carry the server's message,
    // while 500, 302 and 0 fall outside and become serverUnreachable. 401, 404 and 413 are picked
    // out of the 4xx range before that. The order counts, as the last check takes the row at index
    // 4.
    const Case cases[] = {
        {"cancelled", std::make_exception_ptr(platform::Cancelled()),
         ProviderError::cocoa(ProviderError::userCancelled)},
        {"401", std::make_exception_ptr(APIError(401, "x")),
         ProviderError::fileProvider(ProviderError::notAuthenticated)},
        {"404", std::make_exception_ptr(APIError(404, "")), ProviderError::fileProvider(ProviderError::noSuchItem)},
        {"413 with its message", std::make_exception_ptr(APIError(413, "cheio")),
         ProviderError(ProviderError::fileProviderDomain, ProviderError::insufficientQuota, "cheio")},
        {"400 with a message", std::make_exception_ptr(APIError(400, "Nome inválido.")),
         ProviderError::cocoa(ProviderError::fileWriteNoPermission, "Nome inválido.")},
        {"499", std::make_exception_ptr(APIError(499, "m")),
         ProviderError::cocoa(ProviderError::fileWriteNoPermission, "m")},
        {"500", std::make_exception_ptr(APIError(500, "m")),
         ProviderError::fileProvider(ProviderError::serverUnreachable)},
        {"0", std::make_exception_ptr(APIError(0, "Sem conexão com o servidor.")),
         ProviderError::fileProvider(ProviderError::serverUnreachable)},
        {"302", std::make_exception_ptr(APIError(302, "m")),
         ProviderError::fileProvider(ProviderError::serverUnreachable)},
        {"a file error", std::make_exception_ptr(fs::filesystem_error("x", std::make_error_code(std::errc::io_error))),
         ProviderError::fileProvider(ProviderError::serverUnreachable)},
    };
    for (const auto& c : cases) EXPECT_EQ(oops(c.error), c.expected) << c.name;
    EXPECT_STREQ(oops(cases[4].error).what(), "Nome inválido.");
}

TEST(FinderOops, EachErrorHasTheErrnoOfTheFileSystem) {
    struct Case {
        ProviderError error;
        int expected;
    };
    // An expired anchor and an error of an unknown domain have no closer errno and fall back to
    // EIO. EACCES for a missing sign-in is what a program reading through the mount gets to see.
    const Case cases[] = {
        {ProviderError::fileProvider(ProviderError::notAuthenticated), EACCES},
        {ProviderError::fileProvider(ProviderError::noSuchItem), ENOENT},
        {ProviderError::fileProvider(ProviderError::insufficientQuota), EDQUOT},
        {ProviderError::fileProvider(ProviderError::serverUnreachable), EIO},
        {ProviderError::fileProvider(ProviderError::directoryNotEmpty), ENOTEMPTY},
        {ProviderError::fileProvider(ProviderError::syncAnchorExpired), EIO},
        {ProviderError::cocoa(ProviderError::fileWriteNoPermission, "x"), EACCES},
        {ProviderError::cocoa(ProviderError::userCancelled), EINTR},
        {ProviderError::cocoa(ProviderError::featureUnsupported), ENOTSUP},
        {ProviderError("outro", 1), EIO},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errnoValue(), c.expected) << c.error.what();
}

// ---- Downloads

TEST_F(FinderHostOnBus, ADownloadCancelledAt40PercentResumesWithARangeAndTheRightBytes) {
    const int64_t size = 8 << 20;
    seed("video.mov", size);
    finder->st->refresh(true);
    const std::string item = id("video.mov");
    // Slows the storage answer down, so that the cancel arrives while most of the file is still to
    // come.
    fault({{"method", "GET"}, {"path", "/storage/"}, {"slow_ms", 5}});
    std::atomic<bool> cancelled{false};
    auto first = host->startFetch(item, [&](platform::Progress& progress) {
        // The download itself takes 990 units of progress, so 40 percent is 396. The exchange lets
        // the first report past that point cancel, and the later ones do nothing.
        if (progress.completedUnitCount() >= 396 && !cancelled.exchange(true)) progress.cancel();
    });
    ASSERT_TRUE(first->finals.wait());
    EXPECT_EQ(first->error, ProviderError::cocoa(ProviderError::userCancelled));
    // The partial file's name needs the etag, which the general item does not offer, hence the
    // cast to the finder's own type.
    const auto row = *std::dynamic_pointer_cast<const Item>(finder->st->item(item))->row();
    const fs::path partial = shelf / "baixando" / HLVFinder::partialName(item, row.etag);
    ASSERT_TRUE(fs::exists(partial)) << "the partial file stays";
    const auto held = static_cast<int64_t>(fs::file_size(partial));
    // 40 percent of 8,388,608 bytes is 3,355,443. One MiB of slack is allowed, since the progress
    // reported and the bytes on the disk need not agree at the moment of the cancel, so at least
    // 2,306,867 are expected.
    EXPECT_GE(held, size * 4 / 10 - (1 << 20));
    EXPECT_LT(held, size);

    // The second fetch runs at full speed and with an empty log, so the requests counted below are
    // its own.
    server->clearFaults();
    server->clearRequests();
    std::vector<int64_t> counts;
    // Progress may be reported on another thread than the test's, so the vector needs a lock on
    // both sides.
    std::mutex countsMutex;
    auto second = host->startFetch(item, [&](platform::Progress& progress) {
        std::lock_guard lock(countsMutex);
        counts.push_back(progress.completedUnitCount());
    });
    ASSERT_TRUE(second->finals.wait());
    ASSERT_FALSE(second->error) << second->error->what();
    auto gets = downloads();
    ASSERT_EQ(gets.size(), 1u);
    // The range starts at exactly the size of the partial file. One byte less or more would spoil
    // the joined content, which is compared in full below.
    EXPECT_EQ(gets[0].header("Range"), "bytes=" + std::to_string(held) + "-");
    ASSERT_TRUE(second->contents);
    EXPECT_EQ(second->contents->parent_path(), shelf / "baixando");
    EXPECT_TRUE(holds(*second->contents, generated("video.mov", size)));
    EXPECT_FALSE(fs::exists(partial)) << "moved into the finished file";
    EXPECT_EQ(second->item->itemIdentifier(), item);
    EXPECT_EQ(second->progress->completedUnitCount(), 990) << "the last 10 units are the completion's";
    std::lock_guard lock(countsMutex);
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

TEST_F(FinderHostOnBus, AnAddressRefusedMidFileGetsAFreshOneWithTheCurrentTokenAndResumes) {
    const int64_t size = 8 << 20;
    seed("filme.mov", size);
    finder->st->refresh(true);
    const std::string item = id("filme.mov");
    // The connection drops half-way, after the server restarted under the download.
    fault({{"method", "GET"}, {"path", "/storage/"}, {"cut_after", 4 << 20}});
    // Lets the first report past the mark play the restart, and those that follow return at once.
    std::atomic<bool> restarted{false};
    std::string renewed;
    auto fetch = host->startFetch(item, [&](platform::Progress& progress) {
        // 200 of 990 units is about 1.6 MiB of 8, well before the cut at 4 MiB. When the
        // connection drops, the old address and token are therefore already worthless.
        if (progress.completedUnitCount() < 200 || restarted.exchange(true)) return;
        // What a restart leaves: every address it signed and the token in use are refused from
        // now on; the app has signed in again and handed the new token over.
        devserver::storage::renewSigningKey();
        {
            // The server's own threads use the accounts, so the change is made under its lock,
            // which is released before the keyring is written.
            std::lock_guard lock(server->mutex());
            auto* account = server->findAccount(email);
            account->tokens.clear();
            renewed = server->issueToken(*account);
        }
        platform::writeHandOver(renewed);
    });
    ASSERT_TRUE(fetch->finals.wait());
    ASSERT_TRUE(restarted);
    ASSERT_FALSE(fetch->error) << fetch->error->what() << "\n" << requestLog();
    ASSERT_TRUE(fetch->contents);
    EXPECT_TRUE(holds(*fetch->contents, generated("filme.mov", size)));
    auto gets = downloads();
    // At least two, since attempts with the refused address may lie between the first request and
    // the one that succeeds.
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets.front().header("Range"), "");
    EXPECT_EQ(gets.back().header("Range"), "bytes=" + std::to_string(4 << 20) + "-")
        << "resumed from the bytes held, not from the start";
    // Looks for any request for an address that carried the renewed token. The old one was cleared
    // from the account, so a client that kept it could not have finished.
    bool askedWithTheNewToken = false;
    for (const auto& request : server->requests())
        askedWithTheNewToken = askedWithTheNewToken || (request.method == "POST" && request.path == "/api/files" &&
                                                        request.header("Authorization") == "Bearer " + renewed);
    EXPECT_TRUE(askedWithTheNewToken) << "the fresh address was asked for with the current token";
}

TEST_F(FinderHostOnBus, ANewEtagStartsANewPartialAnd404RefreshesAtOnce) {
    seed("nota.txt", 300000);
    finder->st->refresh(true);
    const std::string item = id("nota.txt");
    // Kept before the second upload: the path of the old partial file can be worked out only with
    // the old etag.
    const auto oldTag = std::dynamic_pointer_cast<const Item>(finder->st->item(item))->row()->etag;
    // Cut at 100,000 bytes, then refused: the fetch gives up after its retries, the partial stays.
    fault({{"method", "GET"}, {"path", "/storage/"}, {"cut_after", 100000}});
    // With "times" at 0 the fault stays until it is cleared. It takes over once the single cut
    // above is used up, so the retries fail as well.
    fault({{"method", "GET"}, {"path", "/storage/"}, {"status", 500}, {"times", 0}});
    auto cut = host->fetch(item);
    EXPECT_TRUE(cut->error);
    server->clearFaults();
    const fs::path older = shelf / "baixando" / HLVFinder::partialName(item, oldTag);
    ASSERT_TRUE(fs::exists(older));

    seed("nota.txt", 200000);  // another upload: a new etag
    // Lets the unforced refresh through, which brings in the new etag.
    clock.advance(5s);
    finder->st->refresh();
    EXPECT_EQ(id("nota.txt"), item) << "a content change keeps the identifier";
    server->clearRequests();
    auto fresh = host->fetch(item);
    ASSERT_FALSE(fresh->error);
    EXPECT_TRUE(holds(*fresh->contents, generated("nota.txt", 200000)));
    auto gets = downloads();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_FALSE(gets[0].hasHeader("Range")) << "from zero, in a file of its own";
    EXPECT_TRUE(fs::exists(older)) << "the old version's partial is the purge's";

    // Gone from the server: the address request answers 404, the table is refreshed at once
    // (within the 4 s) and the item is no more.
    removeOnServer("nota.txt");
    // The clock has not moved since the refresh above, so one more listing means that the 404
    // forced it past the throttle.
    const int before = listings();
    auto gone = host->fetch(item);
    EXPECT_EQ(gone->error, ProviderError::fileProvider(ProviderError::noSuchItem));
    EXPECT_EQ(listings(), before + 1);
    EXPECT_EQ(finder->st->item(item), nullptr);

    // Folders and the root are no contents: NoSuchItem after a forced refresh too.
    folderOnServer("pasta");
    finder->st->refresh(true);
    for (const std::string& container : {id("pasta"), platform::rootContainerItemIdentifier}) {
        const int listed = listings();
        EXPECT_EQ(host->fetch(container)->error, ProviderError::fileProvider(ProviderError::noSuchItem));
        EXPECT_EQ(listings(), listed + 1);
    }
}

TEST_F(FinderHostOnBus, TwoFetchesOfOneVersionRunOneAfterTheOther) {
    const int64_t size = 3 << 20;
    seed("dupla.bin", size);
    finder->st->refresh(true);
    const std::string item = id("dupla.bin");
    // Slow enough that the second request comes while the first still writes the partial file.
    fault({{"method", "GET"}, {"path", "/storage/"}, {"slow_ms", 5}, {"times", 2}});
    auto first = host->startFetch(item);
    // Gives the first fetch time to open the partial file, so that the second one really meets it
    // there.
    std::this_thread::sleep_for(100ms);
    auto second = host->startFetch(item);
    ASSERT_TRUE(first->finals.wait());
    ASSERT_TRUE(second->finals.wait());
    ASSERT_FALSE(first->error);
    ASSERT_FALSE(second->error);
    EXPECT_NE(*first->contents, *second->contents) << "each gets a file of its own";
    EXPECT_TRUE(holds(*first->contents, generated("dupla.bin", size)));
    EXPECT_TRUE(holds(*second->contents, generated("dupla.bin", size))) << "never two writers in one partial";
}

TEST_F(FinderHostOnBus, AWholePartialOrAnEmptyFileIsDeliveredWithoutDownloading) {
    seed("vazio.txt", 0);
    seed("pronto.bin", 5000);
    finder->st->refresh(true);
    const std::string ready = id("pronto.bin");
    const auto tag = std::dynamic_pointer_cast<const Item>(finder->st->item(ready))->row()->etag;
    fs::create_directories(shelf / "baixando");
    // A complete partial under the exact name the fetch will look for, as if a download had ended
    // just before its file was handed over.
    platform::atomicWrite(shelf / "baixando" / HLVFinder::partialName(ready, tag), generated("pronto.bin", 5000));
    server->clearRequests();
    for (const std::string& item : {id("vazio.txt"), ready}) {
        auto fetched = host->fetch(item);
        ASSERT_FALSE(fetched->error);
        EXPECT_EQ(platform::readFile(*fetched->contents)->size(), item == ready ? 5000u : 0u);
    }
    EXPECT_TRUE(downloads().empty());
    int addresses = 0;
    for (const auto& request : server->requests())
        if (request.method == "POST" && request.body.find("\"download\"") != std::string::npos) ++addresses;
    EXPECT_EQ(addresses, 2) << "the address is still asked for once each";
}

TEST(FinderPartial, ThePartialNameKeepsOnlyTheEtagsLettersAndDigits) {
    // The quotes and the inner hyphen are dropped: "5d41-2" becomes 5d412. The hyphen that remains
    // is the one between identifier and etag.
    EXPECT_EQ(HLVFinder::partialName("ID", "\"5d41-2\""), "ID-5d412.part");
    // Letters beyond ASCII stay, and ½ counts as a digit. The spaces and the exclamation mark go.
    EXPECT_EQ(HLVFinder::partialName("ID", "ção é 12 ½!"), "ID-çãoé12½.part");
    EXPECT_EQ(HLVFinder::partialName("ID", ""), "ID-.part");
}

TEST(FinderPurge, EntriesOfBaixandoOlderThanSevenDaysAndEmptyPartialsGoAtStart) {
    testsupport::TempFolder shelf{"hlv-purge"};
    // Starts at the real present, because the files made below get real times and must count as
    // new.
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    const fs::path folder = shelf / "baixando";
    fs::create_directories(folder / "pasta-velha" / "dentro");
    const auto now = clock.now();
    // Creates the file if it is missing and sets its time back by the given number of seconds,
    // measured from the test's clock. An existing folder just gets the new time.
    auto age = [&](const fs::path& path, std::chrono::seconds old) {
        if (!fs::exists(path)) std::ofstream(path) << "x";
        auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now - old).time_since_epoch()).count();
        // Splits the nanoseconds since the epoch into whole seconds and the rest, once for the
        // access time and once for the modification time.
        struct timespec times[2] = {{when / 1000000000, when % 1000000000}, {when / 1000000000, when % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Seven days are 7 × 86,400 = 604,800 s. An entry of exactly that age stays, and one second
    // more makes it go.
    age(folder / "exato", 604800s);
    age(folder / "velho", 604801s);
    age(folder / ".oculto-velho", 700000s);
    // The folder's time is set after its content was made, since creating an entry inside would
    // renew it.
    age(folder / "pasta-velha", 604801s);
    age(folder / "novo", 10s);
    // Partial downloads of today: one that holds bytes to resume, and the empty one a stop before
    // the first byte (or an empty file's delivery) leaves.
    std::ofstream(folder / "ID1-abc.part") << "metade";
    std::ofstream(folder / "ID2-.part");
    { HLVFinder finder({"c0000000000000000", "Nuvem"}, shelf.path()); }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"exato", "novo", "ID1-abc.part"}));
    // No fixture does it here: the global pointer must be cleared before the local clock goes out
    // of scope.
    platform::setClock(nullptr);

    testsupport::TempFolder bare{"hlv-purge-none"};
    EXPECT_NO_THROW(HLVFinder({"c0000000000000000", "Nuvem"}, bare.path())) << "no baixando yet";
}

}  // namespace
