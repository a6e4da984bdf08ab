// "--diag-online" of the real program: what it prints signed out, with the drive off and with it
// on, and what "ligar" changes. It reads the session keyring and may start HLVFinder on a real
// mount: "OnBus".
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "platform/fileprovider/drive_process.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/secret/secret.h"
#include "tests/server/fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/fuse.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Starts the built program as a child process and compares what it prints with the state on disk
// and on the test server. settings() writes the configuration the child reads, signIn() leaves an
// account in its data folder, diag() runs it and registered() reads back the domains it left in
// the container. Both sides meet only in the temporary root, the session keyring and the server,
// so settings() and signIn() have to come before the diag() call that relies on them.
class DiagOnlineOnBus : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        for (const char* folder : {"home", "data", "config/HALVORA", "share"}) fs::create_directories(root / folder);
        // Only the path is set here. The folder is not created, so a test that needs files in it
        // makes it first, and the signed-out test can check that the program leaves no domain list
        // there.
        container = root / "share" / "group.app.halvora.cloud";
    }
    void TearDown() override {
        // The e-mail is empty until signIn() sets it. The tokens are in the session keyring, which
        // outlives the temporary root, so they must be deleted by hand.
        if (!email.empty()) {
            platform::deleteAccountTokens(email);
            platform::deleteHandOver();
        }
        ServerTest::TearDown();
    }
    void settings(bool online) {
        // The stream is a temporary that truncates the file and closes it at the end of the
        // statement, so a child started next reads a complete file with these two keys and nothing
        // from an earlier call.
        std::ofstream(root / "config/HALVORA/HalvoraCloud.json")
            << json{{"server", server->base()}, {"online", online}}.dump();
    }
    std::vector<std::string> environment() const {
        std::vector<std::string> env;
        // Passed on from the test's own environment for the bus, the program search and the
        // runtime folder. A variable that is not set is left out instead of being passed empty.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "PATH", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("HLV_BASE=" + (root / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        // This is the parent of the container, so the domains the child registers are found by
        // registered() in the test process.
        env.push_back("XDG_DATA_HOME=" + (root / "share").string());
        env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        return env;
    }
    std::string diag(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{HLV_APP_BIN, "--diag-online"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto done = platform::runCapturing(argv, environment(), root.path(), 60s, 1s);
        // EXPECT, since ASSERT cannot be used in a function that returns a value. The output still
        // goes back to the caller for its own comparison.
        EXPECT_EQ(done.status, 0) << done.output;
        return done.output;
    }
    void signIn() {
        // Eight random characters keep the keyring entries of separate runs apart.
        email = "diag." + platform::uuidText().substr(0, 8) + "@halvora.local";
        {
            // The server answers requests while the test runs, so the account is added under its
            // mutex. The block ends the lock before login(), which needs an answer from that same
            // server.
            std::lock_guard lock(server->mutex());
            server->addAccount(email, "senha", "Ana");
        }
        // This sets the server for the login made in the test process. The child takes its address
        // from settings().
        Prefs::d().set("server", platform::Value(server->base()));
        Account account((root / "data" / "account.json").string());
        account.login(email, "senha", "");
        ASSERT_TRUE(account.signedIn());
    }
    // What the drive of a registered domain is, seen from here.
    std::vector<platform::FileProviderDomain> registered() const {
        return platform::FileProviderManager::domains(container);
    }

    testsupport::TempFolder root{"hlv-diag"};
    fs::path container;
    std::string email;
    std::optional<platform::FileProviderDomain> domain;
};

TEST_F(DiagOnlineOnBus, SignedOutPrintsTheStateAndChangesNothing) {
    settings(false);
    EXPECT_EQ(diag(), "conta: false email: false ligado: false\ndominios: []\n");
    EXPECT_FALSE(fs::exists(container / "dominios.json"));
    EXPECT_FALSE(fs::exists(root / "data" / "account.json"));
}

TEST_F(DiagOnlineOnBus, LigarWithTheDriveOffRemovesEveryDomain) {
    settings(false);
    fs::create_directories(container);
    // One domain left from before, with the drive now off. The output must list it before "ligar"
    // acts and show an empty list afterwards, and conta.json has to go as well.
    platform::atomicWrite(container / "dominios.json",
                          json::array({{{"id", "c00000000000000d1"}, {"displayName", "Velha"}}}).dump(), 0600);
    platform::atomicWrite(container / "conta.json", "{}", 0600);
    EXPECT_EQ(diag({"ligar"}),
              "conta: false email: false ligado: false\n"
              "dominios: [\"c00000000000000d1 ativado=false\"]\n"
              "resposta: ok precisa clicar: false\n"
              "dominios: []\n");
    EXPECT_TRUE(registered().empty());
    EXPECT_FALSE(fs::exists(container / "conta.json"));
}

TEST_F(DiagOnlineOnBus, LigarSignedInWithTheDriveOnServesOneDomain) {
    // Checked before signIn(), so a skipped run puts nothing in the keyring.
    if (auto why = testsupport::noFuse()) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(signIn());
    settings(true);
    auto output = diag({"ligar"});
    std::smatch found;
    ASSERT_TRUE(std::regex_search(output, found, std::regex("dominios: \\[\"(c[0-9a-f]{16}) ativado=true\"\\]\n$")))
        << output;
    // The quote in the searched text makes it skip the first, empty "dominios: []" and stop at the
    // list that holds the new domain.
    EXPECT_EQ(output.substr(0, output.find("dominios: [\"")),
              "conta: true email: true ligado: true\ndominios: []\nresposta: ok precisa clicar: false\n");
    EXPECT_EQ(output.find(email), std::string::npos) << "never the e-mail";
    ASSERT_EQ(registered().size(), 1u);
    domain = registered()[0];
    EXPECT_EQ(domain->identifier, found[1].str());
    // The drive outlives the run; the test stops it.
    auto done = platform::runCapturing({HLV_APP_BIN, "--diag-online"}, environment(), root.path(), 60s, 1s);
    EXPECT_NE(done.output.find("ativado=true"), std::string::npos) << done.output;
    // A new process reads the changed file, and "ligar" with the drive off removes the domain, as
    // in the test above.
    settings(false);
    diag({"ligar"});
    EXPECT_TRUE(registered().empty());
}

}  // namespace
