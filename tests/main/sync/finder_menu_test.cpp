/*
 * Drives a FinderMenu through its entry points (request files announced by a signal, bus Services,
 * run, send, publish) and compares what comes out with exact expectations. FinderMenuTest puts a
 * Recorder in place of the application and a hook in place of the browser, so notices, links, sync
 * passes, redraws and opened addresses end up in lists and counters. FinderMenuOnBus covers
 * requests and Services, FinderMenuRun single actions, and FinderSend the copying into the cloud
 * folder. Copying and opening pages finish later than the call that starts them, so tests wait on
 * a Recorder counter or the opened list before comparing. Two plain tests at the end check enc and
 * files with no fixture.
 */
#include "main/sync/finder_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/bus/app_bus.h"
#include "platform/signal/signal.h"
#include "platform/workspace/workspace.h"
#include "shared/pedido.h"
#include "tests/main/sync/pass_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;
using passtest::waitUntil;

namespace {

// What FinderMenu asks of the application, as it asked it.
struct Recorder : FinderHost {
    struct Note {
        std::string title, body, kind;
        // Memberwise equality is what lets the tests compare a whole vector of notes, order
        // included, in one EXPECT_EQ.
        bool operator==(const Note&) const = default;
    };
    // No lock guards these fields, unlike opened in the fixture: the tests read them directly from
    // the main thread.
    std::vector<Note> notes;
    std::vector<std::pair<std::string, bool>> links;
    int syncs = 0;
    // Doubles as the end mark of a send: sendAndWait takes a rise in this count as the report that
    // the copying is over.
    int reloads = 0;

    void notify(const std::string& title, const std::string& body, const std::string& kind) override {
        notes.push_back({title, body, kind});
    }
    void copyLink(const std::string& path, bool folder) override { links.emplace_back(path, folder); }
    void syncNow() override { ++syncs; }
    void reloadCloud() override { ++reloads; }
};

// GoogleTest finds this operator through the namespace of Note and uses it to print readable notes
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Recorder::Note& note) {
    return out << "{" << note.title << " | " << note.body << " | " << note.kind << "}";
}

// A file URI as file managers write them: every byte but the unreserved ones and "/" escaped.
std::string uri(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "file://";
    // The bytes must be unsigned: a negative char would be undefined for isalnum, and c >> 4 would
    // index before the start of hex.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            // High half first, then low: a space is 0x20 and gives %20, while "é" is the two bytes
            // C3 A9 and gives %C3%A9.
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    return text;
}

template <class Work>
auto offMain(Work work) -> decltype(work()) {
    // The async launch policy forces a separate thread. With the default policy the work could be
    // deferred until get, and the wait below would never see it ready.
    auto done = std::async(std::launch::async, std::move(work));
    // A zero wait only looks at the state, so this thread stays inside waitUntil instead of
    // blocking on the future. If the time runs out, get still blocks until the work ends, and it
    // rethrows whatever the work threw.
    waitUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 20000);
    return done.get();
}

// Names in a folder, hidden ones included, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep a missing or unreadable folder from throwing. It gives an empty
    // list instead, which signalUntilRead counts as a folder already read.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so without sorting the comparisons with fixed lists would
    // depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// The signed-in account of the pass fixture (its cloud folder, its data home), a FinderMenu in
