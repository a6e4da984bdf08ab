// Screenshots into the cloud folder: the switch and the mover behind it, what the application
// does with each new screenshot, and the end-of-pass report with its summary and share links.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/app_shots.h"
#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "platform/ui/pasteboard.h"
#include "platform/workspace/workspace.h"
#include "tests/main/app/app_fixture.h"
#include "tests/main/sync/pass_fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/no_birth_time.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using passtest::waitUntil;
using platform::Value;

void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// An application whose home, data and cloud folder are the test's own, with the workspace's
// opening and revealing recorded instead of done.
class ShotsTest : public apptest::AppFixture {
protected:
    ShotsTest() : AppFixture({"shots", "shotsBefore", "shotDone", "snoozeUntil", "nCloud"}) {}
    void beforeApp() override {
        platform::setWorkspaceHook(
            [this](const std::string& verb, const std::string& target) { calls.push_back(verb + " " + target); });
    }
    void TearDown() override {
        if (app) shotMover(*app).reset();
        AppFixture::TearDown();
        platform::setWorkspaceHook(nullptr);
        platform::setStatxHook(nullptr);
        std::error_code ignored;
        fs::remove(userDirsFile(), ignored);
    }

    static fs::path userDirsFile() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs"; }
    fs::path shots() const { return cloud / "Capturas de tela"; }

    std::vector<std::string> calls;  // "open PATH", "reveal PATH"
};

TEST_F(ShotsTest, SwitchingOnTwiceKeepsTheFirstFolderAndOffStopsTheMoving) {
    app->setShots(true);
    EXPECT_TRUE(Prefs::on("shots"));
    EXPECT_TRUE(fs::is_directory(shots()));
    const fs::path first = screenshotSource();
    EXPECT_EQ(first.parent_path(), fs::path(home) / "Pictures");
    EXPECT_EQ(Prefs::str("shotsBefore"), first.string());
    ASSERT_TRUE(shotMover(*app));
    EXPECT_TRUE(shotMover(*app)->watching());
    put(first / "Captura 1.png", "1");
    EXPECT_TRUE(waitUntil([&] { return fs::exists(shots() / "Captura 1.png"); }, 5000));
    EXPECT_FALSE(fs::exists(first / "Captura 1.png"));

    // The desktop's Pictures folder moved: a second switch-on follows it, the record stays.
    put(userDirsFile(), "XDG_PICTURES_DIR=\"$HOME/Imagens\"\n");
    app->setShots(true);
    const fs::path second = screenshotSource();
    EXPECT_EQ(second.parent_path(), fs::path(home) / "Imagens");
    EXPECT_EQ(Prefs::str("shotsBefore"), first.string());
    put(second / "Captura 2.png", "2");
    EXPECT_TRUE(waitUntil([&] { return fs::exists(shots() / "Captura 2.png"); }, 5000));

    app->setShots(false);
    EXPECT_FALSE(Prefs::on("shots"));
    EXPECT_EQ(Prefs::str("shotsBefore"), first.string());
    EXPECT_FALSE(shotMover(*app));
    put(second / "Captura 3.png", "3");
    waitUntil([] { return false; }, 800);
    EXPECT_TRUE(fs::exists(second / "Captura 3.png"));
    EXPECT_FALSE(fs::exists(shots() / "Captura 3.png"));

    // On again after off: the folder of now is the one recorded.
    app->setShots(true);
    EXPECT_EQ(Prefs::str("shotsBefore"), second.string());
}

TEST_F(ShotsTest, TheStartUpResumesTheMoverWhichFollowsTheCloudFolder) {
    applyShots(*app);
    EXPECT_FALSE(shotMover(*app));
    Prefs::d().set("shots", Value(true));
    applyShots(*app);
    ASSERT_TRUE(shotMover(*app));
    EXPECT_EQ(shotMover(*app)->source(), screenshotSource());
    EXPECT_EQ(shotMover(*app)->target(), shots().string());
    EXPECT_TRUE(fs::is_directory(shots()));

    // Another account's cloud folder: the mover takes its screenshots folder, made on the way.
    fs::path other = folder / "Bia Cloud";
    fs::create_directories(other);
    setCloudRoot("", other.string());
    applyShots(*app);
    ASSERT_TRUE(shotMover(*app));
    EXPECT_EQ(shotMover(*app)->target(), (other / "Capturas de tela").string());
    put(fs::path(screenshotSource()) / "Captura.png", "x");
    EXPECT_TRUE(waitUntil([&] { return fs::exists(other / "Capturas de tela" / "Captura.png"); }, 5000));

    // A cloud folder that is not there (its drive unplugged) gets no folder made in its place.
    fs::path unplugged = folder / "media" / "HALVORA Cloud";
    setCloudRoot("", unplugged.string());
    applyShots(*app);
    EXPECT_FALSE(fs::exists(folder / "media"));
}

