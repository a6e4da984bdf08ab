// The drive's write requests (create, modify, delete, custom actions) driven through the
// protocol against the stand-in server over real HTTP; the bus lock because of the hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <thread>

#include "finder/hlv_finder.h"
#include "finder/item.h"
#include "platform/fs/fs.h"
#include "platform/signal/signal.h"
#include "platform/task/task.h"
#include "tests/finder/drive_fixture.h"
#include "tests/finder/test_host.h"
#include "tests/server/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::ItemRef;
using platform::ItemTemplate;
using platform::ProviderError;

namespace {

const platform::FileProviderDomain domain{"c00000000000000f2", "Nuvem"};

// Joins a server, an extension working in its own shelf folder and a host. A typical test seeds
// files on the server, refreshes the finder's table so that id() knows them, sends a request
// through the host and then checks three sides: the request log (calls), what the server stores
// (held) and what the table says (finder->st).
class FinderWritesOnBus : public finderhost::DriveServerTest {
protected:
    void SetUp() override {
        DriveServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it is
        // checked here before `server` is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Written before the finder is built on the same folder, so the server's address is there
        // from its first look.
        platform::atomicWrite(shelf / "conta.json", json{{"server", server->base()}}.dump(), 0600);
        finder = std::make_unique<HLVFinder>(domain, shelf.path());
        host = std::make_unique<finderhost::Host>(*finder);
    }
    void TearDown() override {
        // The host refers to the finder, so it goes first, and its destructor checks the answer
        // counts. Destroying the finder then waits for running requests, while the server of the
        // base class is still up.
        host.reset();
        finder.reset();
        // Tests that install a FakeClock do not remove it themselves; this keeps it from reaching
        // the next test.
        platform::setClock(nullptr);
        DriveServerTest::TearDown();
    }

    // The POSTs to "files" since the last forget, as JSON, in order.
    std::vector<json> calls() const {
        // Listings and other paths are left out, so an empty result means no write was sent, not
        // that the server was left alone. A body that is not JSON throws and fails the test.
        std::vector<json> found;
        for (const auto& request : server->requests())
            if (request.method == "POST" && request.path == "/api/files") found.push_back(json::parse(request.body));
        return found;
    }
    std::vector<std::string> actionNames() const {
        std::vector<std::string> names;
        // A call without an action shows up as an empty string rather than being dropped, so the
        // length still equals the number of calls.
        for (const auto& call : calls()) names.push_back(call.value("action", ""));
        return names;
    }
    int listings() const {
        int count = 0;
        for (const auto& request : server->requests())
            if (request.method == "GET" && request.target.find("all=sync") != std::string::npos) ++count;
        return count;
    }
    int listingsAfterBatch() const {
        // -1 stands for "no batch seen yet", and each batch sets the count back to 0. The log
        // listing, batch, listing gives 1; two batches followed by one listing also give 1; a log
        // without a batch gives -1.
        int count = -1;
        for (const auto& request : server->requests()) {
            // Looks for the quoted word in the raw body instead of parsing it, so bodies that are
            // not JSON do no harm here.
            if (request.method == "POST" && request.body.find("\"batch\"") != std::string::npos) count = 0;
            if (count >= 0 && request.method == "GET" && request.target.find("all=sync") != std::string::npos) ++count;
        }
        return count;
    }
    // Called between the steps of a test, so that calls() shows the next request alone and leaves
    // out the preparation.
    void forget() { server->clearRequests(); }
    std::string id(const std::string& path) const {
        // Looks in the finder's table, not on the server. A path seeded but not yet refreshed
        // gives an empty string, and so does one already moved or deleted, which is why tests take
        // identifiers before they change anything.
        auto item = finder->st->row(path);
        return item ? item->itemIdentifier() : "";
    }
    // The file stands for what the desktop hands over. It lies outside the shelf, and a second
    // call with the same name replaces it.
    fs::path local(const std::string& name, const std::string& bytes) {
        fs::path file = files / name;
        platform::atomicWrite(file, bytes);
        return file;
    }
    std::optional<devserver::files::Held> held(const std::string& path) {
        // The server handles requests on other threads, so its store is read under its mutex. This
        // goes past HTTP and leaves nothing in the request log.
        std::lock_guard lock(server->mutex());
        return devserver::files::held(*server, email, path);
    }
    void drive(const json& chosen) {
        std::lock_guard lock(server->mutex());
        devserver::files::driveSwitches(*server, email, chosen);
    }
    ItemRef file(const std::string& name,
                 const platform::ItemIdentifier& parent = platform::rootContainerItemIdentifier,
                 const std::string& type = "application/pdf") {
        // The empty identifier marks an item the drive does not know yet, as in a create.
        return std::make_shared<ItemTemplate>("", parent, name, type);
    }
    ItemRef renamed(const std::string& path, const platform::ItemIdentifier& parent, const std::string& name) {
        // Carries the identifier of the item now at `path` together with the parent and name it
        // should get. The path must be in the table, and the type stays empty because a move does
        // not change it.
        return std::make_shared<ItemTemplate>(id(path), parent, name, "");
    }

