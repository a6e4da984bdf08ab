// Start at login as the application does it: the first launch, the check at every launch, the
// switch and its toast, over a real unit folder in a home of its own, with systemctl answered
// by the test.

#include "platform/login/login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "tests/main/app/app_fixture.h"
#include "tests/support/main_loop.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr const char* onToast = "Vai abrir sozinho ao ligar o computador";
constexpr const char* offToast = "Não abre mais ao iniciar";

// systemctl as the test answers it; shared with the runner, which may outlive a test.
struct Systemctl {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
    std::optional<int> answer = 0;
    bool linksLikeSystemd = true;  // a successful enable makes systemd's own (absolute) link
};

class StartAtLogin : public apptest::AppFixture {
protected:
    StartAtLogin() : AppFixture({"loginSet", "origin", "compact", "mode"}) {}
    // The settings store stays where the test program put it; only the unit folder moves.
    void beforeApp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", (folder / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "home/.config").c_str(), 1);
        platform::setSystemctlRunner([state = systemctl](const std::vector<std::string>& argv) {
            std::lock_guard lock(state->mutex);
            state->calls.push_back(argv);
            if (state->answer == 0 && state->linksLikeSystemd && argv.size() == 4 && argv[2] == "enable") {
                fs::path unit = App::agentPlist();
                fs::path link = platform::loginLink(unit);
                fs::create_directories(link.parent_path());
                std::error_code ignored;
                fs::create_symlink(unit, link, ignored);
            }
            return state->answer;
        });
        running = platform::runningExecutable()->string();
    }
    void SetUp() override {
        AppFixture::SetUp();
        if (!app) return;
        app->buildPanel();
    }
    void TearDown() override {
        AppFixture::TearDown();
        // Never the real systemctl from here: it would reach the user's own manager.
        platform::setSystemctlRunner([](const std::vector<std::string>&) { return std::optional<int>(); });
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // The panel's toast once one came since the last `clearToast`, or nothing when the wait ran out.
    std::vector<std::string> toast(std::chrono::milliseconds limit = 10s) {
        testsupport::waitUntil([&] { return app->view->toast.has_value(); }, static_cast<int>(limit.count()));
        if (!app->view->toast) return {};
        return {app->view->toast->text};
    }
    void clearToast() { app->view->toast.reset(); }
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(systemctl->mutex);
        return systemctl->calls;
    }
    static std::vector<std::string> systemctlCall(const std::string& verb) {
        return {"systemctl", "--user", verb, "app.halvora.cloud.service"};
    }

    // A unit and its link as an earlier launch left them.
    void installed(const std::string& text) {
        fs::create_directories(link().parent_path());
        platform::atomicWrite(unit(), text);
        fs::create_symlink(fs::path("../app.halvora.cloud.service"), link());
    }
    fs::path unit() const { return folder / "home/.config/systemd/user/app.halvora.cloud.service"; }
    fs::path link() const {
        return folder / "home/.config/systemd/user/graphical-session.target.wants/app.halvora.cloud.service";
    }
    std::optional<platform::LoginUnitReading> reading() const {
        auto text = platform::readFile(unit());
        return text ? platform::readLoginUnit(*text) : std::nullopt;
    }

    std::shared_ptr<Systemctl> systemctl = std::make_shared<Systemctl>();
    std::string running;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(StartAtLogin, TheUnitLivesInTheUserUnitFolderOfTheConfigFolder) {
    EXPECT_EQ(App::agentPlist(), unit().string());
    // A relative XDG_CONFIG_HOME is not a config folder: ~/.config is.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(App::agentPlist(), (folder / "home/.config/systemd/user/app.halvora.cloud.service").string());
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(App::agentPlist(), (folder / "home/.config/systemd/user/app.halvora.cloud.service").string());
}

TEST_F(StartAtLogin, FirstLaunchTurnsItOnOnceAndSaysSo) {
    EXPECT_FALSE(app->loginEnabled());
    app->checkLogin();
    EXPECT_EQ(Prefs::d().object("loginSet"), platform::Value(true));
    EXPECT_EQ(toast(), std::vector<std::string>{onToast});
    EXPECT_TRUE(app->loginEnabled());
    EXPECT_EQ(reading(), (platform::LoginUnitReading{running, true}));
    EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{systemctlCall("enable")});
    // systemd's own link stays as it made it.
    EXPECT_EQ(fs::read_symlink(link()), unit());
    // The next launch finds it as it should be.
    clearToast();
    app->checkLogin();
    EXPECT_EQ(toast(300ms), std::vector<std::string>{});
}

