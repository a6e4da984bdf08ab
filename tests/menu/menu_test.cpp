// The file-manager menu: its rules over the selection, and the real HLVMenu run the way the
// installed entries run it, writing requests into a group container of the test's own and
// waking the app with the request signal on the test's session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "menu/hlv_menu.h"
#include "platform/fileprovider/drive_process.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/findersync/findersync.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/signal/signal.h"
#include "shared/pedido.h"
#include "tests/finder/drive_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/fuse.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::MenuItem;
using platform::MenuKind;

namespace {

// Checks which menu entries a selection gets and what choosing one leaves behind. The rules are
// tested in process on HLVMenu, with the signed-in root taken from menu.json and the selection set
// on its controller. The other tests start the built program with a redirected data folder, then
// read the JSON files under "pedidos" and count signals on the session bus. For a file inside a
// mounted drive a second process serves the mount, and the request carries the drive's own paths.
// Each fixture must write menu.json before the program runs.
const MenuItem up{"Enviar para o HALVORA Cloud", "up", "icloud.and.arrow.up"};
// The title doubles as the script's file name in the installed entries, and the second field is
// the word the program takes as its first argument.
const MenuItem link{"Copiar link do HALVORA", "link", "link"};
const MenuItem site{"Ver no site do HALVORA", "site", "globe"};

TEST(MenuRules, EachSelectionGetsTheEntriesOfItsPlace) {
    testsupport::TempFolder shelf{"hlv-menu-shelf"};
    const std::string root = "/home/ana/HALVORA Cloud";
    struct Case {
        const char* what;
        std::string root;
        std::vector<std::string> selection;
        MenuKind kind;
        // No value means that no menu is offered.
        std::optional<platform::Menu> menu;
    };
    // The root is matched as a whole folder name, so "HALVORA Cloud 2/x.txt" counts as outside and
    // gets the send entry. The link entry needs exactly one item inside; several inside items keep
    // only the site entry, and a mix of inside and outside gets nothing.
    const std::vector<Case> cases{
        {"signed out", "", {"/tmp/a.txt"}, MenuKind::contextualMenuForItems, std::nullopt},
        {"nothing selected", root, {}, MenuKind::contextualMenuForItems, std::nullopt},
        {"one item inside", root, {root + "/a.pdf"}, MenuKind::contextualMenuForItems, platform::Menu{link, site}},
        {"two items inside",
         root,
         {root + "/a.pdf", root + "/b/c"},
         MenuKind::contextualMenuForItems,
         platform::Menu{site}},
        {"the root itself", root, {root}, MenuKind::contextualMenuForItems, std::nullopt},
        {"the root among outside items", root, {"/tmp/x", root}, MenuKind::contextualMenuForItems, std::nullopt},
        {"a sibling named after the root",
         root,
         {root + " 2/x.txt"},
         MenuKind::contextualMenuForItems,
         platform::Menu{up}},
        {"outside items", root, {"/tmp/a.txt", "/tmp/b"}, MenuKind::contextualMenuForItems, platform::Menu{up}},
        {"inside and outside", root, {root + "/a.pdf", "/tmp/b"}, MenuKind::contextualMenuForItems, std::nullopt},
        {"the online drive",
         root,
         {"/tmp/a", "/home/ana/CloudStorage/HALVORA-Nuvem/x"},
         MenuKind::contextualMenuForItems,
         std::nullopt},
        {"the window background", root, {"/tmp/a.txt"}, MenuKind::contextualMenuForContainer, std::nullopt},
        {"the sidebar", root, {"/tmp/a.txt"}, MenuKind::contextualMenuForSidebar, std::nullopt},
        {"the toolbar", root, {"/tmp/a.txt"}, MenuKind::toolbarItemMenu, std::nullopt},
    };
    for (const auto& test : cases) {
        platform::atomicWrite(shelf / "menu.json", json{{"root", test.root}}.dump());
        HLVMenu menu(shelf.path());
        menu.controller().selectedItemURLs = test.selection;
        EXPECT_EQ(menu.menu(test.kind), test.menu) << test.what;
    }
    // menu.json missing, or not an object with a text "root": signed out.
    HLVMenu menu(shelf.path());
    // This selection would get the send entry with a valid root, so an empty answer can only come
    // from the bad file.
    menu.controller().selectedItemURLs = std::vector<std::string>{"/tmp/a.txt"};
    for (const char* text : {"", "[]", "{\"root\": 3}", "{}"}) {
        platform::atomicWrite(shelf / "menu.json", text);
        EXPECT_EQ(menu.menu(MenuKind::contextualMenuForItems), std::nullopt) << text;
    }
    EXPECT_EQ(platform::iconForSymbol(up.symbol), "document-send");
    EXPECT_EQ(platform::iconForSymbol(link.symbol), "insert-link");
    EXPECT_EQ(platform::iconForSymbol(site.symbol), "web-browser");
}

// HLVMenu as the file managers run it, with a data folder (and so a group container) of its own.
class MenuProgramOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the rest, so nothing is set up when there is no bus to signal on.
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        shelf = data / "group.app.halvora.cloud";
        fs::create_directories(shelf);
        fs::create_directories(cloud);
        platform::atomicWrite(shelf / "menu.json", json{{"root", cloud.string()}}.dump());
        // An empty result is what counts as a successful installation here.
        ASSERT_TRUE(platform::installMenuEntries(HLV_MENU_BIN, data).empty());
        fs::create_directories(here);
        platform::atomicWrite(here / "a b.txt", "a");
        platform::atomicWrite(here / "c.pdf", "c");
    }
    // Both variables point into the scratch folder, so the program finds this test's menu.json and
    // the user's own data stays untouched.
    std::vector<std::string> environment() const {
        return testsupport::environmentWith({"XDG_DATA_HOME=" + data.string(), "HOME=" + scratch.path().string()});
    }
    // Runs in the folder of the selected files, so bare names such as "a b.txt" resolve there. A
    // run without an exit status gives -1, which matches neither the 0 nor the 1 the tests expect.
    int run(std::vector<std::string> argv) {
        auto done = platform::runCapturing(argv, environment(), here, 30s, 1s);
        output = done.output;
        return done.status.value_or(-1);
    }
    std::vector<json> requests() const {
        std::vector<json> found;
        std::error_code error;
        // With an error code the iterator does not throw: a missing folder, or a plain file in its
        // place, simply gives no requests. A request that cannot be read is still counted, as a
        // JSON null.
        for (const auto& entry : fs::directory_iterator(shelf / "pedidos", error))
            found.push_back(json::parse(platform::readFile(entry.path()).value_or("null")));
        return found;
    }
    void forget() {
        std::error_code ignored;
        // Also removes a plain file of that name, which one of the failure cases puts there.
        fs::remove_all(shelf / "pedidos", ignored);
    }

    // Declared before the paths built from it, because members are initialised in the order they
    // are declared.
    testsupport::TempFolder scratch{"hlv-menu"};
    fs::path data = scratch / "data";
    fs::path shelf;
    fs::path cloud = scratch / "HALVORA Cloud";
    fs::path here = scratch / "Área de \"trabalho\" it's";  // a blank and quotes, as users name folders
    std::string output;
};