    // The folders are declared before the finder and the host, so on destruction they go after
    // both.
    testsupport::TempFolder shelf{"hlv-shelf"};
    testsupport::TempFolder files{"hlv-local"};
    std::unique_ptr<HLVFinder> finder;
    std::unique_ptr<finderhost::Host> host;
};

// ---- Creating

TEST_F(FinderWritesOnBus, JunkIsRefusedAsExcludedFromSyncWithoutAServerCall) {
    auto bytes = local("x", "abc");
    // The first two are files with telling names and the third is a folder. The link has an
    // ordinary name, so its type must be what gets it refused.
    for (const auto& junk : {file(".x.swp"), file("~$acordo.docx"),
                             file(".git", platform::rootContainerItemIdentifier, platform::folderContentType),
                             file("atalho", platform::rootContainerItemIdentifier, platform::symlinkContentType)}) {
        auto made = host->create(junk, bytes);
        EXPECT_EQ(made->error, HLVFinder::skip()) << junk->filename();
        // The number is pinned as well, since comparing with skip() alone would still pass if both
        // sides changed together.
        EXPECT_EQ(made->error->code, -2010);
    }
    // Checks the whole log rather than calls(): not even a listing may go out for junk.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(FinderWritesOnBus, AFreePathGoesUpInOneBatchWithoutEtagThenOneListing) {
    struct Case {
        const char* name;
        int64_t size;
        std::vector<std::string> actions;
    };
    {
        std::lock_guard lock(server->mutex());
        auto switches = devserver::files::Switches{};
        // With parts of 1048576 bytes, the second case of 2097157 bytes makes two full parts and
        // one of 5. Its expected log still has a single "parts" call between batch and finish,
        // while the 1000 bytes of the first case are done with the batch alone.
        switches.part = 1 << 20;
        devserver::files::setSwitches(*server, email, switches);
    }
    for (const auto& test :
         {Case{"small.pdf", 1000, {"batch"}}, Case{"parts.pdf", (1 << 20) * 2 + 5, {"batch", "parts", "finish"}}}) {
        forget();
        const std::string bytes = finderhost::generated(test.name, test.size);
        auto made = host->create(file(test.name), local(test.name, bytes));
        ASSERT_FALSE(made->error) << made->error->what();
        EXPECT_EQ(actionNames(), test.actions) << test.name;
        auto batch = calls().front()["files"];
        // The whole array is compared, so any extra key in the entry, such as an etag, fails the
        // test.
        EXPECT_EQ(batch, json::array({{{"path", test.name}, {"size", test.size}}})) << "no etag for a new file";
        EXPECT_EQ(listingsAfterBatch(), 1) << "one listing for the upload";
        auto there = held(test.name);
        ASSERT_TRUE(there);
        EXPECT_TRUE(finderhost::holds(there->content, bytes));
        EXPECT_EQ(made->item->cloudPath(), test.name);
        EXPECT_EQ(made->item->documentSize(), test.size);
        // The item's content version is the server's etag, which the finder learns from the
        // listing after the upload; this ties that one listing to a use.
        EXPECT_EQ(made->item->itemVersion().content, there->etag);
        EXPECT_FALSE(made->fetch);
    }
}

TEST_F(FinderWritesOnBus, ATakenPathOrAConflictGrowsTheNameBy2) {
    seed("Relatórios/mapa.pdf", 3);
    seed("Relatórios/mapa 2.pdf", 3);
    // Puts the seeded files into the table. Without it id("Relatórios") would be empty and neither
    // taken name would be known.
    finder->st->refresh();
    auto made = host->create(file("mapa.pdf", id("Relatórios")), local("m", "novo"));
    ASSERT_FALSE(made->error);
    // The suffix is added to the name last tried, it does not count up: "mapa" is taken, "mapa 2"
    // is taken, so the result is "mapa 2 2" and not "mapa 3".
    EXPECT_EQ(made->item->cloudPath(), "Relatórios/mapa 2 2.pdf");
    EXPECT_TRUE(held("Relatórios/mapa 2 2.pdf"));

    // "conflict" for a free name: the next free one, and no error.
    drive({{"conflictNext", 1}});
    // The table shows "Notas" as free, so the conflict comes from the server's answer to the first
    // batch. A second batch then goes out as "Notas 2", with the suffix at the end because the
    // name has no extension.
    made = host->create(file("Notas", id("Relatórios")), local("n", "notas"));
    ASSERT_FALSE(made->error);
    EXPECT_EQ(made->item->cloudPath(), "Relatórios/Notas 2");
    EXPECT_FALSE(held("Relatórios/Notas"));
}

TEST_F(FinderWritesOnBus, FullFailsWithInsufficientQuotaAndUploadsNothing) {
    {
        std::lock_guard lock(server->mutex());
        auto switches = devserver::files::Switches{};
        // Ten bytes of room for a file of a hundred, so the upload cannot fit.
        switches.quota = 10;
        devserver::files::setSwitches(*server, email, switches);
    }
    auto made = host->create(file("grande.pdf"), local("g", std::string(100, 'x')));
    ASSERT_TRUE(made->error);
    EXPECT_EQ(*made->error,
              ProviderError(ProviderError::fileProviderDomain, ProviderError::insufficientQuota, "Espaço cheio."));
    EXPECT_FALSE(held("grande.pdf"));
}

TEST_F(FinderWritesOnBus, NamesBecomeComposedAndParentsMustBeKnown) {
    // The folder's name is stored decomposed, as e followed by U+0301, but is looked up below in
    // composed form. That lookup finds it only because names from a listing are composed on their
    // way into the table.
    folderOnServer("Cafe\u0301");
    finder->st->refresh();
    auto made = host->create(file("rele\u0301s.txt", id("Café")), local("r", "r"));
    ASSERT_FALSE(made->error);
    EXPECT_EQ(made->item->cloudPath(), "Café/relés.txt");
    // Checks the path as sent, since a decomposed name on the wire would make a second file that
    // looks the same.
    EXPECT_EQ(calls().front()["files"][0]["path"], "Café/relés.txt");

    forget();
    // A parent missing from the table leaves no path to build, so the request must fail before any
    // upload.
    made = host->create(file("x.txt", "no-such-parent"), local("x", "x"));
    ASSERT_TRUE(made->error);
    EXPECT_EQ(*made->error, ProviderError::fileProvider(ProviderError::noSuchItem));
    EXPECT_TRUE(calls().empty()) << "nothing uploaded";
}

TEST_F(FinderWritesOnBus, FoldersAreMadeOnceAndAnExistingOneIsHandedBack) {
    auto folder = file("Fotos", platform::rootContainerItemIdentifier, platform::folderContentType);
    // No contents are given, and the expected log is a single "folder" call without a batch.
    auto made = host->create(folder, std::nullopt);
    ASSERT_FALSE(made->error);
    EXPECT_EQ(calls(), (std::vector<json>{{{"action", "folder"}, {"path", "Fotos"}}}));
    EXPECT_TRUE(made->item->isFolder());
    forget();
    // The same template again, still without an identifier, so the match is made by path. The
    // existing folder comes back with its old identifier and nothing is sent.
    auto again = host->create(folder, std::nullopt);
    ASSERT_FALSE(again->error);
    EXPECT_EQ(again->item->itemIdentifier(), made->item->itemIdentifier());
    EXPECT_FALSE(again->fetch);
    EXPECT_TRUE(calls().empty());

    // A file that may already exist is handed back for fetching.
    seed("Fotos/a.jpg", 5);
    finder->st->refresh(true);
    forget();
    // The local file has 1 byte and the server's has 5. With createMayAlreadyExist the item at
    // that path is returned, with `fetch` set so that the server's contents are brought down.
    // Without the option a taken path would lead to a new name, as "mapa 2 2.pdf" shows.
    auto existing = host->create(file("a.jpg", id("Fotos")), local("a", "a"), platform::createMayAlreadyExist);
    ASSERT_FALSE(existing->error);
    EXPECT_EQ(existing->item->itemIdentifier(), id("Fotos/a.jpg"));
    EXPECT_TRUE(existing->fetch);
    EXPECT_TRUE(calls().empty());
}

// ---- Modifying

TEST_F(FinderWritesOnBus, ARenameIsOneMoveAndAFolderMoveRepeatsWithGoWhileLeft) {
    seed("a.txt", 3);
    seed("Pasta/x.txt", 3);
    seed("Pasta/sub/y.txt", 3);
    finder->st->refresh();
    // Taken before the move, because afterwards id("a.txt") finds nothing; the item must keep this
    // identifier under its new name.
    const std::string fileId = id("a.txt");
    auto made = host->modify(renamed("a.txt", platform::rootContainerItemIdentifier, "b.txt"), {},
                             platform::fieldFilename, std::nullopt);
    ASSERT_FALSE(made->error);
    EXPECT_EQ(calls(),
              (std::vector<json>{{{"action", "move"}, {"path", "a.txt"}, {"to", "b.txt"}, {"folder", false}}}));
    EXPECT_EQ(made->item->itemIdentifier(), fileId);
    EXPECT_EQ(made->item->cloudPath(), "b.txt");

    forget();
    folderOnServer("Destino");
    finder->st->refresh(true);
    // Records the pauses asked for, which are checked at the end of the test.
    platform::FakeClock clock;
    platform::setClock(&clock);
    // Three answers make three calls: 3 and 1 are above zero and lead to a repeat, 0 ends the
    // move. The pauses fall between the calls, so there are two.
    drive({{"moveAnswers", json::array({{{"left", 3}}, {{"left", 1}}, {{"left", 0}}})}});
    const std::string below = id("Pasta/sub/y.txt");
    made =
        host->modify(renamed("Pasta", id("Destino"), "Pasta"), {}, platform::fieldParentItemIdentifier, std::nullopt);
    ASSERT_FALSE(made->error);
    // "to" is the complete new path with the name, although the request changes the parent alone.
    const json first{{"action", "move"}, {"path", "Pasta"}, {"to", "Destino/Pasta"}, {"folder", true}};
    json repeated = first;
    repeated["go"] = true;
    EXPECT_EQ(calls(), (std::vector<json>{first, repeated, repeated}));
    EXPECT_EQ(id("Destino/Pasta/sub/y.txt"), below) << "everything below keeps its identifier";
    EXPECT_TRUE(held("Destino/Pasta/sub/y.txt"));
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5, 1})) << "a pause before each repeated call";
}