TEST_F(ShotsTest, OnlyANewVisibleFileInTheScreenshotsFolderIsActedOnAndOnlyOnce) {
    put(shots() / "a.png", "a");
    put(shots() / "2024" / "b.png", "b");
    put(shots() / ".c.png", "c");
    put(cloud / "d.png", "d");
    put(cloud / "Capturas de telas" / "e.png", "e");
    struct Case {
        const char* name;
        bool shots;
        const char* done;
        std::vector<fs::path> paths;
        std::vector<std::string> calls;
        size_t pending;
    };
    const fs::path a = shots() / "a.png", b = shots() / "2024" / "b.png";
    const Case cases[] = {
        {"opened, subfolders too, each path once",
         true,
         "open",
         {a, b, a},
         {"open " + a.string(), "open " + b.string()},
         2},
        {"revealed", true, "finder", {a}, {"reveal " + a.string()}, 1},
        {"recorded for later", true, "link", {a}, {}, 1},
        {"recorded only", true, "none", {a}, {}, 1},
        {"switched off", false, "open", {a, b}, {}, 0},
        {"hidden, outside, beside, missing",
         true,
         "open",
         {shots() / ".c.png", cloud / "d.png", cloud / "Capturas de telas" / "e.png", shots() / "sumiu.png", cloud},
         {},
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        calls.clear();
        app->shotsPending.clear();
        Prefs::d().set("shots", Value(test.shots));
        Prefs::d().set("shotDone", Value(std::string(test.done)));
        std::vector<std::string> paths;
        for (const auto& path : test.paths) paths.push_back(path.string());
        app->sawFiles(paths);
        EXPECT_EQ(calls, test.calls);
        EXPECT_EQ(app->shotsPending.size(), test.pending);
        // A later batch that reports the same files again acts on none of them.
        app->sawFiles(paths);
        EXPECT_EQ(calls, test.calls);
    }

    // A file created more than a minute ago (copied in from elsewhere) is no new screenshot.
    platform::FakeClock clock(std::chrono::system_clock::now() + 61s);
    platform::setClock(&clock);
    calls.clear();
    app->shotsPending.clear();
    Prefs::d().set("shots", Value(true));
    Prefs::d().set("shotDone", Value(std::string("open")));
    app->sawFiles({a.string()});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(app->shotsPending.empty());
}

TEST_F(ShotsTest, OnAFileSystemWithoutBirthTimesTheStatusChangeDatesTheScreenshot) {
    testsupport::withoutBirthTimes();
    const fs::path a = shots() / "a.png";
    put(a, "a");
    Prefs::d().set("shots", Value(true));
    Prefs::d().set("shotDone", Value(std::string("open")));
    app->sawFiles({a.string()});
    EXPECT_EQ(calls, std::vector<std::string>{"open " + a.string()});

    // Its status changed more than a minute ago: no new screenshot.
    platform::FakeClock clock(std::chrono::system_clock::now() + 120s);
    platform::setClock(&clock);
    calls.clear();
    app->shotsPending.clear();
    app->sawFiles({a.string()});
    EXPECT_TRUE(calls.empty());
}

TEST_F(ShotsTest, AnUploadedScreenshotWithoutLinkIsForgottenWithNothingDone) {
    struct Case {
        const char* what;
        std::string onDisk;  // the file's name as the screenshot tool wrote it
        std::string key;     // the key the pass reports, always composed
    };
    const Case cases[] = {
        {"plain", "a.png", "Capturas de tela/a.png"},
        {"decomposed on disk", "Captura de tela a\xCC\x80s 10.png",
         "Capturas de tela/Captura de tela \xC3\xA0s 10.png"},
    };
    Prefs::d().set("shots", Value(true));
    Prefs::d().set("shotDone", Value(std::string("none")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(shots() / c.onDisk, "a");
        app->sawFiles({(shots() / c.onDisk).string()});
        ASSERT_EQ(app->shotsPending.size(), 1u);
        size_t entries = app->cloud->activity.events().size();
        app->synced({c.key}, 1);
        EXPECT_TRUE(app->shotsPending.empty());
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(app->cloud->activity.events().size(), entries);
    }
}

class ShotsSummaryOnBus : public ShotsTest {
protected:
    bool needsBus() const override { return true; }
    void SetUp() override {
        ShotsTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(service.running()) << service.problem();
    }
    testsupport::RecordingNotifications service{"HALVORA Cloud", ::getpid()};
};

TEST_F(ShotsSummaryOnBus, APassOfMoreThanTwentyTransfersGetsAnEntryAndANotification) {
    size_t entries = app->cloud->activity.events().size();
    // 30 planned (mostly downloads), 2 uploaded: the numbers are the uploads.
    app->synced({"a.txt", "Capturas de tela/b.png"}, 30);
    ASSERT_EQ(app->cloud->activity.events().size(), entries + 1);
    const auto& entry = app->cloud->activity.events().front();
    EXPECT_EQ(entry.icon, "icloud.and.arrow.up");
    EXPECT_EQ(entry.title, "2 arquivos enviados");
    EXPECT_EQ(entry.detail, "para a nuvem");
    EXPECT_EQ(entry.path, cloud.string());
    auto received = service.waitFor(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "HALVORA · Sincronização concluída");
    EXPECT_EQ(received[0].body, "2 arquivos na nuvem.");

    // 20 planned is no large pass.
    app->synced({"c.txt"}, 20);
    EXPECT_EQ(app->cloud->activity.events().size(), entries + 1);
    EXPECT_EQ(service.waitFor(2, 300ms).size(), 1u);
}

// A signed-in account on the stand-in server, so that links are really asked for.
class ShotLinkOnBus : public apptest::SignedInAppFixture {
protected:
    ShotLinkOnBus() : SignedInAppFixture({"nLinks", "snoozeUntil", "shots", "shotDone"}) {}
    void beforeApp() override {
        Prefs::d().set("shots", Value(true));
        Prefs::d().set("shotDone", Value(std::string("link")));
    }
};

TEST_F(ShotLinkOnBus, TheLinkOfANewScreenshotIsMadeOnceItsUploadIsReported) {
    platform::setPasteboardText("antes");
    fs::path shot = write(cloud / "Capturas de tela" / "Captura de tela 1.png", "png", 0);
    app->sawFiles({shot.string()});
    // Written, not yet uploaded: no link yet.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(shareBodies().empty());

    app->synced({"notas.txt", "Capturas de tela/Captura de tela 1.png"}, 2);
    ASSERT_TRUE(waitUntil([&] { return platform::pasteboardText() != "antes"; }, 10000));
    auto bodies = shareBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(
        bodies[0],
        (nlohmann::json{{"action", "create"}, {"path", "Capturas de tela/Captura de tela 1.png"}, {"folder", false}}));
    EXPECT_EQ(platform::pasteboardText(), server->base() + "/s/1");
    auto received = notifications.waitFor(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "HALVORA · Link copiado");
    EXPECT_EQ(received[0].body, "Captura de tela 1.png");

    // Reported again by a later pass: it was forgotten, so no second link.
    app->synced({"Capturas de tela/Captura de tela 1.png"}, 1);
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(shareBodies().size(), 1u);
}

TEST_F(ShotLinkOnBus, ADecomposedNameGetsTheLinkOfItsComposedKey) {
    platform::setPasteboardText("antes");
    fs::path shot = write(cloud / "Capturas de tela" / "Captura de tela a\xCC\x80s 10.png", "png", 0);
    app->sawFiles({shot.string()});
    app->synced({"Capturas de tela/Captura de tela \xC3\xA0s 10.png"}, 1);
    ASSERT_TRUE(waitUntil([&] { return platform::pasteboardText() != "antes"; }, 10000));
    auto bodies = shareBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["path"], "Capturas de tela/Captura de tela \xC3\xA0s 10.png");
    // The entry reveals the file as it is on disk.
    const auto& entry = app->cloud->activity.events().front();
    EXPECT_EQ(entry.title, "Link copiado: Captura de tela a\xCC\x80s 10.png");
    EXPECT_EQ(entry.path, shot.string());
    EXPECT_TRUE(app->shotsPending.empty());
}

}  // namespace