// front of a recording application, and the browser replaced by a list of the addresses opened.
class FinderMenuTest : public passtest::PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here. TearDown still runs afterwards and copes with a null menu and bus.
        if (IsSkipped() || HasFatalFailure()) return;
        // On a whole second, so that a request written 60 s before now is exactly 60 s old.
        auto whole = std::make_unique<platform::FakeClock>(
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        // The new clock is installed before clock takes it over, because that assignment releases
        // the one held before. Moving the pointer does not move the object, so the address given
        // here stays valid.
        platform::setClock(whole.get());
        clock = std::move(whole);
        container = folder / "share" / "group.app.halvora.cloud";
        platform::setWorkspaceHook([this](const std::string& verb, const std::string& target) {
            std::lock_guard lock(openedMutex);
            // Each entry is the verb, a space and the target, so an opened page reads "url "
            // followed by its address.
            opened.push_back(verb + " " + target);
        });
        recorder = std::make_shared<Recorder>();
        menu = std::make_shared<FinderMenu>();
        menu->app = recorder;
    }
    void TearDown() override {
        // The menu goes before the bus because start was handed a bare pointer to that connection.
        menu.reset();
        bus.reset();
        // Hops still queued for a menu that is gone find nothing to do.
        waitUntil([] { return false; }, 50);
        // The hook captures this fixture, so it must be removed before the fixture is destroyed.
        platform::setWorkspaceHook(nullptr);
        PassTest::TearDown();
    }

    std::vector<std::string> openedNow() {
        // Returns a copy made under the lock, so callers can compare it while the hook may still
        // be adding entries.
        std::lock_guard lock(openedMutex);
        return opened;
    }
    // Runs one `send` to its report.
    void sendAndWait(const std::vector<std::string>& paths) {
        // The count is taken before send, so a report that arrives before the wait begins is still
        // noticed.
        int before = recorder->reloads;
        menu->send(paths);
        // A fatal assertion in a helper returns from the helper alone: the calling test goes on to
        // its next line.
        ASSERT_TRUE(waitUntil([&] { return recorder->reloads > before; }, 60000)) << "no report";
    }
    // Builds the address expected for the newest hand-off the test server has issued. Call it
    // after the page was opened, since the ticket is read from the server's state at that moment.
    // With no hand-off the ticket is "?", so the comparison fails with a readable message.
    std::string handoffAddress(const std::string& fragment) {
        std::lock_guard lock(server->mutex());
        const json& handoffs = server->groupState("auth")["handoffs"];
        std::string ticket = handoffs.empty() ? "?" : handoffs.back().get<std::string>();
        // The fragment is escaped as one query value: "pastas/Docs" becomes "&ir=pastas%2FDocs".
        // An empty fragment leaves the parameter out.
        return server->base() + "/area/entrar?t=" + ticket +
               (fragment.empty() ? "" : "&ir=" + FinderMenu::enc(fragment));
    }
    void signOutAll() {
        for (const auto& account : Account::shared().saved()) Account::shared().logout(account.email);
    }
    void signInAgain() {
        Account::shared().login(email, "senha", "");
        Account::shared().use(email);
        // Points the account at the fixture's cloud folder again, which is the root menu.json is
        // expected to name after signing in.
        setCloudRoot(email, cloud.string());
    }
    // An absent file gives nullopt. Malformed text gives a discarded json value, since the last
    // argument of parse turns exceptions off.
    std::optional<json> menuFile() {
        auto data = platform::readFile(container / "menu.json");
        if (!data) return std::nullopt;
        return json::parse(*data, nullptr, false);
    }

    fs::path container;
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<FinderMenu> menu;
    // Null unless a test connects it. A test that uses callService must connect first, because the
    // call is addressed to this connection's unique name.
    std::unique_ptr<platform::AppBus> bus;
    std::mutex openedMutex;
    std::vector<std::string> opened;
};

// ---- Requests over the bus

class FinderMenuOnBus : public FinderMenuTest {
protected:
    fs::path pedidos() const { return container / "pedidos"; }
    void request(const std::string& name, const std::string& content) {
        // Needed on each call because start removes the whole folder, so a request written
        // afterwards has to create it again.
        fs::create_directories(pedidos());
        // The temporary stream is closed at the end of this statement, so the content is complete
        // before a test goes on to signal.
        std::ofstream(pedidos() / name, std::ios::binary) << content;
    }
    // A young "link" request from the online drive whose cloud path names the case.
    static json linkRequest(const std::string& tag, std::optional<double> t) {
        json record = {{"do", "link"}, {"paths", {"caso/" + tag}}, {"online", true}};
        // Without a value the key is left out altogether rather than written as null, which is the
        // case of a request that has no time.
        if (t) record["t"] = *t;
        return record;
    }
    // Reads the fixture's whole-second clock, so now - 60 is exact in a double and the one-minute
    // limit can be tested at its edge.
    double nowSeconds() const { return std::chrono::duration<double>(clock->now().time_since_epoch()).count(); }
    // Signals until the menu has read the folder (no ".json" left), as the extensions signal after
    // each request; the observer may still be setting up its match at the first one.
    bool signalUntilRead() {
        return waitUntil(
            [&] {
                auto names = namesIn(pedidos());
                // The extension is compared with case, so a name ending in ".JSON" does not keep
                // the loop waiting. The type of the entry is not looked at: a fifo, link or folder
                // ending in ".json" holds it up just like a file.
                if (std::none_of(names.begin(), names.end(),
                                 [](const std::string& name) { return fs::path(name).extension() == ".json"; })) {
                    return true;
                }
                // Sent again on each round, with 50 ms between rounds, because a signal posted
                // before the observer is ready would be lost.
                platform::postSignal(Pedido::sinal);
                waitUntil([] { return false; }, 50);
                return false;
            },
            20000);
    }
    std::vector<std::string> linkedCases() const {
        std::vector<std::string> cases;
        // The last path component is the tag given to linkRequest: ".../caso/59.9s" yields
        // "59.9s". The list is sorted so that the order in which requests are read does not
        // matter.
        for (const auto& [path, folder] : recorder->links) cases.push_back(fs::path(path).filename().string());
        std::sort(cases.begin(), cases.end());
        return cases;
    }
    // Calls a Service of the menu on the test's bus connection, from another thread as any
    // program would; the handler runs on the main thread after the answer.
    bool callService(const std::string& member, const std::vector<std::string>& uris) {
        // The call waits for its answer while the main thread stays free in offMain. A true result
        // means the call was answered, not that its handler has finished.
        return offMain([&] {
            return platform::callMethod(bus->uniqueName(), FinderMenu::servicesPath, FinderMenu::servicesInterface,
                                        member, uris);
        });
    }
};

