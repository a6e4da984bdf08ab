// The real program's "--test-cloud" against the stand-in server, in a terminal without a
// display: the lines and exit status of a whole run (through the test copy, which trusts the
// release the test signs) that replaces its copy of HalvoraCloud.app, of a run stopped by the
// server or by a package changed after signing, and of a run without its environment; and the
// password never readable from outside meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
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
        prepareAccount(*server, email);
        for (const char* name : {"home", "config/HALVORA", "data", "cache", "state", "tmp", "base"})
            fs::create_directories(folder / name);
        platform::atomicWrite(folder / "config/HALVORA/HalvoraCloud.json", json{{"server", server->base()}}.dump());
        // The install the run replaces: a copy of the build's own.
        fs::copy(HLV_BUNDLE_DIR, folder / "app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        publish(server->base(), release.release, release.package);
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
        entries.push_back("HLV_IA=");
        entries.push_back("HLV_TEST_RELEASE_KEY=" + release.key.publicBase64());
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
        return entries;
    }

    // The program's exit status; with `watchArguments`, what a reader of /proc/PID/cmdline sees is
    // checked all along the run.
    std::optional<int> run(const std::vector<std::string>& env, bool watchArguments = false,
                           const char* binary = HLV_SELFCHECK_APP) {
        testsupport::Child program;
        std::vector<std::string> argv = {binary, "--test-cloud", email, password};
        if (!program.start(argv, env, (folder / "saida").string())) return std::nullopt;
        std::optional<int> status;
        const auto limit = std::chrono::steady_clock::now() + 280s;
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

    std::string appVersion() const {
        auto info = platform::readPropertyList(folder / "app" / "Contents" / "Info.plist");
        return info ? (*info)["CFBundleShortVersionString"] : "(none)";
    }

    testsupport::TempFolder folder{"hlv-check-program"};
    PublishedRelease release{folder / "HalvoraCloud-1.1.zip"};
    std::string email;
    int looks = 0;
    bool passwordShown = false, emailMissing = false;
};

TEST_F(ProgramRun, ACleanRunPrintsEveryCheckReplacesTheAppAndNeverShowsThePassword) {
    EXPECT_EQ(run(environment(), true), 0);
    EXPECT_EQ(linesOf(printed()), cleanRun());
    EXPECT_EQ(appVersion(), "1.1");
    EXPECT_GT(looks, 10);
    EXPECT_FALSE(passwordShown) << "the password stood in /proc/PID/cmdline";
    EXPECT_FALSE(emailMissing) << "only the password is wiped";
}

TEST_F(ProgramRun, APackageChangedAfterSigningLeavesTheAppAsItWas) {
    {
        std::ofstream package(release.package, std::ios::binary | std::ios::app);
        package << "mais";
    }
    const auto before = testsupport::folderPrint(folder / "app");
    EXPECT_EQ(run(environment()), 1);
    auto printed = linesOf(this->printed());
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "\u2717 O arquivo baixado não confere. Nada foi alterado.") << this->printed();
    EXPECT_EQ(testsupport::folderPrint(folder / "app"), before);
}

TEST_F(ProgramRun, AnAccountWithoutRoomStopsAfterItsSecondCheck) {
    {
        std::lock_guard lock(server->mutex());
        server->findAccount(email)->extra["quota"] = 0;
    }
    EXPECT_EQ(run(environment(), false, HLV_APP_BIN), 1);
    EXPECT_EQ(printed(), "\u2713 " + labels[0] + "\n\u2717 entra na conta\n   situação: sem erro\n");
}

TEST_F(ProgramRun, WithoutItsEnvironmentItSaysSoAndTouchesNothing) {
    for (const char* missing : {"HLV_APP", "HLV_BASE"}) {
        EXPECT_EQ(run(environment(missing), false, HLV_APP_BIN), 1) << missing;
        EXPECT_EQ(printed(), "sem HLV_BASE\n") << missing;
        EXPECT_FALSE(fs::exists(folder / "base" / "account.json")) << missing;
        EXPECT_FALSE(fs::exists(folder / "base" / "nuvem")) << missing;
    }
    EXPECT_TRUE(server->requests().empty()) << "nothing reached the server";
}

}  // namespace