// A server that always has work "left" gets ten calls, further and further apart, and then the
// request fails as one the server does not answer; the table keeps what it had.
TEST_F(FinderWritesOnBus, MovesAndDeletesThatNeverFinishFailAfterTenCalls) {
    seed("Pasta/x.txt", 3);
    seed("Lixo/y.txt", 3);
    folderOnServer("Destino");
    finder->st->refresh();
    platform::FakeClock clock;
    platform::setClock(&clock);
    // Twelve answers are more than the ten calls allowed, so it is the finder's own limit that
    // ends the request and not the end of this list.
    const json always = json::array({{{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}},
                                     {{"left", 1}}});
    // `what` is both the label in messages and the action name expected in each call; `kept` is a
    // path below the folder that must still be in the table after the failure.
    struct Case {
        const char* what;
        const char* answers;
        std::function<std::optional<ProviderError>()> request;
        const char* kept;
    };
    const std::vector<Case> cases{
        {"move", "moveAnswers",
         [&] {
             return host
                 ->modify(renamed("Pasta", id("Destino"), "Pasta"), {}, platform::fieldParentItemIdentifier,
                          std::nullopt)
                 ->error;
         },
         "Pasta/x.txt"},
        {"delete", "deleteAnswers", [&] { return host->remove(id("Lixo"), platform::deleteRecursive); }, "Lixo/y.txt"},
    };
    for (const auto& test : cases) {
        forget();
        // Both cases share one clock; without this the second would also see the nine pauses of
        // the first.
        clock.clearSleeps();
        drive({{test.answers, always}});
        EXPECT_EQ(test.request(), ProviderError::fileProvider(ProviderError::serverUnreachable)) << test.what;
        EXPECT_EQ(actionNames(), std::vector<std::string>(10, test.what));
        // Ten calls have nine pauses between them. Each is twice the one before, from 0.5 up to 8,
        // where it stays: 47.5 seconds in all.
        EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5, 1, 2, 4, 8, 8, 8, 8, 8})) << test.what;
        EXPECT_TRUE(finder->st->row(test.kept)) << test.what << ": the table is left as it was";
        // Two of the twelve answers are still waiting; they are dropped so that nothing is carried
        // over.
        drive({{test.answers, json::array()}});
    }
}