TEST_F(FinderMenuOnBus, ARequestRunsWhileYoungerThanAMinuteAndEveryJsonFileGoes) {
    menu->start(nullptr);
    const double now = nowSeconds();
    struct Case {
        const char* name;
        std::string content;
    };
    const fs::path outside = folder / "fora.json";
    // A valid, young request, so following the link to it would show up as "seguido" among the
    // linked cases.
    std::ofstream(outside) << linkRequest("seguido", now).dump();
    // From this table just two requests may run: an age of 59.9 s is under the minute, and a time
    // one hour ahead gives a negative age. An age of exactly 60 s is already too old, and a time
    // that is missing or is text disqualifies the request.
    const Case cases[] = {
        {"a.json", linkRequest("59.9s", now - 59.9).dump()},
        {"b.json", linkRequest("60s", now - 60).dump()},
        {"c.json", linkRequest("futuro", now + 3600).dump()},
        {"d.json", linkRequest("sem-t", std::nullopt).dump()},
        {"e.json",
         [&] {
             // Everything but the type of "t" is valid here, so a refusal can come only from that
             // field.
             json record = linkRequest("t-texto", now);
             record["t"] = "agora";
             return record.dump();
         }()},
        {"f.json", "{não é json"},
        {"g.json", R"({"do": "link"})"},
        {"h.json", json{{"do", "link"}, {"paths", {"caso/numero", 3}}, {"t", now}, {"online", true}}.dump()},
        {"i.json", json::array({"link"}).dump()},
        // A request padded past 64 KiB is no request of ours, however well formed.
        {"grande.json", linkRequest("grande", now).dump() + std::string(70 * 1024, ' ')},
        // "online" missing is false: the local path is outside the cloud folder, so nothing runs.
        {"j.json", json{{"do", "link"}, {"paths", {"caso/local"}}, {"t", now}}.dump()},
        {"notas.txt", linkRequest("txt", now).dump()},
        {"MAIUSCULO.JSON", linkRequest("maiusculo", now).dump()},
    };
    for (const auto& c : cases) request(c.name, c.content);
    // Any process of the user can drop these: a fifo must not block the read, a link must not be
    // followed, a folder is not a request.
    ASSERT_EQ(::mkfifo((pedidos() / "fila.json").c_str(), 0600), 0);
    fs::create_symlink(outside, pedidos() / "ligacao.json");
    fs::create_directories(pedidos() / "pasta.json");
    // And the extensions' own writer.
    Pedido::send("link", {"caso/pedido"}, true, container);

    // Succeeds only once the fifo, the link and the folder have been removed as well, since their
    // names end in ".json" too.
    ASSERT_TRUE(signalUntilRead());
    waitUntil([] { return false; }, 200);  // a late second read would run nothing more

    EXPECT_EQ(linkedCases(), (std::vector<std::string>{"59.9s", "futuro", "pedido"}));
    for (const auto& [path, folder] : recorder->links) {
        EXPECT_TRUE(path.rfind(cloud.string() + "/caso/", 0) == 0) << path;
        // These requests carry a single path with no "pasta" after it, so none may be reported as
        // a folder.
        EXPECT_FALSE(folder) << path;
    }
    EXPECT_EQ(namesIn(pedidos()), (std::vector<std::string>{"MAIUSCULO.JSON", "notas.txt"})) << "other names stay";
    EXPECT_EQ(platform::readFile(outside), linkRequest("seguido", now).dump()) << "the link's target is untouched";
}

TEST_F(FinderMenuOnBus, RequestsLeftFromBeforeTheStartAreDroppedUnread) {
    Pedido::send("link", {"caso/antigo"}, true, container);
    // A name that is not a request shows that start removes the folder itself and not merely the
    // ".json" files in it.
    request("outro.txt", "x");
    menu->start(nullptr);
    EXPECT_FALSE(fs::exists(pedidos())) << "the whole folder goes";
    // The folder is created anew after start removed it, so this also shows that requests are
    // still read from the new one.
    request("depois.json", linkRequest("depois", nowSeconds()).dump());
    ASSERT_TRUE(signalUntilRead());
    EXPECT_EQ(linkedCases(), std::vector<std::string>{"depois"});
}