// At every later launch the unit is rewritten when it no longer starts this program or comes
// from before KillMode=; any other unit is left as it is.
TEST_F(StartAtLogin, TheLaunchCheckRewritesOnlyAStaleUnit) {
    Prefs::d().set("loginSet", platform::Value(true));
    auto unitFor = [](const std::string& program) { return *platform::loginUnitText(App::agentLabel, program); };
    auto withoutKillMode = [](std::string text) {
        size_t at = text.find("KillMode=process\n");
        return text.erase(at, std::string("KillMode=process\n").size());
    };
    const struct {
        const char* name;
        std::string text;
        bool rewritten;
    } cases[] = {
        {"the program moved", unitFor("/antigo/lugar/HalvoraCloud"), true},
        {"no KillMode", withoutKillMode(unitFor(running)), true},
        {"ExecStart names no program", "[Service]\nExecStart=\nKillMode=process\n", true},
        {"present and equal", unitFor(running), false},
        {"KillMode of another value", "[Service]\nExecStart=\"" + running + "\"\nKillMode=mixed\n", false},
        {"no ExecStart", "[Service]\nRestart=on-failure\n", false},
        {"does not read", "[Service]\nExecStart=\"/open quote\n", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(folder / "home");
        installed(test.text);
        clearToast();
        {
            std::lock_guard lock(systemctl->mutex);
            systemctl->calls.clear();
        }
        app->checkLogin();
        if (test.rewritten) {
            EXPECT_EQ(toast(), std::vector<std::string>{onToast});
            EXPECT_EQ(reading(), (platform::LoginUnitReading{running, true}));
            EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{systemctlCall("enable")});
        } else {
            EXPECT_EQ(toast(300ms), std::vector<std::string>{});
            EXPECT_EQ(platform::readFile(unit()), test.text);
            EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{});
        }
        EXPECT_TRUE(app->loginEnabled());
    }
}

// Turned off by the user, it stays off: no unit, or a unit left without its link.
TEST_F(StartAtLogin, OffStaysOff) {
    Prefs::d().set("loginSet", platform::Value(true));
    app->checkLogin();
    EXPECT_FALSE(fs::exists(unit()));
    fs::create_directories(unit().parent_path());
    std::string old = *platform::loginUnitText(App::agentLabel, "/antigo/lugar/HalvoraCloud");
    platform::atomicWrite(unit(), old);
    app->checkLogin();
    EXPECT_EQ(toast(300ms), std::vector<std::string>{});
    EXPECT_EQ(platform::readFile(unit()), old);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{});
}

// The toast tells what happened, not what was asked: a folder that cannot be made stays off.
TEST_F(StartAtLogin, AFailedTurningOnSaysItWillNotStart) {
    fs::create_directories(folder / "home/.config");
    std::ofstream(folder / "home/.config/systemd") << "a file where the folder should be";
    app->setLogin(true);
    EXPECT_EQ(toast(), std::vector<std::string>{offToast});
    EXPECT_FALSE(app->loginEnabled());
}

// Where systemctl cannot enable the unit (none installed, no user manager, out of time), the
// link the user manager reads at the next login is made here.
TEST_F(StartAtLogin, WithoutSystemctlTheLinkIsMadeHere) {
    const struct {
        const char* name;
        std::optional<int> answer;
        bool linksLikeSystemd;
    } cases[] = {
        {"no systemctl or out of time", std::nullopt, false},
        {"no user manager", 1, false},
        {"done, but no link where we look", 0, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(folder / "home");
        clearToast();
        {
            std::lock_guard lock(systemctl->mutex);
            systemctl->answer = test.answer;
            systemctl->linksLikeSystemd = test.linksLikeSystemd;
        }
        app->setLogin(true);
        EXPECT_EQ(toast(), std::vector<std::string>{onToast});
        EXPECT_EQ(fs::read_symlink(link()), fs::path("../app.halvora.cloud.service"));
        EXPECT_TRUE(app->loginEnabled());
    }
}

TEST_F(StartAtLogin, TurningOffDisablesAndRemovesEvenWhenSystemctlFails) {
    for (std::optional<int> answer : {std::optional<int>(0), std::optional<int>(1), std::optional<int>()}) {
        SCOPED_TRACE(answer ? std::to_string(*answer) : "none");
        installed(*platform::loginUnitText(App::agentLabel, running));
        clearToast();
        {
            std::lock_guard lock(systemctl->mutex);
            systemctl->calls.clear();
            systemctl->answer = answer;
        }
        app->setLogin(false);
        EXPECT_EQ(toast(), std::vector<std::string>{offToast});
        EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
        EXPECT_FALSE(fs::exists(unit()));
        EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{systemctlCall("disable")});
    }
    // Already off: the same toast.
    clearToast();
    app->setLogin(false);
    EXPECT_EQ(toast(), std::vector<std::string>{offToast});
}

// Two quick toggles take turns: each one flips what the one before left.
TEST_F(StartAtLogin, QuickTogglesApplyInOrder) {
    app->toggleLogin();
    app->toggleLogin();
    app->toggleLogin();
    // Once all three ran in the order asked and their toasts came, the third's is the one shown.
    EXPECT_TRUE(testsupport::waitUntil([&] { return calls().size() == 3; }, 10000));
    testsupport::waitUntil([] { return false; }, 500);
    EXPECT_EQ(toast(), std::vector<std::string>{onToast});
    EXPECT_TRUE(app->loginEnabled());
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{systemctlCall("enable"), systemctlCall("disable"),
                                                              systemctlCall("enable")}));
}

}  // namespace
