#pragma once
// The cloud panel's tests: the one account service of the process on the stand-in server, the
// real keyring, a cloud folder and a home of the test's own, nobody signed in at the start, and
// the browser replaced by a list of the addresses it was asked to open.

#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/cloud/cloud_panel.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/workspace/workspace.h"
#include "tests/platform_qt/events.h"
#include "tests/server/fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace cloudtest {

namespace fs = std::filesystem;
using nlohmann::json;

// The data folder of the process's one account service: it is bound to the folder of its first
// use, so every test of the process shares this one.
inline const fs::path& dataFolder() {
    static const testsupport::TempFolder folder{"hlv-cloud-data"};
    return folder.path();
}

class CloudTest : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        savedBase_ = baseDir;
        savedHome_ = home;
        restore_ = true;
        baseDir = dataFolder().string();
        home = (folder / "home").string();
        fs::create_directories(home);
        fs::create_directories(cloud);
        Prefs::registerDefaults();
        Prefs::d().set("server", server->base());
        setCloudRoot("", cloud.string());
        signOutEveryone();
        platform::setWorkspaceHook([this](const std::string& verb, const std::string& target) {
            std::lock_guard lock(mutex_);
            opened_.push_back(verb + " " + target);
        });
    }
    void TearDown() override {
        platform::setWorkspaceHook(nullptr);
        if (!restore_) return;
        signOutEveryone();
        Prefs::d().remove("server");
        baseDir = savedBase_;
        home = savedHome_;
    }

    static void signOutEveryone() {
        for (const auto& account : Account::shared().saved()) {
            Account::shared().logout(account.email);
            platform::deleteAccountTokens(account.email);
        }
    }

    // A new account on the server (a two-step one with `code`), not signed in.
    std::string newAccount(const std::string& password = "senha1", const std::string& code = "") {
        std::string email = "ana." + platform::uuidText().substr(0, 8) + "@halvora.local";
        std::lock_guard lock(server->mutex());
        auto& account = server->addAccount(email, password, "Ana Souza");
        if (!code.empty()) account.extra["code"] = code;
        return email;
    }
    // Signs a new account in, as the app would have before.
    std::string signIn() {
        std::string email = newAccount();
        Account::shared().login(email, "senha1", "");
        EXPECT_TRUE(testsupport::waitUntil([&] { return Account::shared().me.email == email; }, 10000));
        server->clearRequests();
        forgetAuthBodies();
        return email;
    }

    // The "auth" bodies the server received, oldest first.
    static std::vector<json> authBodies() {
        std::lock_guard lock(server->mutex());
        const json& bodies = server->groupState("auth")["bodies"];
        return bodies.is_array() ? bodies.get<std::vector<json>>() : std::vector<json>{};
    }
    static void forgetAuthBodies() {
        std::lock_guard lock(server->mutex());
        server->groupState("auth")["bodies"] = json::array();
    }

    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    testsupport::TempFolder folder{"hlv-cloud"};
    fs::path cloud = folder / "HALVORA Cloud";

private:
    std::string savedBase_, savedHome_;
    bool restore_ = false;
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

// A panel set up as the application sets it up, with its view in the (hidden) window.
class PanelTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        if (IsSkipped()) return;
        panel = std::make_shared<CloudPanel>();
        panel->setup();
    }
    void TearDown() override {
        panel.reset();
        CloudTest::TearDown();
    }

    CloudView& view() { return *panel->view; }

    // Draws the view as the panel would, which also registers its click targets.
    QImage render() {
        QImage image(view().width(), view().height(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view().render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    void clickAt(platform::Point at) {
        testing_ui::press(view(), at.qt());
        testing_ui::release(view(), at.qt());
    }
    static void key(QWidget& to, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&to, &press);
    }

    std::shared_ptr<CloudPanel> panel;
};

// The panel of a real application object, connected as the preview connects it (no start-up:
// no timers, tray icon or watcher callback), with an empty feed and neither pause nor snooze.
class AppPanelTest : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        if (IsSkipped()) return;
        for (const char* key : {"pauseUntil", "snoozeUntil"}) Prefs::d().remove(key);
        fs::remove(dataFolder() / "activity.json");
        app = std::make_shared<App>();
        app->cloud->app = std::static_pointer_cast<CloudHost>(app);
        app->cloud->setup();
    }
    void TearDown() override {
        app.reset();
        for (const char* key : {"pauseUntil", "snoozeUntil"}) Prefs::d().remove(key);
        CloudTest::TearDown();
    }

    CloudView& view() { return *app->cloud->view; }
    CloudPanel& panel() { return *app->cloud; }

    // Signed in, the view laid out for it, its animations over.
    std::string signInSettled() {
        std::string email = signIn();
        view().layoutLogin();
        settle();
        return email;
    }
    void settle() {
        view().openedAt = CloudView::distantPast;
        view().menuAt = CloudView::distantPast;
    }

    // Draws the view as the panel would, which also registers its click targets; `at` is where
    // the pointer rests meanwhile.
    QImage render(platform::Point at = CloudView::outside) {
        view().mouse = at;
        QImage image(view().width(), view().height(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view().render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    // A press on the point after a draw with the pointer there.
    void clickAt(platform::Point at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        render(at);
        QPointF point = at.qt();
        QMouseEvent press(QEvent::MouseButtonPress, point, view().mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          modifiers);
        QApplication::sendEvent(&view(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, view().mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QApplication::sendEvent(&view(), &release);
    }
    // Writes a file with its modification time `age` seconds ago, making its folders.
    static void file(const fs::path& path, double age = 0, const std::string& content = "x") {
        fs::create_directories(path.parent_path());
        platform::atomicWrite(path, content);
        auto when = fs::file_time_type::clock::now() -
                    std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(age));
        fs::last_write_time(path, when);
    }

    std::shared_ptr<App> app;
};

}  // namespace cloudtest