TEST_F(FinderMenuOnBus, TheServicesRunOnFileUrisAndSayWhyWhenTheyDoNotApply) {
    bus = platform::AppBus::connect();
    ASSERT_TRUE(bus);
    menu->start(bus.get());
    write(cloud / "Docs" / "a.txt", "a");
    write(cloud / "Docs" / "a b.txt", "a b");
    const fs::path outside = write(folder / "Fora" / "x.txt", "x");
    const Recorder::Note notInCloud{"Este arquivo não está na nuvem", "Use “Enviar para o HALVORA Cloud” primeiro.",
                                    "nTransfer"};
    // Fields left out of a case mean that no note, no link and no copy is expected.
    struct Case {
        const char* what;
        const char* member;
        std::vector<std::string> uris;
        std::vector<Recorder::Note> notes = {};
        std::vector<std::pair<std::string, bool>> links = {};
        bool sends = false;
    };
    const Case cases[] = {
        {"enviar on a file in the cloud",
         "hlvEnviar",
         {uri(cloud / "Docs" / "a.txt")},
         {{"Já está na nuvem", "a.txt", "nTransfer"}}},
        {"link on a file outside", "hlvLink", {uri(outside)}, {notInCloud}},
        {"site on a file outside", "hlvSite", {uri(outside)}, {notInCloud}},
        {"link on a file inside, its name escaped",
         "hlvLink",
         {uri(cloud / "Docs" / "a b.txt")},
         {},
         {{(cloud / "Docs" / "a b.txt").string(), false}}},
        {"link on a folder inside", "hlvLink", {uri(cloud / "Docs")}, {}, {{(cloud / "Docs").string(), true}}},
        {"enviar on a file outside",
         "hlvEnviar",
         {uri(outside)},
         {{"Enviando para a nuvem", "x.txt", "nTransfer"}},
         {},
         true},
        {"a URI that is not a file", "hlvLink", {"https://exemplo.com/a.txt"}},
        {"one URI of the selection is not a file", "hlvEnviar", {uri(outside), "https://exemplo.com/a.txt"}},
        {"a file of another host", "hlvEnviar", {"file://outra-maquina/tmp/x.txt"}},
        {"no files at all", "hlvSite", {}},
    };
    for (const auto& c : cases) {
        recorder->notes.clear();
        recorder->links.clear();
        // Notes and links are cleared for each case but the reload count keeps growing, so each
        // case compares it with its own starting value.
        int reloads = recorder->reloads;
        ASSERT_TRUE(callService(c.member, c.uris)) << c.what;
        // A marker call runs after the case's own handler: when it shows, the case is done.
        ASSERT_TRUE(callService("hlvLink", {uri(cloud / "marcador")})) << c.what;
        ASSERT_TRUE(waitUntil([&] {
            return !recorder->links.empty() && recorder->links.back().first == (cloud / "marcador").string();
        })) << c.what;
        // The marker's own link is taken off so that what remains belongs to the case.
        recorder->links.pop_back();
        if (c.sends) {
            // Copying goes on after the handler has returned, so the marker alone does not show
            // that a send is finished.
            ASSERT_TRUE(waitUntil([&] { return recorder->reloads > reloads; })) << c.what;
        }
        EXPECT_EQ(recorder->notes, c.notes) << c.what;
        EXPECT_EQ(recorder->links, c.links) << c.what;
        EXPECT_EQ(recorder->reloads > reloads, c.sends) << c.what;
    }
    EXPECT_EQ(platform::readFile(cloud / "x.txt"), "x");

    // "site" on a file inside opens its folder on the website, signed in through the hand-off.
    ASSERT_TRUE(callService("hlvSite", {uri(cloud / "Docs" / "a.txt")}));
    ASSERT_TRUE(waitUntil([&] { return !openedNow().empty(); }, 20000));
    // The opened list is not cleared in this test, so finding exactly one address also proves that
    // the earlier "hlvSite" calls opened nothing.
    EXPECT_EQ(openedNow(), std::vector<std::string>{"url " + handoffAddress("pastas/Docs")});
}

TEST_F(FinderMenuOnBus, WithoutAContainerNothingIsWrittenObservedOrExported) {
    // What stands where the container belongs is a file: there is no container to be had.
    menu.reset();
    fs::remove_all(container);
    std::ofstream(container) << "não é uma pasta";
    // A new menu is needed because the container is looked up during construction: shelf is
    // already empty on the next check, before start.
    menu = std::make_shared<FinderMenu>();
    menu->app = recorder;
    ASSERT_FALSE(menu->shelf);
    bus = platform::AppBus::connect();
    ASSERT_TRUE(bus);
    // The app's own interface is on the object, so only the Services can be missing.
    bool reopened = false;
    ASSERT_TRUE(bus->exportMethods(FinderMenu::servicesPath, "app.halvora.App",
                                   {{"Reopen", "", [&](const std::vector<std::string>&) { reopened = true; }}}));
    menu->start(bus.get());
    menu->publish();
    // False because the object does not offer this interface. The call to Reopen on the same path
    // and connection then succeeds, which rules out a broken bus or a missing object as the cause.
    EXPECT_FALSE(callService("hlvEnviar", {uri(folder / "home")}));
    EXPECT_TRUE(offMain([&] {
        return platform::callMethod(bus->uniqueName(), FinderMenu::servicesPath, "app.halvora.App", "Reopen",
                                    std::nullopt);
    }));
    // The handler runs after the caller has its answer, so the flag may still be unset when
    // callMethod returns.
    EXPECT_TRUE(waitUntil([&] { return reopened; }));
    EXPECT_EQ(platform::readFile(container), "não é uma pasta");
    // Nothing may be created beside the blocked container either, so its parent must hold that
    // single name.
    EXPECT_EQ(namesIn(folder / "share"), std::vector<std::string>{"group.app.halvora.cloud"});
    EXPECT_TRUE(recorder->notes.empty());
    EXPECT_EQ(recorder->reloads, 0);
}