// A server that answers every name with a conflict: a hundred names, then a failure, for a new
// file as for the copy of an edit made in conflict.
TEST_F(FinderWritesOnBus, AConflictForEveryNameFailsAfterAHundredNames) {
    seed("doc.txt", 3);
    finder->st->refresh();
    auto item = finder->st->row("doc.txt");
    struct Case {
        const char* what;
        std::function<std::shared_ptr<finderhost::Made>()> request;
        size_t batches;  // the edit itself, then a hundred names
    };
    // The create counts its own name among the hundred, so it sends 100 batches. The modify first
    // sends the edit under "doc.txt" and then a hundred names for the copy, which makes 101.
    const std::vector<Case> cases{
        {"create", [&] { return host->create(file("mapa.pdf"), local("m", "mapa")); }, 100},
        {"modify",
         [&] { return host->modify(item, item->itemVersion(), platform::fieldContents, local("d", "minha")); }, 101},
    };
    for (const auto& test : cases) {
        forget();
        // More conflicts than either case can use up, so the finder has to stop by itself.
        drive({{"conflictNext", 1000}});
        auto made = test.request();
        EXPECT_EQ(made->error, ProviderError::fileProvider(ProviderError::serverUnreachable)) << test.what;
        auto names = actionNames();
        EXPECT_EQ(static_cast<size_t>(std::count(names.begin(), names.end(), "batch")), test.batches) << test.what;
        // A failed request must not hand back an item the server never stored.
        EXPECT_FALSE(made->item) << test.what;
        drive({{"conflictNext", 0}});
    }
    EXPECT_FALSE(held("mapa.pdf"));
}

