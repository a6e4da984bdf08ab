// The application following the account: what an account change re-points, and share links
// made against the stand-in server.

#include <gtest/gtest.h>

#include "main/app/app.h"
#include "platform/ui/pasteboard.h"
#include "tests/main/app/app_fixture.h"
#include "tests/main/sync/pass_fixture.h"
#include "tests/support/desktop_bus.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using passtest::waitUntil;
using platform::Value;

// The drive node as an account change reaches it.
struct NodeStandIn : DriveNodeLink {
    int restarts = 0;
    void restart() override { ++restarts; }
    std::vector<std::string> sharePaths() const override { return {}; }
};

class AppAccountOnBus : public apptest::SignedInAppFixture {
protected:
    AppAccountOnBus() : SignedInAppFixture({"nLinks", "snoozeUntil"}) {}
    void SetUp() override {
        SignedInAppFixture::SetUp();
        if (!app) return;
        node = std::make_shared<NodeStandIn>();
        app->node = node;
    }
    const ActivityLog::Event* newest() const {
        const auto& events = app->cloud->activity.events();
        return events.empty() ? nullptr : &events.front();
    }

    std::shared_ptr<NodeStandIn> node;
};

TEST_F(AppAccountOnBus, AChangeReappliesTheDriveOnlyWhenServerTokenOrEmailChanged) {
    app->accountChanged();
    EXPECT_EQ(node->restarts, 1);
    EXPECT_EQ(app->watchedRoot, cloud.string());
    EXPECT_EQ(platform::readFile(folder / "share" / "group.app.halvora.cloud" / "menu.json"),
              nlohmann::json({{"root", cloud.string()}}).dump());
    // A refresh that changes none of the three re-picks the folder but leaves the drive alone.
    std::string who = app->onlineWho;
    app->accountChanged();
    EXPECT_EQ(node->restarts, 1);
    EXPECT_EQ(app->onlineWho, who);
    EXPECT_EQ(who.find(server->base()), 0u);
    // Signing out takes the token and the profile: the key changes, the folder stays in use.
    Account::shared().logout(email);
    email.clear();
    ASSERT_TRUE(waitUntil([&] { return !Account::shared().signedIn(); }, 5000));
    EXPECT_EQ(node->restarts, 1) << "the account's own callback is the app's only once it is installed";
    app->accountChanged();
    EXPECT_EQ(node->restarts, 2);
    EXPECT_EQ(app->onlineWho, server->base());
    EXPECT_EQ(app->watchedRoot, cloud.string());
    // The file-manager menu learns that nobody is signed in.
    auto published = platform::readFile(folder / "share" / "group.app.halvora.cloud" / "menu.json");
    EXPECT_EQ(published, R"({"root":""})");
}

TEST_F(AppAccountOnBus, TheWatcherMovesOnlyToAnotherFolder) {
    app->accountChanged();
    ASSERT_EQ(app->watchedRoot, cloud.string());
    // Another account with a folder of its own: the watcher follows it.
    std::string other = "outra." + platform::uuidText().substr(0, 8) + "@exemplo.com";
    {
        std::lock_guard lock(server->mutex());
        server->addAccount(other, "senha", "Bia");
    }
    used.push_back(other);
    fs::path otherCloud = folder / "Bia Cloud";
    setCloudRoot(other, otherCloud.string());
    Account::shared().login(other, "senha", "");
    app->accountChanged();
    EXPECT_EQ(app->watchedRoot, otherCloud.string());
    // Back to the first: its remembered folder again.
    Account::shared().use(email);
    app->accountChanged();
    EXPECT_EQ(app->watchedRoot, cloud.string());
}

TEST_F(AppAccountOnBus, ALinkGoesOnTheClipboardIntoTheFeedAndIntoANotification) {
    platform::setPasteboardText("antes");
    // A name that reaches the app decomposed is sent composed.
    std::string decomposed = "Relato\xCC\x81rio.txt";
    write(cloud / "Docs" / decomposed, "x");
    app->copyLink((cloud / "Docs" / decomposed).string(), false);
    ASSERT_TRUE(waitUntil([&] { return platform::pasteboardText() != "antes"; }, 10000));
    auto bodies = shareBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              (nlohmann::json{{"action", "create"}, {"path", "Docs/Relat\xC3\xB3rio.txt"}, {"folder", false}}));
    EXPECT_EQ(platform::pasteboardText(), server->base() + "/s/1");
    ASSERT_TRUE(newest());
    EXPECT_EQ(newest()->icon, "link");
    EXPECT_EQ(newest()->title, "Link copiado: " + decomposed);
    EXPECT_EQ(newest()->detail, "Cole onde quiser compartilhar");
    EXPECT_EQ(newest()->path, (cloud / "Docs" / decomposed).string());
    auto received = notifications.waitFor(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "HALVORA · Link copiado");
    EXPECT_EQ(received[0].body, decomposed);
    // A folder is sent as one; the links notification follows its own switch.
    Prefs::d().set("nLinks", Value(false));
    app->copyLink((cloud / "Docs").string(), true);
    ASSERT_TRUE(waitUntil([&] { return platform::pasteboardText() == server->base() + "/s/2"; }, 10000));
    EXPECT_EQ(shareBodies().back()["folder"], true);
    EXPECT_EQ(notifications.waitFor(2, 300ms).size(), 1u);
}

TEST_F(AppAccountOnBus, ARefusalOrAReplyWithoutUrlLeavesTheClipboardAlone) {
    platform::setPasteboardText("antes");
    write(cloud / "a.txt", "x");
    size_t before = app->cloud->activity.events().size();
    devserver::Fault empty;
    empty.method = "POST";
    empty.path = "/api/share";
    empty.status = 200;
    empty.body = "{}";
    server->addFault(empty);
    app->copyLink((cloud / "a.txt").string(), false);
    // The fault answers in the handler's place: the request is seen among the recorded ones.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("POST", "/api/share").empty(); }, 10000));
    // Give the answer time to come back: nothing may change.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(app->cloud->activity.events().size(), before);
    devserver::Fault refusal = empty;
    refusal.status = 404;
    refusal.body = R"({"message": "Arquivo não encontrado."})";
    server->addFault(refusal);
    app->copyLink((cloud / "a.txt").string(), false);
    ASSERT_TRUE(waitUntil([&] { return app->cloud->activity.events().size() > before; }, 10000));
    EXPECT_EQ(newest()->icon, "exclamationmark.triangle");
    EXPECT_EQ(newest()->title, "Não criei o link");
    EXPECT_EQ(newest()->detail, "Arquivo não encontrado.");
    EXPECT_FALSE(newest()->path);
    EXPECT_EQ(platform::pasteboardText(), "antes");
    EXPECT_TRUE(notifications.waitFor(1, 300ms).empty());
}

TEST_F(AppAccountOnBus, APathOutsideTheCloudFolderGetsNoLinkAndSendsNothing) {
    const std::string outside[] = {(folder / "home" / "nota.txt").string(), cloud.string(), cloud.string() + "/",
                                   cloud.string() + " backup/nota.txt"};
    for (const auto& path : outside) {
        SCOPED_TRACE(path);
        app->copyLink(path, false);
        ASSERT_TRUE(newest());
        EXPECT_EQ(newest()->title, "Não criei o link");
        EXPECT_EQ(newest()->detail, "Este arquivo não está na nuvem");
    }
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(shareBodies().empty());
}

}  // namespace