// ---- One action at a time

class FinderMenuRun : public FinderMenuTest {};

TEST_F(FinderMenuRun, EachActionReachesTheLinkOrThePageOfItsItem) {
    write(cloud / "Docs" / "a.txt", "a");
    // A real folder is needed for the local cases, where whether the item is a folder is found on
    // disk.
    fs::create_directories(cloud / "Docs" / "Sub");
    const std::string c = cloud.string();
    struct Case {
        const char* what;
        std::string action;
        std::vector<std::string> paths;
        bool online;
        // A link or fragment left at nullopt means the action must not produce one, so the refused
        // cases simply name neither.
        std::optional<std::pair<std::string, bool>> link = std::nullopt;
        std::optional<std::string> fragment = std::nullopt;
    };
    using Link = std::pair<std::string, bool>;
    // Online, an item is a folder only if the second path is exactly "pasta"; locally that word is
    // ignored and the disk decides. A site page is the item's parent with its slashes escaped:
    // "Docs/Sub/a.txt" gives "pastas/Docs%2FSub", and a top-level file gives plain "pastas".
    const Case cases[] = {
        {"link, online folder", "link", {"Docs/Sub", "pasta"}, true, Link{c + "/Docs/Sub", true}},
        {"link, online file", "link", {"Docs/a.txt"}, true, Link{c + "/Docs/a.txt", false}},
        {"link, online, second path not \"pasta\"", "link", {"Docs/Sub", "Pasta"}, true, Link{c + "/Docs/Sub", false}},
        {"link, online, decomposed name composed", "link", {"Cafe\u0301.txt"}, true, Link{c + "/Caf\u00e9.txt", false}},
        {"link, local folder", "link", {c + "/Docs/Sub"}, false, Link{c + "/Docs/Sub", true}},
        {"link, local file", "link", {c + "/Docs/a.txt", "pasta"}, false, Link{c + "/Docs/a.txt", false}},
        {"link, local path gone", "link", {c + "/Docs/sumiu"}, false, Link{c + "/Docs/sumiu", false}},
        {"link, outside the cloud folder", "link", {folder.string() + "/home/a.txt"}, false},
        {"link, the cloud folder itself", "link", {c}, false},
        {"link, a lookalike sibling", "link", {c + " backup/a.txt"}, false},
        {"link, online with ..", "link", {"Docs/../../etc"}, true},
        {"link, local with ..", "link", {c + "/Docs/../../x"}, false},
        {"link, online empty", "link", {""}, true},
        {"link, no paths", "link", {}, true},
        {"site, online, nested file", "site", {"Docs/Sub/a.txt"}, true, std::nullopt, "pastas/Docs%2FSub"},
        {"site, online, top file", "site", {"a.txt"}, true, std::nullopt, "pastas"},
        {"site, online, folder opens its parent", "site", {"Docs/Sub", "pasta"}, true, std::nullopt, "pastas/Docs"},
        {"site, local file", "site", {c + "/Docs/a.txt"}, false, std::nullopt, "pastas/Docs"},
        {"site, accented folder", "site", {"Mãe/Fé/a.txt"}, true, std::nullopt, "pastas/Mãe%2FFé"},
        {"site, outside", "site", {folder.string() + "/home/a.txt"}, false},
        {"site, online with ..", "site", {"../a.txt"}, true},
        {"enviar, online", "enviar", {"Docs/a.txt"}, true},
        {"another action", "abrir", {"Docs/a.txt"}, true},
    };
    for (const auto& k : cases) {
        recorder->links.clear();
        {
            std::lock_guard lock(openedMutex);
            opened.clear();
        }
        menu->run(k.action, k.paths, k.online);
        if (k.link) {
            // There is no wait before this check: run must have reported the link by the time it
            // returns.
            EXPECT_EQ(recorder->links, std::vector<Link>{*k.link}) << k.what;
        } else {
            EXPECT_TRUE(recorder->links.empty()) << k.what;
        }
        if (k.fragment) {
            ASSERT_TRUE(waitUntil([&] { return !openedNow().empty(); }, 20000)) << k.what;
            // The fragment is escaped a second time inside the address, so "pastas/Docs%2FSub" is
            // expected there as "pastas%2FDocs%252FSub".
            EXPECT_EQ(openedNow(), std::vector<std::string>{"url " + handoffAddress(*k.fragment)}) << k.what;
        } else {
            // A page that must not open can only be checked by giving it time to appear, here 30
            // ms per case.
            waitUntil([] { return false; }, 30);
            EXPECT_TRUE(openedNow().empty()) << k.what;
        }
    }
    EXPECT_EQ(recorder->reloads, 0) << "nothing was sent";
}