// The desktop's completion is called once, after the request's work: one that throws is not
// called again as if the request had failed.
TEST_F(FinderWritesOnBus, ACompletionThatThrowsIsCalledOnce) {
    // The rename and the delete get a file each, so neither can disturb the link and the fetch,
    // which share "c.txt".
    seed("a.txt", 3);
    seed("b.txt", 3);
    seed("c.txt", 3);
    finder->st->refresh();
    struct Count {
        const char* what;
        // Atomic because the test thread reads it while completions may be adding to it on
        // another.
        std::atomic<int> calls{0};
    };
    Count counts[5] = {{"create"}, {"modify"}, {"delete"}, {"action"}, {"fetch"}};
    // The generic parameter pack lets one lambda stand in for the completions of all five
    // requests, whatever their arguments.
    auto throwing = [](Count& count) {
        return [&count](auto&&...) {
            ++count.calls;
            throw std::runtime_error("a completion that throws");
        };
    };
    // The finder is called directly, since the host's own completions never throw and would take
    // the place of these.
    finder->createItem(file("novo.pdf"), platform::fieldContents, local("n", "novo"), 0, throwing(counts[0]));
    finder->modifyItem(renamed("a.txt", platform::rootContainerItemIdentifier, "a2.txt"), {}, platform::fieldFilename,
                       std::nullopt, throwing(counts[1]));
    finder->deleteItem(id("b.txt"), {}, 0, throwing(counts[2]));
    finder->performAction(HLVFinder::linkAction, {id("c.txt")}, throwing(counts[3]));
    finder->fetchContents(id("c.txt"), std::nullopt, throwing(counts[4]));
    for (auto& count : counts) {
        // Waits up to 30 seconds for each first call. A wrong second call could come after it, so
        // the exact count is checked once the finder is gone.
        for (int wait = 0; wait < 300 && count.calls == 0; ++wait) std::this_thread::sleep_for(100ms);
    }
    host.reset();
    finder.reset();  // waits for every request to end
    for (auto& count : counts) EXPECT_EQ(count.calls, 1) << count.what;
}

