// The real program's "--test-cloud" against the stand-in server, in a terminal without a
// display: the lines and exit status of a whole run, of a run stopped by the server, and of a
// run without its environment; and the password never readable from outside meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/main/selfcheck/check_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace checktest;
using namespace std::chrono_literals;

class ProgramRun : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        email = "programa." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        std::lock_guard lock(server->mutex());
        server->addAccount(email, password, "Ana").extra["ai"] = true;
        for (const char* name : {"home", "config/HALVORA", "data", "cache", "state", "tmp", "base", "app"})
            fs::create_directories(folder / name);
        platform::atomicWrite(folder / "config/HALVORA/HalvoraCloud.json", json{{"server", server->base()}}.dump());
    }
    void TearDown() override {
        if (!email.empty()) platform::deleteAccountTokens(email);
    }

    // The environment of a terminal without a display, with HOME, the XDG folders and HLV_BASE
    // on one file system; `without` leaves one of the self-check's variables out.
    std::vector<std::string> environment(const std::string& without = "") const {
        std::vector<std::string> entries = {
            "HOME=" + (folder / "home").string(),
            "XDG_CONFIG_HOME=" + (folder / "config").string(),
            "XDG_DATA_HOME=" + (folder / "data").string(),
            "XDG_CACHE_HOME=" + (folder / "cache").string(),
            "XDG_STATE_HOME=" + (folder / "state").string(),
            "TMPDIR=" + (folder / "tmp").string(),
            "PATH=/usr/bin:/bin",
        };
        if (without != "HLV_BASE") entries.push_back("HLV_BASE=" + (folder / "base").string());
        if (without != "HLV_APP") entries.push_back("HLV_APP=" + (folder / "app").string());
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
        return entries;
    }

    // The program's exit status; with `watchArguments`, what a reader of /proc/PID/cmdline sees is
    // checked all along the run.
    std::optional<int> run(const std::vector<std::string>& env, bool watchArguments = false) {
        testsupport::Child program;
        std::vector<std::string> argv = {HLV_APP_BIN, "--test-cloud", email, password};
        if (!program.start(argv, env, (folder / "saida").string())) return std::nullopt;
        std::optional<int> status;
        const auto limit = std::chrono::steady_clock::now() + 240s;
        while (!(status = program.wait(20ms)) && std::chrono::steady_clock::now() < limit) {
            // Until `main` runs, the arguments stand as they were given: looked at from the first
            // line on, when the run has long begun.
            if (!watchArguments || printed().empty()) continue;
            auto shown = platform::readFile("/proc/" + std::to_string(program.pid()) + "/cmdline");
            if (shown && !shown->empty()) {
                ++looks;
                if (shown->find(password) != std::string::npos) passwordShown = true;
                if (shown->find(email) == std::string::npos) emailMissing = true;
            }
        }
        return status;
    }
    std::string printed() const { return platform::readFile(folder / "saida").value_or(""); }

    testsupport::TempFolder folder{"hlv-check-program"};
    std::string email;
    int looks = 0;
    bool passwordShown = false, emailMissing = false;
};

TEST_F(ProgramRun, ACleanRunPrintsEveryCheckThenTheInterimLineAndNeverShowsThePassword) {
    EXPECT_EQ(run(environment(), true), 2);
    EXPECT_EQ(linesOf(printed()), cleanRun());
    EXPECT_GT(looks, 10);
    EXPECT_FALSE(passwordShown) << "the password stood in /proc/PID/cmdline";
    EXPECT_FALSE(emailMissing) << "only the password is wiped";
}

TEST_F(ProgramRun, AnAccountWithoutRoomStopsAfterItsSecondCheck) {
    {
        std::lock_guard lock(server->mutex());
        server->findAccount(email)->extra["quota"] = 0;
    }
    EXPECT_EQ(run(environment()), 1);
    EXPECT_EQ(printed(), "\u2713 " + labels[0] + "\n\u2717 entra na conta\n   situação: sem erro\n");
}

TEST_F(ProgramRun, WithoutItsEnvironmentItSaysSoAndTouchesNothing) {
    for (const char* missing : {"HLV_APP", "HLV_BASE"}) {
        EXPECT_EQ(run(environment(missing)), 1) << missing;
        EXPECT_EQ(printed(), "sem HLV_BASE\n") << missing;
        EXPECT_FALSE(fs::exists(folder / "base" / "account.json")) << missing;
        EXPECT_FALSE(fs::exists(folder / "base" / "nuvem")) << missing;
    }
    EXPECT_TRUE(server->requests().empty()) << "nothing reached the server";
}

}  // namespace
