// The real program as a user meets it: its icon in the desktop's tray with the menu, one
// running copy, and a signed-in account whose cloud folder syncs and whose online drive follows
// the setting. The tray is a stand-in of the desktop's StatusNotifierWatcher on the test's
// session bus, and the program runs on X11 on a private Xvfb display.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "platform/bus/app_bus.h"
#include "platform/dbus/bus_server.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "shared/pedido.h"
#include "tests/main/app/menu_titles.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/fuse.h"
#include "tests/support/main_loop.h"
#include "tests/support/status_watcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The checks here ask the running program or the keyring: one every 20 ms is often enough.
bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    return testsupport::waitUntil(done, milliseconds, 20ms);
}

std::vector<std::string> labels(const std::vector<testsupport::tray::MenuRow>& rows) {
    std::vector<std::string> list;
    for (const auto& row : rows) list.push_back(apptest::menuTitle(row.type == "separator", row.label));
    return list;
}

class AppBinaryOnBus : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        if (!testsupport::Xvfb::available()) GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(watcher.running()) << "another tray watcher owns the name on this bus";
        ASSERT_TRUE(xvfb.start()) << "Xvfb gave no display";
        for (const char* folder : {"home", "data", "config/HALVORA", "share", "bin"})
            fs::create_directories(root / folder);
        // The app opens folders with xdg-open: this one writes down what it was asked to open.
        fs::path opener = root / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root / "opened.txt").string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        writeSettings(false);
    }
    void TearDown() override {
        for (auto* process : started) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        // A run that failed before switching the drive off leaves its extension serving the mount,
        // and the mount would keep the temporary folder from going: unmounting ends both.
        fs::path drive = root / "home" / "CloudStorage" / "HALVORA-Nuvem";
        if (platform::fuseMountedHere(drive)) platform::unmountFolder(drive, true);
        if (!email.empty()) {
            platform::deleteAccountTokens(email);
            platform::deleteHandOver();
        }
        xvfb.stop();
        ServerTest::TearDown();
    }

    void writeSettings(bool online) {
        std::ofstream(root / "config/HALVORA/HalvoraCloud.json")
            << json{{"server", server->base()}, {"online", online}}.dump();
    }

    QProcessEnvironment environment() const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", xvfb.display());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("HOME", QString::fromStdString((root / "home").string()));
        environment.insert("HLV_BASE", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "share").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((root / "cache").string()));
        environment.insert("XDG_STATE_HOME", QString::fromStdString((root / "state").string()));
        environment.insert("PATH", QString::fromStdString((root / "bin").string()) + ":" + environment.value("PATH"));
        return environment;
    }

    QProcess& launch() {
        auto* process = new QProcess;
        started.push_back(process);
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(HLV_APP_BIN, {});
        EXPECT_TRUE(process->waitForStarted());
        return *process;
    }

    // The app's tray item once it registered with the tray.
    std::optional<testsupport::StatusWatcher::Item> trayItem() {
        std::optional<testsupport::StatusWatcher::Item> found;
        waitUntil(
            [&] {
                auto items = watcher.items();
                if (!items.empty()) found = items.back();
                return found.has_value();
            },
            20000);
        return found;
    }

    // The tray menu as a host reads it after asking it to update.
    std::vector<testsupport::tray::MenuRow> menu(const testsupport::StatusWatcher::Item& item) {
        auto state = testsupport::tray::readItem(item);
        if (!state) return {};
        testsupport::tray::menuAboutToShow(item.service, state->menu);
        return testsupport::tray::readMenu(item.service, state->menu)
            .value_or(std::vector<testsupport::tray::MenuRow>{});
    }
    bool choose(const testsupport::StatusWatcher::Item& item, const std::string& label) {
        auto state = testsupport::tray::readItem(item);
        if (!state) return false;
        for (const auto& row : menu(item)) {
            if (row.label == label) return testsupport::tray::menuEvent(item.service, state->menu, row.id);
        }
        return false;
    }

    // Signs an account in for the app: its list in the app's data folder, its token in the keyring.
    void signIn() {
        email = "ana." + platform::uuidText().substr(0, 8) + "@halvora.local";
        {
            std::lock_guard lock(server->mutex());
            server->addAccount(email, "senha", "Ana");
        }
        Prefs::d().set("server", platform::Value(server->base()));
        auto account = std::make_shared<Account>((root / "data" / "account.json").string());
        account->login(email, "senha", "");
        ASSERT_TRUE(account->signedIn());
        token = *account->token();
    }

    static bool exitedCleanly(QProcess& process, int milliseconds) {
        return process.waitForFinished(milliseconds) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    testsupport::StatusWatcher watcher;
    testsupport::RecordingNotifications notifications{"HALVORA Cloud"};
    testsupport::TempFolder root{"hlv-app-binary"};
    testsupport::Xvfb xvfb;
    std::vector<QProcess*> started;
    std::string email, token;
};