TEST_F(FinderWritesOnBus, IntoTheTrashIsRefusedAndTheSamePathSendsNothing) {
    seed("a.txt", 3);
    finder->st->refresh();
    // Just the parent changes, to the trash; the error says the feature is not supported, so
    // deleting has to go through deleteItem.
    auto made = host->modify(renamed("a.txt", platform::trashContainerItemIdentifier, "a.txt"), {},
                             platform::fieldParentItemIdentifier, std::nullopt);
    EXPECT_EQ(made->error, ProviderError::cocoa(ProviderError::featureUnsupported));
    // The target equals the present path, so this succeeds with the same item. The empty log below
    // covers both requests.
    made = host->modify(renamed("a.txt", platform::rootContainerItemIdentifier, "a.txt"), {}, platform::fieldFilename,
                        std::nullopt);
    EXPECT_FALSE(made->error);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(finder->st->row("a.txt")->itemIdentifier(), made->item->itemIdentifier());
}

TEST_F(FinderWritesOnBus, NewContentsGoUpBasedOnTheEditedEtag) {
    seed("doc.txt", 3);
    finder->st->refresh();
    // The etag before the edit is kept, because the upload replaces it and the call must carry the
    // old one.
    const auto before = held("doc.txt");
    auto item = finder->st->row("doc.txt");
    auto made = host->modify(item, item->itemVersion(), platform::fieldContents, local("d", "novo texto"));
    ASSERT_FALSE(made->error);
    // "novo texto" is 10 bytes long. The etag is the item's base version, which lets the server
    // tell an edit of its current contents from one of older contents.
    EXPECT_EQ(calls().front()["files"][0], (json{{"path", "doc.txt"}, {"size", 10}, {"etag", before->etag}}));
    EXPECT_TRUE(finderhost::holds(held("doc.txt")->content, "novo texto"));
    EXPECT_EQ(made->item->itemIdentifier(), item->itemIdentifier());
    EXPECT_EQ(made->item->itemVersion().content, held("doc.txt")->etag);
    // The desktop already holds the bytes it just sent, so there is nothing to fetch.
    EXPECT_FALSE(made->fetch);
}

TEST_F(FinderWritesOnBus, AConflictKeepsThisVersionAsADatedCopyAndFetchesTheServers) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The copy's name is made from local time, hence the fixed clock and the UTC zone set above:
    // this instant becomes "05-03 14.07", day before month.
    platform::FakeClock clock(std::chrono::system_clock::from_time_t(1772719620));  // 5 March 2026, 14:07 UTC
    platform::setClock(&clock);
    platform::atomicWrite(shelf / "dominios.json",
                          json::array({{{"id", domain.identifier}, {"displayName", domain.displayName}}}).dump(), 0600);
    // Changed from the observer's callback while the test polls it, so it is atomic.
    std::atomic<int> signals{0};
    platform::SignalObserver workingSet("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet",
                                        [&](const std::optional<std::string>& which) {
                                            // Signals that name another domain, or none, are not
                                            // counted.
                                            if (which == domain.identifier) ++signals;
                                        });
    struct Case {
        const char* path;
        int conflicts;  // batch entries answering "conflict": the edit, then copies
        const char* copy;
    };
    // In the first case the edit conflicts once and the copy goes up under the dated name, with
    // the date before ".docx". In the second the dated name is taken as well and the copy's first
    // batch also conflicts, so the copy ends with " 2" after the date.
    for (const auto& test : {Case{"Contratos/acordo.docx", 1, "Contratos/acordo (versão deste Mac 05-03 14.07).docx"},
                             Case{"Contratos/Leiame", 2, "Contratos/Leiame (versão deste Mac 05-03 14.07) 2"}}) {
        seed(test.path, 3);
        if (test.conflicts == 2) seed(std::string(test.path) + " (versão deste Mac 05-03 14.07)", 1);
        finder->st->refresh(true);
        auto item = finder->st->row(test.path);
        // The counter runs on from one case to the next, so each case compares with its own
        // starting value.
        const int before = signals;
        drive({{"conflictNext", test.conflicts}});
        auto made = host->modify(item, item->itemVersion(), platform::fieldContents, local("c", "minha versão"));
        // A conflict is no error to the desktop: the edit is saved as the copy and the original
        // item is returned.
        ASSERT_FALSE(made->error) << made->error->what();
        EXPECT_TRUE(made->fetch) << "the server's version is fetched";
        EXPECT_EQ(made->item->itemIdentifier(), item->itemIdentifier());
        auto copy = held(test.copy);
        ASSERT_TRUE(copy) << test.copy;
        EXPECT_TRUE(finderhost::holds(copy->content, "minha versão"));
        // The server's file must still hold its seeded bytes, which generated() rebuilds from the
        // path and the size.
        EXPECT_TRUE(finderhost::holds(held(test.path)->content, finderhost::generated(test.path, 3)));
        EXPECT_TRUE(finder->st->row(test.copy));
        // The signal may arrive after the request's answer, so up to 5 seconds are allowed for it.
        for (int wait = 0; wait < 50 && signals == before; ++wait) std::this_thread::sleep_for(100ms);
        EXPECT_EQ(signals, before + 1) << "the working set is signalled";
    }
}