TEST_F(FinderMenuRun, EnviarFromTheFileManagerCopiesIntoTheCloudFolder) {
    const fs::path item = write(folder / "home" / "nota.txt", "nota");
    menu->run("enviar", {item.string()}, false);
    ASSERT_TRUE(waitUntil([&] { return recorder->reloads == 1; }));
    EXPECT_EQ(platform::readFile(cloud / "nota.txt"), "nota");
    EXPECT_EQ(recorder->notes, (std::vector<Recorder::Note>{{"Enviando para a nuvem", "nota.txt", "nTransfer"}}));
}

TEST_F(FinderMenuRun, SignedOutOrWithoutTheAppNothingRunsAndTheMenuFindsNoRoot) {
    menu->start(nullptr);
    EXPECT_EQ(menuFile(), (json{{"root", cloud.string()}}));
    const fs::path item = write(folder / "home" / "nota.txt", "nota");

    // With no application to report to, even a valid request must do nothing, and "enviar" must
    // not copy the file.
    menu->app.reset();
    menu->run("link", {"Docs/a.txt"}, true);
    menu->run("enviar", {item.string()}, false);

    menu->app = recorder;
    signOutAll();
    menu->publish();
    // Compared as raw text, so the file must still exist when signed out, with an empty root and
    // no extra spaces.
    EXPECT_EQ(platform::readFile(container / "menu.json"), R"({"root":""})");
    menu->run("link", {"Docs/a.txt"}, true);
    menu->run("site", {"Docs/a.txt"}, true);
    menu->run("enviar", {item.string()}, false);
    // Leaves time for a late copy or page to show itself before the checks at the end, which cover
    // both the missing application and the signed-out account.
    waitUntil([] { return false; }, 300);
    signInAgain();
    menu->publish();
    EXPECT_EQ(menuFile(), (json{{"root", cloud.string()}}));

    EXPECT_TRUE(recorder->links.empty());
    EXPECT_TRUE(recorder->notes.empty());
    EXPECT_EQ(recorder->reloads, 0);
    EXPECT_TRUE(openedNow().empty());
    EXPECT_FALSE(fs::exists(cloud / "nota.txt"));
}

// ---- Copying into the cloud folder

class FinderSend : public FinderMenuTest {
protected:
    // The cloud folder's names, with a check that no temporary copy was left behind.
    std::vector<std::string> cloudNames() {
        auto names = namesIn(cloud);
        // A non-fatal check, since fatal ones cannot be used in a function that returns a value.
        // The list still reaches the caller after a failure.
        for (const auto& name : names) EXPECT_NE(name.rfind(".enviando-", 0), 0u) << "left behind: " << name;
        return names;
    }
};