TEST_F(AppBinaryOnBus, ShowsItsIconAndMenuKeepsOneCopyOpensTheCloudFolderAndQuits) {
    QProcess& app = launch();
    auto item = trayItem();
    ASSERT_TRUE(item) << "no tray item registered: " << app.readAll().toStdString();
    auto state = testsupport::tray::readItem(*item);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, "HALVORA Cloud");
    EXPECT_EQ(state->toolTipTitle, "HALVORA Cloud");
    ASSERT_FALSE(state->icon.empty());
    const auto& picture = state->icon.back();
    EXPECT_EQ(picture.at(picture.width / 2, picture.height / 2), 0xFF3F63DEu) << "the logo in the accent colour";
    EXPECT_EQ(picture.at(0, 0) >> 24, 0u) << "the logo is inset, the corner stays clear";

    // The first launch turned start at login on: the unit names this program and its link exists.
    fs::path unit = root / "config/systemd/user/app.halvora.cloud.service";
    fs::path link = root / "config/systemd/user/graphical-session.target.wants/app.halvora.cloud.service";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(unit) && fs::is_symlink(link); }, 10000));
    std::string text = platform::readFile(unit).value_or("");
    EXPECT_NE(text.find(fs::canonical(HLV_APP_BIN).string()), std::string::npos) << text;
    EXPECT_NE(text.find("Restart=on-failure"), std::string::npos) << text;
    EXPECT_NE(text.find("KillMode=process"), std::string::npos) << text;
    // A host that reads the layout without asking the menu to update first sees the check too.
    auto loginCheck = [&]() -> std::optional<int> {
        auto rows = testsupport::tray::readMenu(item->service, state->menu);
        if (!rows) return std::nullopt;
        for (const auto& row : *rows)
            if (row.label == "Abrir ao iniciar o computador") return row.toggleState;
        return std::nullopt;
    };
    EXPECT_TRUE(waitUntil([&] { return loginCheck() == 1; }, 10000)) << loginCheck().value_or(-1);

    std::vector<testsupport::tray::MenuRow> rows = menu(*item);
    EXPECT_EQ(labels(rows), (std::vector<std::string>{"HALVORA Cloud",
                                                      "<estatísticas>",
                                                      "—",
                                                      "Abrir HALVORA Transfer",
                                                      "Abrir HALVORA Cloud",
                                                      "Abrir o site",
                                                      "—",
                                                      "Pasta HALVORA Cloud no gerenciador de arquivos",
                                                      "Entrar na conta…",
                                                      "Preferências…",
                                                      "Procurar atualizações…",
                                                      "—",
                                                      "Ocultar painel",
                                                      "Sistema",
                                                      "Assistente",
                                                      "Armazenamento…",
                                                      "Café · manter o computador acordado…",
                                                      "Nova transferência…",
                                                      "—",
                                                      "Abrir ao iniciar o computador",
                                                      "—",
                                                      "Sair do HALVORA"}));
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_FALSE(rows[0].enabled);
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_EQ(rows[9].shortcut, (std::vector<std::vector<std::string>>{{"Control", ","}}));
    EXPECT_EQ(rows[19].toggleState, 1);
    EXPECT_EQ(rows[21].shortcut, (std::vector<std::vector<std::string>>{{"Control", "Q"}}));

    // A second start leaves at once and the first keeps running.
    QProcess& second = launch();
    EXPECT_TRUE(exitedCleanly(second, 15000)) << second.readAll().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);

    ASSERT_TRUE(choose(*item, "Pasta HALVORA Cloud no gerenciador de arquivos"));
    fs::path cloud = root / "home" / "HALVORA Cloud";
    // Signed out, the folder in use is the default one, which nobody has made yet.
    EXPECT_TRUE(waitUntil([&] { return platform::readFile(root / "opened.txt") == cloud.string() + "\n"; }, 10000));

    // Signed out, the website's page opens directly.
    ASSERT_TRUE(choose(*item, "Abrir o site"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return platform::readFile(root / "opened.txt").value_or("").find(server->base() + "/area\n") !=
                   std::string::npos;
        },
        10000));

    // Start at login switched off from the menu stays off at the next start.
    ASSERT_TRUE(choose(*item, "Abrir ao iniciar o computador"));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(unit) && !fs::exists(fs::symlink_status(link)); }, 10000));
    ASSERT_TRUE(choose(*item, "Sair do HALVORA"));
    EXPECT_TRUE(exitedCleanly(app, 15000)) << app.readAll().toStdString();
    QProcess& again = launch();
    ASSERT_TRUE(trayItem());
    EXPECT_FALSE(fs::exists(unit));
    again.terminate();
    EXPECT_TRUE(again.waitForFinished(10000));
}