TEST_F(FinderWritesOnBus, AFailedListingAfterTheUploadStillSucceedsOnce) {
    // The bytes are stored but the listing that should confirm them fails. Reporting an error here
    // could make the desktop send the file again, and the second upload would land beside the
    // first as "mapa 2.pdf".
    drive({{"failListingAfterUpload", true}});
    auto made = host->create(file("mapa.pdf"), local("m", "mapa"));
    ASSERT_FALSE(made->error) << made->error->what();
    EXPECT_EQ(made->item->cloudPath(), "mapa.pdf");
    EXPECT_EQ(made->item->itemVersion().content, "") << "the etag waits for the next listing";
    drive({{"failListingAfterUpload", false}});
    finder->st->refresh(true);
    EXPECT_EQ(finder->st->row("mapa.pdf")->itemVersion().content, held("mapa.pdf")->etag);
    EXPECT_FALSE(finder->st->row("mapa 2.pdf")) << "no duplicate";
}

// ---- Deleting

TEST_F(FinderWritesOnBus, DeletesRepeatWhileLeftSendingTheIdBackAsItCame) {
    seed("Pasta/a.txt", 3);
    seed("Pasta/b/c.txt", 3);
    finder->st->refresh();
    platform::FakeClock clock;
    platform::setClock(&clock);
    // A negative "left" is done: the answer after it is never asked for.
    drive({{"deleteAnswers", json::array({{{"left", 120}, {"id", 7}}, {{"left", 5}}, {{"left", -1}}, {{"left", 9}}})}});
    // Both identifiers are read while the rows exist, since the checks after the delete look items
    // up by identifier.
    const std::string folder = id("Pasta"), below = id("Pasta/b/c.txt");
    EXPECT_FALSE(host->remove(folder, platform::deleteRecursive));
    const json first{{"action", "delete"}, {"path", "Pasta"}, {"folder", true}};
    // The second call repeats the first plus the id 7 from the first reply. The second reply has
    // no id, so the third call goes back to the plain form: an id is valid for the next call
    // alone.
    json second = first;
    second["id"] = 7;
    auto sent = calls();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], first);
    EXPECT_EQ(sent[1], second);
    // The comparison above would accept 7.0 for 7, because the JSON library compares numbers by
    // value, so the type is checked separately.
    EXPECT_TRUE(sent[1]["id"].is_number_integer()) << "the id keeps its type";
    EXPECT_EQ(sent[2], first) << "no id after a reply without one";
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5, 1}));
    EXPECT_FALSE(finder->st->item(below));
    EXPECT_FALSE(finder->st->item(folder));
    EXPECT_FALSE(held("Pasta/b/c.txt"));
}

