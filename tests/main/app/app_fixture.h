#pragma once
// The application as the app's tests make it: with a home, data folder and cloud folder of the
// test's own (AppFixture), or signed in to the stand-in server with the desktop's notifications
// recorded (SignedInAppFixture). A fixture names the settings its tests touch (removed before and
// after each test) and puts in place what must be there before the application is made.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "platform/task/task.h"
#include "tests/main/sync/pass_fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/temp_folder.h"

namespace apptest {

class AppFixture : public ::testing::Test {
protected:
    // `keys`: the settings the tests touch.
    explicit AppFixture(std::vector<std::string> keys) : keys_(std::move(keys)) {}

    // True where the tests talk to the session bus: without one they skip.
    virtual bool needsBus() const { return false; }
    // Runs once the folders and the settings are in place, right before the application is made.
    virtual void beforeApp() {}

    void SetUp() override {
        if (needsBus()) {
            if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        }
        savedHome_ = home;
        savedBase_ = baseDir;
        saved_ = true;
        home = (folder / "home").string();
        baseDir = (folder / "data").string();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(baseDir);
        std::filesystem::create_directories(cloud);
        setCloudRoot("", cloud.string());
        Prefs::registerDefaults();
        for (const auto& key : keys_) Prefs::d().remove(key);
        beforeApp();
        if (HasFatalFailure()) return;
        app = std::make_shared<App>();
    }
    void TearDown() override {
        app.reset();
        platform::setClock(nullptr);
        if (saved_) {
            home = savedHome_;
            baseDir = savedBase_;
        }
        for (const auto& key : keys_) Prefs::d().remove(key);
    }

    testsupport::TempFolder folder{"hlv-app"};
    std::filesystem::path cloud = folder / "HALVORA Cloud";
    std::shared_ptr<App> app;

private:
    std::vector<std::string> keys_;
    std::string savedHome_, savedBase_;
    bool saved_ = false;  // false when the test skipped before anything was changed
};

// A signed-in account on the stand-in server (passtest::PassTest: its cloud folder and home are
// the test's own), no share links asked for yet, and the desktop's notifications recorded.
class SignedInAppFixture : public passtest::PassTest {
protected:
    // `keys`: the settings the tests touch.
    explicit SignedInAppFixture(std::vector<std::string> keys) : keys_(std::move(keys)) {}

    // Runs once the account and the settings are in place, right before the application is made.
    virtual void beforeApp() {}

    void SetUp() override {
        PassTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(notifications.running()) << notifications.problem();
        for (const auto& key : keys_) Prefs::d().remove(key);
        forgetShares();
        beforeApp();
        if (HasFatalFailure()) return;
        app = std::make_shared<App>();
    }
    void TearDown() override {
        app.reset();
        for (const auto& key : keys_) Prefs::d().remove(key);
        PassTest::TearDown();
    }

    testsupport::RecordingNotifications notifications{"HALVORA Cloud", ::getpid()};
    std::shared_ptr<App> app;

private:
    std::vector<std::string> keys_;
};

}  // namespace apptest