TEST_F(AppBinaryOnBus, SignedInItSyncsTheCloudFolderAndTheOnlineDriveFollowsTheSetting) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    writeSettings(true);
    QElapsedTimer clock;
    clock.start();
    QProcess& app = launch();

    // The profile is fetched at start; the account change it brings asks for the first pass (the
    // engine's own first pass would come 4 s after start).
    auto first = [&](const std::string& what) {
        auto requests = server->requests();
        for (size_t index = 0; index < requests.size(); ++index)
            if (requests[index].target.find(what) != std::string::npos) return static_cast<long>(index);
        return -1L;
    };
    ASSERT_TRUE(waitUntil([&] { return first("files?all=sync") >= 0; }, 20000)) << app.readAll().toStdString();
    EXPECT_LE(clock.elapsed(), 12000);
    EXPECT_GE(first("/api/me"), 0);
    EXPECT_LT(first("/api/me"), first("files?all=sync"));

    // A file written into the cloud folder reaches the server.
    fs::path cloud = root / "home" / "HALVORA Cloud";
    ASSERT_TRUE(waitUntil([&] { return fs::is_directory(cloud); }, 5000));
    std::ofstream(cloud / "nota.txt") << "olá da nuvem";
    auto arrived = [&] {
        std::lock_guard lock(server->mutex());
        auto held = devserver::files::held(*server, email, "nota.txt");
        return held && platform::readFile(held->content) == "olá da nuvem";
    };
    EXPECT_TRUE(waitUntil(arrived, 30000)) << app.readAll().toStdString();
    // The "Enviar" Service: a file of the home folder goes into the cloud folder.
    fs::path letter = root / "home" / "carta.txt";
    std::ofstream(letter) << "de casa";
    ASSERT_TRUE(platform::callMethod("app.halvora.transfer", "/app/halvora/transfer", "app.halvora.Services",
                                     "hlvEnviar", std::vector<std::string>{"file://" + letter.string()}));
    EXPECT_TRUE(waitUntil([&] { return platform::readFile(cloud / "carta.txt") == "de casa"; }, 10000));
    // Counted by their title: programs of the suites beside this one post on the same bus under
    // the same name, and the bus does not say which process sent them.
    auto sending = [&] {
        std::vector<testsupport::ReceivedNotification> found;
        for (const auto& note : notifications.received())
            if (note.summary == "HALVORA · Enviando para a nuvem") found.push_back(note);
        return found;
    };
    EXPECT_TRUE(waitUntil([&] { return !sending().empty(); }, 10000));
    auto sent = sending();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "carta.txt");

    // A request of the file-manager menu: the file's share link lands in the feed.
    fs::path container = root / "share" / "group.app.halvora.cloud";
    Pedido::send("link", {(cloud / "nota.txt").string()}, false, container);
    EXPECT_TRUE(waitUntil(
        [&] {
            return platform::readFile(root / "data" / "activity.json").value_or("").find("Link copiado: nota.txt") !=
                   std::string::npos;
        },
        10000));

    // What happened is in the activity feed, and the icon's tooltip counts it.
    auto item = trayItem();
    ASSERT_TRUE(item);
    auto tooltip = [&] {
        auto state = testsupport::tray::readItem(*item);
        return state ? state->toolTipTitle : std::string();
    };
    EXPECT_TRUE(waitUntil(
        [&] { return std::regex_match(tooltip(), std::regex("HALVORA Cloud · [1-9][0-9]* novidades?")); }, 10000))
        << tooltip();

    // With "online" on, the drive's domain is registered and handed the account.
    auto registry = [&] {
        return json::parse(platform::readFile(container / "dominios.json").value_or("null"), nullptr, false);
    };
    ASSERT_TRUE(waitUntil([&] { return registry().is_array() && registry().size() == 1; }, 10000));
    EXPECT_TRUE(std::regex_match(registry()[0].value("id", ""), std::regex("c[0-9a-f]{16}")));
    EXPECT_EQ(registry()[0].value("displayName", ""), "Nuvem");
    json conta = json::parse(platform::readFile(container / "conta.json").value_or("null"), nullptr, false);
    ASSERT_TRUE(conta.is_object());
    EXPECT_EQ(conta, (json{{"server", server->base()}, {"expensive", false}, {"constrained", false}}));
    struct stat status {};
    ASSERT_EQ(::stat((container / "conta.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::readHandOver(), token);

    ASSERT_TRUE(choose(*item, "Sair do HALVORA"));
    ASSERT_TRUE(exitedCleanly(app, 15000));

    // Switched off, the next start takes all of it back.
    writeSettings(false);
    QProcess& again = launch();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(container / "conta.json") && registry() == json::array(); }, 15000))
        << again.readAll().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !platform::readHandOver(); }, 5000));
}