TEST_F(FinderWritesOnBus, AGoneItemCountsAsDeletedAndAFullFolderNeedsRecursive) {
    seed("a.txt", 3);
    seed("Pasta/x.txt", 3);
    finder->st->refresh();
    const std::string gone = id("a.txt");
    // Removed on the server alone: the table still has the row, so the delete is sent and meets a
    // 404.
    removeOnServer("a.txt");
    EXPECT_FALSE(host->remove(gone)) << "404 is done";
    EXPECT_FALSE(finder->st->item(gone));
    // An identifier without a row counts as already deleted and gives no error.
    EXPECT_FALSE(host->remove("unknown"));

    forget();
    // Without deleteRecursive the table's rows below the folder are enough to refuse, so no call
    // goes out and the rows stay.
    EXPECT_EQ(host->remove(id("Pasta")), ProviderError::fileProvider(ProviderError::directoryNotEmpty));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(finder->st->row("Pasta/x.txt"));
}

// ---- Custom actions

TEST_F(FinderWritesOnBus, ActionsLeaveOneRequestWithTheFirstItemsCloudPath) {
    seed("Projetos/plano.pdf", 3);
    finder->st->refresh();
    struct Case {
        const char* action;
        std::vector<std::string> ids;
        // Strings in braces make a JSON array, so the first case expects a list with one path and
        // the second a list of the path followed by "pasta".
        json expected;
    };
    for (const auto& test :
         {Case{HLVFinder::linkAction, {id("Projetos/plano.pdf"), id("Projetos")}, json{"Projetos/plano.pdf"}},
          Case{"app.halvora.site", {id("Projetos")}, json{"Projetos", "pasta"}}}) {
        // Clears the requests of the case before, so that exactly one file can be expected each
        // time.
        fs::remove_all(shelf / "pedidos");
        auto error = host->action(test.action, test.ids);
        EXPECT_FALSE(error) << (error ? error->domain + " " + std::to_string(error->code) : "");
        std::vector<fs::path> requests;
        for (const auto& entry : fs::directory_iterator(shelf / "pedidos")) requests.push_back(entry.path());
        ASSERT_EQ(requests.size(), 1u);
        auto request = json::parse(*platform::readFile(requests[0]));
        // `test.action` is a char pointer; making one side a std::string compares the text instead
        // of the addresses.
        EXPECT_EQ(request["do"], test.action == std::string(HLVFinder::linkAction) ? "link" : "site");
        EXPECT_EQ(request["paths"], test.expected);
        EXPECT_EQ(request["online"], true);
    }
    // No item at all and the root alone fail alike: neither gives a path that a request could
    // name.
    EXPECT_EQ(host->action(HLVFinder::linkAction, {}), ProviderError::fileProvider(ProviderError::noSuchItem));
    EXPECT_EQ(host->action(HLVFinder::linkAction, {platform::rootContainerItemIdentifier}),
              ProviderError::fileProvider(ProviderError::noSuchItem));
}

TEST(FinderNames, FreeNamesAndConflictSuffix) {
    testsupport::TempFolder shelf{"hlv-shelf"};
    // Needs no server: the rows are put straight into the table, and free() works from those.
    HLVFinder finder({"c00000000000000f3", "Nuvem"}, shelf.path());
    finder.st->set("Relatórios/mapa.pdf", false, 1, "e", 0);
    finder.st->set("Relatórios/mapa 2.pdf", false, 1, "e", 0);
    finder.st->set("Notas 2", false, 1, "e", 0);
    struct Case {
        const char* path;
        const char* suffix;
        const char* free;
    };
    // The suffix is added before the first look, so even the unused "novo.pdf" becomes "novo
    // 2.pdf". "Notas 2" is taken, hence "Notas 2 2". The dot in the folder "a.b" does not count as
    // an extension, and of "arquivo.tar.gz" just the last part does, which puts the suffix before
    // ".gz".
    for (const auto& test :
         {Case{"Relatórios/mapa.pdf", " 2", "Relatórios/mapa 2 2.pdf"},
          Case{"Relatórios/novo.pdf", " 2", "Relatórios/novo 2.pdf"}, Case{"Notas", " 2", "Notas 2 2"},
          Case{"a.b/Leiame", " x", "a.b/Leiame x"}, Case{"arquivo.tar.gz", " 2", "arquivo.tar 2.gz"}}) {
        EXPECT_EQ(finder.free(test.path, test.suffix), test.free) << test.path;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The result starts with its own space and can be added directly to a name. Hours and minutes
    // are parted by a dot, not a colon.
    EXPECT_EQ(HLVFinder::conflictSuffix(std::chrono::system_clock::from_time_t(1772719620)),
              " (versão deste Mac 05-03 14.07)");
}

}  // namespace