TEST_F(FinderSend, ACopyTakesTheNextFreeNameAndArrivesWhole) {
    // Both "a.txt" and "a 2.txt" are taken, so the arriving "a.txt" has to skip 2 and become "a
    // 3.txt".
    for (const char* taken : {"a.txt", "a 2.txt", "README", "foto.tar.gz", ".config"}) write(cloud / taken, "antigo");
    write(cloud / "Docs" / "antigo.txt", "antigo");
    const fs::path source = folder / "home";
    write(source / "a.txt", "novo a");
    write(source / "README", "leia");
    write(source / "Docs" / "x.txt", "x");
    write(source / "Docs" / "Sub" / "y.txt", "y");
    write(source / "foto.tar.gz", "foto");
    write(source / ".config", "config");
    write(source / "nova.txt", "nova");

    sendAndWait({(source / "a.txt").string(), (source / "README").string(), (source / "Docs").string(),
                 (source / "foto.tar.gz").string(), (source / ".config").string(), (source / "nova.txt").string()});

    // The number goes before the last extension, so "foto.tar.gz" becomes "foto.tar 2.gz". A name
    // with no extension gets it at the end, and ".config" counts as one. A folder is renamed as a
    // whole, "Docs 2", and never merged into the existing one.
    const std::pair<const char*, const char*> arrived[] = {
        {"a 3.txt", "novo a"},     {"README 2", "leia"},          {"Docs 2/x.txt", "x"}, {"Docs 2/Sub/y.txt", "y"},
        {"foto.tar 2.gz", "foto"}, {".config 2", "config"},       {"nova.txt", "nova"},  {"a.txt", "antigo"},
        {"a 2.txt", "antigo"},     {"Docs/antigo.txt", "antigo"},
    };
    for (const auto& [name, content] : arrived) EXPECT_EQ(platform::readFile(cloud / name), content) << name;
    // Sorted by byte: a space comes before a dot, which puts "a 2.txt" and "a 3.txt" ahead of
    // "a.txt".
    EXPECT_EQ(cloudNames(),
              (std::vector<std::string>{".config", ".config 2", "Docs", "Docs 2", "README", "README 2", "a 2.txt",
                                        "a 3.txt", "a.txt", "foto.tar 2.gz", "foto.tar.gz", "nova.txt"}));
    EXPECT_EQ(recorder->notes, (std::vector<Recorder::Note>{
                                   {"Enviando 6 itens para a nuvem", "Aparecem no site em instantes.", "nTransfer"}}));
    // Six items make one batch, with a single sync pass and a single redraw at the end.
    EXPECT_EQ(recorder->syncs, 1);
    EXPECT_EQ(recorder->reloads, 1);
    EXPECT_EQ(platform::readFile(source / "a.txt"), "novo a") << "the source stays";
}

TEST_F(FinderSend, TheCloudFolderWhatIsInItAndWhatHoldsItAreNeverCopied) {
    write(cloud / "dentro.txt", "dentro");
    const fs::path sibling = write(folder / "HALVORA Cloud backup" / "b.txt", "b");
    // Gives the cloud folder a second path whose text does not begin with the cloud folder's, so
    // comparing the text alone would miss it.
    fs::create_symlink(cloud, folder / "atalho");
    write(folder / "relativo.txt", "relativo");
    // The working directory belongs to the whole process, so it is saved here and put back right
    // after the send to leave later tests undisturbed.
    const fs::path previous = fs::current_path();
    fs::current_path(folder);  // a relative path would find a file here

    sendAndWait({
        cloud.string(),                               // the cloud folder itself, named first
        (cloud / "dentro.txt").string(),              // inside it
        (folder / "atalho" / "dentro.txt").string(),  // inside it through a link
        (cloud.string() + "/"),                       // itself, written as a folder
        folder.string(),                              // the folder that holds it (the home folder)
        "/",                                          // and every folder above
        "relativo.txt",                               // not an absolute path
        (folder / "sumiu.txt").string(),              // gone
        sibling.string(),                             // a sibling whose name merely begins alike
    });
    fs::current_path(previous);

    EXPECT_EQ(cloudNames(), (std::vector<std::string>{"b.txt", "dentro.txt"}));
    EXPECT_EQ(platform::readFile(cloud / "b.txt"), "b");
    // One copied, and the body names the first item asked for even though it was skipped.
    EXPECT_EQ(recorder->notes, (std::vector<Recorder::Note>{{"Enviando para a nuvem", "HALVORA Cloud", "nTransfer"}}));

    // Nothing to copy at all still starts a pass and redraws, without a word.
    recorder->notes.clear();
    sendAndWait({(folder / "sumiu.txt").string()});
    EXPECT_TRUE(recorder->notes.empty());
    // Counts both sends of this test: one pass for the first and one for the send that copied
    // nothing.
    EXPECT_EQ(recorder->syncs, 2);
    EXPECT_EQ(recorder->reloads, 2);
}

TEST_F(FinderSend, OneFailureOfThreeIsToldAfterTheOthersArrive) {
    const fs::path source = folder / "home";
    write(source / "um.txt", "um");
    write(source / "dois" / "d.txt", "d");
    // Every process has this file and none can read it from its start: the copy fails midway.
    sendAndWait({(source / "um.txt").string(), "/proc/self/mem", (source / "dois").string()});
    // The first note counts the two items that arrived, not the three asked for, and the failure
    // follows in its own note with the file name and the system's error text.
    EXPECT_EQ(recorder->notes,
              (std::vector<Recorder::Note>{
                  {"Enviando 2 itens para a nuvem", "Aparecem no site em instantes.", "nTransfer"},
                  {"Não consegui copiar para a nuvem", "mem: " + platform::errnoText(EIO), "nTransfer"},
              }));
    // No "mem" may be left in the cloud folder, not even an incomplete one.
    EXPECT_EQ(cloudNames(), (std::vector<std::string>{"dois", "um.txt"}));
    EXPECT_EQ(recorder->syncs, 1);
}