TEST_F(MenuProgramOnBus, EachInstalledEntryWritesOneRequestAndOneSignal) {
    platform::atomicWrite(cloud / "plano.pdf", "p");
    // Atomic because the observer may call back from another thread.
    std::atomic<int> signals{0};
    platform::SignalObserver observer(Pedido::sinal, [&] { ++signals; });
    // Gives the observer time to start listening; a signal sent earlier would be missed and the
    // count would fall short.
    std::this_thread::sleep_for(200ms);
    struct Case {
        const char* script;
        std::vector<std::string> arguments;  // as the file manager passes the selection
        const char* action;
        std::vector<std::string> paths;
    };
    const std::string a = (here / "a b.txt").string(), c = (here / "c.pdf").string();
    const std::string inside = (cloud / "plano.pdf").string();
    // The first two rows name the same files in different ways, as bare names and as a file URI
    // with %20 for the blank, and must give the same absolute paths. The "x" in the last row is
    // never created: the entries depend on where a path lies, not on whether it exists.
    for (const auto& test : {
             Case{"Enviar para o HALVORA Cloud", {"a b.txt", "c.pdf"}, "enviar", {a, c}},
             Case{"Enviar para o HALVORA Cloud", {"file://" + here.string() + "/a%20b.txt", c}, "enviar", {a, c}},
             Case{"Copiar link do HALVORA", {inside}, "link", {inside}},
             Case{"Ver no site do HALVORA", {inside, (cloud / "x").string()}, "site", {inside, (cloud / "x").string()}},
         }) {
        // Each row expects exactly one request file, so those of the row before have to go first.
        forget();
        const int before = signals;
        std::vector<std::string> argv{(data / "nautilus" / "scripts" / test.script).string()};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        EXPECT_EQ(run(argv), 0) << test.script << ": " << output;
        auto written = requests();
        ASSERT_EQ(written.size(), 1u) << test.script;
        EXPECT_EQ(written[0]["do"], test.action);
        EXPECT_EQ(written[0]["paths"], json(test.paths));
        EXPECT_EQ(written[0]["online"], false);
        // The signal can arrive after the program has ended, so it is waited for rather than read
        // once.
        EXPECT_TRUE(testsupport::eventually([&] { return signals == before + 1; }, 5s)) << test.script;
    }

    // Entries the rules do not offer for the selection write nothing.
    forget();
    // In order: sending an item already inside, a link for an outside item, a link for two items,
    // and sending the root itself. The program has to apply the selection rules itself, since
    // these calls bypass the menu.
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {HLV_MENU_BIN, "up", inside},
             {HLV_MENU_BIN, "link", a},
             {HLV_MENU_BIN, "link", inside, (cloud / "x").string()},
             {HLV_MENU_BIN, "up", cloud.string()},
         }) {
        EXPECT_EQ(run(argv), 1) << argv[1] << " " << argv[2];
    }
    EXPECT_TRUE(requests().empty());
}