// The online drive in the running app: with "online" on the account shows at
// ~/CloudStorage/HALVORA-Nuvem and reads on demand, a killed HLVFinder comes back, and SIGTERM
// quits once the drive is down. A crashed app leaves its drive serving; the next start with
// "online" off takes it away.
TEST_F(AppBinaryOnBus, WithOnlineOnTheDriveShowsTheAccountComesBackAfterAKillAndStopsAtQuit) {
    if (auto why = testsupport::noFuse()) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(signIn());
    constexpr int64_t photoSize = 300000;
    {
        std::lock_guard lock(server->mutex());
        devserver::files::seedGenerated(*server, email, "Fotos/praia.jpg", photoSize);
    }
    writeSettings(true);
    const fs::path drive = fs::canonical(root / "home") / "CloudStorage" / "HALVORA-Nuvem";
    const fs::path container = root / "share" / "group.app.halvora.cloud";
    std::string finder;  // the bus name of the drive's HLVFinder, once registered
    // Whatever goes wrong, no HLVFinder and no mount outlive the test.
    struct Leftovers {
        const std::string& name;
        const fs::path& drive;
        ~Leftovers() {
            if (!name.empty()) {
                if (auto pid = platform::busNameProcess(name)) ::kill(static_cast<pid_t>(*pid), SIGKILL);
            }
            testsupport::eventually([&] { return name.empty() || !platform::busNameHasOwner(name); });
            if (platform::fuseMountedHere(drive)) platform::unmountFolder(drive, true);
        }
    } leftovers{finder, drive};
    auto live = [&] { return platform::fuseMountedHere(drive) && platform::busNameHasOwner(finder); };

    QProcess& app = launch();
    ASSERT_TRUE(waitUntil(
        [&] {
            json registry =
                json::parse(platform::readFile(container / "dominios.json").value_or("null"), nullptr, false);
            if (!registry.is_array() || registry.empty()) return false;
            finder = "app.halvora.finder." + registry[0].value("id", "");
            return true;
        },
        15000))
        << app.readAll().toStdString();
    ASSERT_TRUE(waitUntil(live, 20000)) << app.readAll().toStdString();
    const fs::path photo = drive / "Fotos" / "praia.jpg";
    struct stat status {};
    ASSERT_TRUE(waitUntil([&] { return ::stat(photo.c_str(), &status) == 0; }, 10000));
    EXPECT_EQ(status.st_size, photoSize);
    EXPECT_EQ(status.st_blocks, 0) << "not read yet: cloud-only";
    std::string expected(photoSize, '\0');
    devserver::files::generatedBytes("Fotos/praia.jpg", 0, expected.data(), expected.size());
    EXPECT_EQ(platform::readFile(photo), expected);
    ASSERT_EQ(::stat(photo.c_str(), &status), 0);
    EXPECT_GT(status.st_blocks, 0);

    // Killed, the drive comes back by itself, without a stale mount in the way.
    auto killed = platform::busNameProcess(finder);
    ASSERT_TRUE(killed);
    ::kill(static_cast<pid_t>(*killed), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !platform::busNameHasOwner(finder); }, 5000));
    ASSERT_TRUE(waitUntil(live, 30000)) << "served again within 30 s";
    EXPECT_NE(platform::busNameProcess(finder), killed);
    std::error_code error;
    EXPECT_TRUE(fs::exists(photo, error)) << error.message();

    // SIGTERM quits as the menu does: the drive stops and its folder goes first.
    app.terminate();
    ASSERT_TRUE(exitedCleanly(app, 20000)) << app.readAll().toStdString();
    EXPECT_FALSE(platform::fuseMountedHere(drive));
    EXPECT_FALSE(fs::exists(drive));
    EXPECT_FALSE(platform::busNameHasOwner(finder));

    // A crash of the app leaves the drive working; the next start with "online" off stops it.
    QProcess& crashing = launch();
    ASSERT_TRUE(waitUntil(live, 20000)) << crashing.readAll().toStdString();
    crashing.kill();
    crashing.waitForFinished(5000);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(live()) << "the drive outlives the app";
    writeSettings(false);
    QProcess& off = launch();
    EXPECT_TRUE(waitUntil([&] { return !platform::fuseMountedHere(drive) && !fs::exists(drive); }, 20000))
        << off.readAll().toStdString();
    EXPECT_FALSE(platform::busNameHasOwner(finder));
    off.terminate();
    EXPECT_TRUE(exitedCleanly(off, 20000));
}

}  // namespace