TEST_F(FinderSend, LinksArriveAsLinksAndTimesAsTheyWere) {
    const fs::path source = folder / "home" / "Projeto";
    write(source / "texto.txt", "texto");
    write(folder / "home" / "Grande" / "enorme.bin", "não copiar");
    // A relative target must arrive word for word. Resolved to an absolute path, it would lead
    // back to the source folder instead of the copy's own neighbour.
    fs::create_symlink("texto.txt", source / "irmao");
    fs::create_symlink(folder / "home" / "Grande", source / "grande");
    fs::create_symlink("/não/existe", source / "quebrado");
    fs::create_symlink(folder / "home" / "Grande", folder / "home" / "ligacao");
    stamp(source / "texto.txt", 1'500'000'000);
    // Stamped last, because creating entries in a folder changes its modification time. The copy
    // faces the same order: the folder's time can only be set once its contents are in place.
    stamp(source, 1'400'000'000);

    sendAndWait({source.string(), (folder / "home" / "ligacao").string()});

    const std::pair<const char*, fs::path> links[] = {
        {"Projeto/irmao", "texto.txt"},
        {"Projeto/grande", folder / "home" / "Grande"},
        {"Projeto/quebrado", "/não/existe"},
        {"ligacao", folder / "home" / "Grande"},
    };
    for (const auto& [name, target] : links) {
        // Looks at the link itself and not at its target, so it holds for "quebrado" too, whose
        // target does not exist.
        EXPECT_TRUE(fs::is_symlink(cloud / name)) << name;
        EXPECT_EQ(fs::read_symlink(cloud / name), target) << name;
    }
    struct stat file {
    }, tree{};
    ASSERT_EQ(::stat((cloud / "Projeto" / "texto.txt").c_str(), &file), 0);
    ASSERT_EQ(::stat((cloud / "Projeto").c_str(), &tree), 0);
    EXPECT_EQ(file.st_mtime, 1'500'000'000);
    EXPECT_EQ(tree.st_mtime, 1'400'000'000);
    EXPECT_EQ(cloudNames(), (std::vector<std::string>{"Projeto", "ligacao"}));
}

// ---- Texts and selections

TEST(FinderMenuEnc, LettersMarksAndDigitsOfEveryScriptStayAndTheRestIsEscaped) {
    // Escaping works on the UTF-8 bytes, so "€" becomes the three groups %E2%82%AC. A percent sign
    // is escaped as well, so text that is already escaped gets a second layer. Invalid UTF-8
    // empties the whole result: "ok" followed by a cut-off sequence gives nothing, not "ok".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"conta/plano", "conta%2Fplano"},
        {"pastas/Docs%2FSub", "pastas%2FDocs%252FSub"},
        {"Açúcar e Café", "Açúcar%20e%20Café"},
        {"e\u0301", "e\u0301"},                // a combining mark
        {"日本語 ١٢٣ Ⅻ", "日本語%20١٢٣%20Ⅻ"},  // other scripts, Arabic-Indic digits, a letter number
        {"-_.!~*'()", "-_.!~*'()"},
        {"a+b=c&d?e#f", "a%2Bb%3Dc%26d%3Fe%23f"},
        {"100%", "100%25"},
        {"€ 😀", "%E2%82%AC%20%F0%9F%98%80"},
        {std::string("a\0b", 3), "a%00b"},
        {"\xff", ""},  // not UTF-8
        {"ok\xc3", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(FinderMenu::enc(text), expected) << text;
}

TEST(FinderMenuFiles, EveryElementMustBeALocalFileUri) {
    using Paths = std::vector<std::string>;
    // One bad element empties the whole result, so a selection is never acted on in part. Query
    // and fragment are cut before decoding, which is why "%23" survives as "#" in the name while a
    // literal "#f" is dropped. An empty host and "localhost" are accepted, and a bad escape or an
    // encoded zero byte is refused.
    const std::pair<Paths, Paths> cases[] = {
        {{"file:///home/ana/a%20b.txt"}, {"/home/ana/a b.txt"}},
        {{"file:///x", "file://localhost/y", "FILE:///z", "file:/w"}, {"/x", "/y", "/z", "/w"}},
        {{"file:///Caf%C3%A9/%25"}, {"/Café/%"}},
        {{"file:///a%23b?q#f"}, {"/a#b"}},
        {{"file:///x", "https://exemplo.com/y"}, {}},
        {{"file://outra/x"}, {}},
        {{"file:///a%zz"}, {}},
        {{"file:///a%2"}, {}},
        {{"file:///a%00b"}, {}},
        {{"file:relativo"}, {}},
        {{"/caminho/sem/esquema"}, {}},
        {{}, {}},
    };
    for (const auto& [uris, expected] : cases) {
        // The message avoids front on an empty list, which would be undefined for the last case.
        EXPECT_EQ(FinderMenu::files(uris), expected) << (uris.empty() ? "(nothing)" : uris.front());
    }
}

}  // namespace