// A request that cannot be made or announced: one "menu: …" line, status 1, no request file
// left for the app to find later, no signal.
TEST_F(MenuProgramOnBus, ARequestThatCannotBeSentGivesOneMenuLineAndLeavesNothing) {
    std::atomic<int> signals{0};
    platform::SignalObserver observer(Pedido::sinal, [&] { ++signals; });
    std::this_thread::sleep_for(200ms);
    testsupport::TempFolder runtime{"hlv-runtime"};  // no "bus" socket in it to fall back on
    std::vector<std::string> noBus;
    for (const auto& entry :
         testsupport::environmentWith({"XDG_DATA_HOME=" + data.string(), "HOME=" + scratch.path().string(),
                                       "XDG_RUNTIME_DIR=" + runtime.path().string()})) {
        // The address variable is dropped altogether. A client without it usually tries the "bus"
        // socket in XDG_RUNTIME_DIR, which is why that folder is replaced as well.
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) noBus.push_back(entry);
    }
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> environment;
    };
    // A plain file where the folder should be makes writing fail even for root, which permission
    // bits would not. In the second case the request could be written but not announced, and it
    // still must not remain.
    const Case cases[] = {
        {"an unwritable request folder", [&] { platform::atomicWrite(shelf / "pedidos", "not a folder"); },
         environment()},
        {"no session bus", [] {}, noBus},
    };
    for (const auto& c : cases) {
        // Comes before prepare, which may put its own file in the same place.
        forget();
        c.prepare();
        auto done = platform::runCapturing({HLV_MENU_BIN, "up", "a b.txt"}, c.environment, here, 30s, 1s);
        EXPECT_EQ(done.status, 1) << c.name << ": " << done.output;
        size_t lines = 0;
        // Counts the places where "menu: " occurs, so a message printed twice fails the test as
        // well as a missing one.
        for (size_t at = done.output.find("menu: "); at != std::string::npos; at = done.output.find("menu: ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << c.name << ": " << done.output;
        EXPECT_TRUE(requests().empty()) << c.name;
    }
    // A signal sent by mistake needs time to arrive, so zero is only checked after a pause, once
    // for both cases.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(signals, 0);
}

// "link" on an item of a live drive goes to that drive's own action: a request of cloud paths.
class MenuDriveOnBus : public finderhost::DriveServerTest {
protected:
    void SetUp() override {
        if (auto why = testsupport::noFuse()) GTEST_SKIP() << *why;
        DriveServerTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns from that function only, so this
        // one has to check and stop by itself.
        if (IsSkipped() || HasFatalFailure()) return;
        // Resolves symbolic links once, so that the paths built from it below share one real
        // prefix.
        home = fs::canonical(scratch.path());
        shelf = home / "data" / "group.app.halvora.cloud";
        fs::create_directories(shelf);
        platform::atomicWrite(shelf / "conta.json", json{{"server", server->base()}}.dump(), 0600);
        platform::atomicWrite(shelf / "menu.json", json{{"root", (home / "HALVORA Cloud").string()}}.dump());
        // The identifier and the display name are new in each test, so they do not clash with
        // those of another run.
        domain = "c" + platform::uuidText().substr(0, 8) + "00000000";
        name = "Menu" + platform::uuidText().substr(0, 6);
        platform::atomicWrite(shelf / "dominios.json", json::array({{{"id", domain}, {"displayName", name}}}).dump(),
                              0600);
        // Has to be the folder where the finder process mounts the drive: the tests wait for it
        // and build their selections from it.
        mount = home / "CloudStorage" / ("HALVORA-" + name);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no process was started. The process is
        // stopped first, a mount it left behind is removed next, and the base fixture comes last.
        if (finder) {
            finder->kill(SIGTERM);
            finder->wait(10s);
        }
        if (platform::fuseMountedHere(mount)) platform::unmountFolder(mount, true);
        DriveServerTest::TearDown();
    }
    std::vector<std::string> environment() const {
        return testsupport::environmentWith({"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                             "XDG_CACHE_HOME=" + (home / "cache").string()});
    }

    // Declared first and so destroyed last, after the child process object.
    testsupport::TempFolder scratch{"hlv-menu-drive"};
    fs::path home, shelf, mount;
    std::string domain, name;
    std::unique_ptr<testsupport::Child> finder;
};

TEST_F(MenuDriveOnBus, LinkOnADriveItemReachesTheDrivesAction) {
    seed("Projetos/plano.pdf", 10);
    finder = std::make_unique<testsupport::Child>();
    ASSERT_TRUE(finder->start({HLV_FINDER_BIN, domain, name}, environment()));
    // The mount shows up before its contents can be relied on, so the file itself is waited for
    // next. Without either wait the menu could run against a path that is not there yet.
    ASSERT_TRUE(testsupport::eventually([&] { return platform::fuseMountedHere(mount); })) << "never mounted";
    ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(mount / "Projetos/plano.pdf"); }));
    auto done = platform::runCapturing({HLV_MENU_BIN, "link", (mount / "Projetos/plano.pdf").string()}, environment(),
                                       home, 30s, 1s);
    EXPECT_EQ(done.status, 0) << done.output;
    std::vector<json> written;
    for (const auto& entry : fs::directory_iterator(shelf / "pedidos"))
        written.push_back(json::parse(*platform::readFile(entry.path())));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["do"], "link");
    // The path is relative to the drive's root, not the place where it is mounted, and "online"
    // tells the request apart from those for local files.
    EXPECT_EQ(written[0]["paths"], json::array({"Projetos/plano.pdf"}));
    EXPECT_EQ(written[0]["online"], true);

    // The drive's refusals are failures too: said as one "menu: …" line with status 1.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string path;
        const char* said;
    };
    // The first path lies under the mount but names nothing on the drive. The second is a real
    // item, with a plain file in the way of the request folder.
    const Case cases[] = {
        {"no item of the drive", [] {}, (mount / "nada.pdf").string(), "menu: nenhum item da unidade"},
        {"no request folder", [&] { platform::atomicWrite(shelf / "pedidos", "not a folder"); },
         (mount / "Projetos/plano.pdf").string(), "menu: "},
    };
    for (const auto& c : cases) {
        fs::remove_all(shelf / "pedidos");
        c.prepare();
        done = platform::runCapturing({HLV_MENU_BIN, "link", c.path}, environment(), home, 30s, 1s);
        EXPECT_EQ(done.status, 1) << c.name << ": " << done.output;
        EXPECT_NE(done.output.find(c.said), std::string::npos) << c.name << ": " << done.output;
        // True in both cases for different reasons: a refused item must not create the folder, and
        // the blocked one is still a plain file.
        EXPECT_FALSE(fs::is_directory(shelf / "pedidos")) << c.name;
    }
}

}  // namespace
