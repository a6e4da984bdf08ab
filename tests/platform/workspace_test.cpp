/*
 * Checks how platform::openURL, openPath and reveal hand addresses and paths to the desktop. Calls
 * are observed in three ways: a hook that records verb and target, a FakeOpener that tells what
 * xdg-open was given, and a RecordingFileManager on the session bus that keeps the calls it
 * receives. The hook outlives a single call, so one fixture clears it after each test and the
 * other before.
 */
#include "platform/workspace/workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/desktop_bus.h"
#include "tests/support/fake_opener.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using testsupport::FakeOpener;

class Workspace : public ::testing::Test {
protected:
    // The recording hook points at this fixture, so it must be gone before the fixture is, or a
    // later call would write into a dead object.
    void TearDown() override { platform::setWorkspaceHook(nullptr); }

    void record() {
        platform::setWorkspaceHook(
            [this](const std::string& verb, const std::string& target) { calls.emplace_back(verb, target); });
    }
    std::vector<std::pair<std::string, std::string>> calls;
};

TEST_F(Workspace, OnlyWebAddressesAreOpened) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://halvora.app/conta", true},
        {"HTTPS://x", true},
        {"Http://localhost:8080/a?b=c#d", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"https", false},
        {"httpsx://x", false},
        {" https://x", false},
        {"ftp://x", false},
        {"/home/user/https://x", false},
        {"mailto:a@b.c", false},
    };
    record();
    for (const auto& c : cases) {
        calls.clear();
        EXPECT_EQ(platform::openURL(c.url), c.opened) << c.url;
        if (c.opened) {
            EXPECT_EQ(calls, (decltype(calls){{"url", c.url}})) << c.url;
        } else {
            EXPECT_TRUE(calls.empty()) << "nothing starts for " << c.url;
        }
    }
}

TEST_F(Workspace, AnAddressReachesXdgOpenAsOneArgument) {
    FakeOpener opener;
    // The space, quotes, & and $(id) would be split or run by a shell, so getting the same text
    // back shows that none took part.
    ASSERT_TRUE(platform::openURL("https://halvora.app/a b?q='x'&r=$(id)"));
    EXPECT_EQ(opener.opened(), "https://halvora.app/a b?q='x'&r=$(id)");
}

TEST_F(Workspace, PathsReachXdgOpenWholeAndAbsolute) {
    // An absolute path goes through unchanged. A relative one is joined to the current folder:
    // from /tmp, -v becomes /tmp/-v, which cannot be read as an option.
    const std::pair<fs::path, std::string> cases[] = {
        {"/srv/Área de Trabalho/it's $HOME `x`.txt", "/srv/Área de Trabalho/it's $HOME `x`.txt"},
        // Relative, it would be taken for an address.
        {"https:x", (fs::current_path() / "https:x").string()},
        {"-v", (fs::current_path() / "-v").string()},
    };
    for (const auto& [path, expected] : cases) {
        // A new opener for each case, so that what it reports belongs to this call alone.
        FakeOpener opener;
        ASSERT_TRUE(platform::openPath(path));
        EXPECT_EQ(opener.opened(), expected);
    }
    EXPECT_FALSE(platform::openPath(""));
}

TEST_F(Workspace, TheHookGetsEveryRevealedItem) {
    record();
    platform::reveal({"/srv/a.txt", "/srv/b c"});
    platform::reveal({});
    // One call for each item, in the order given, and none for the empty list.
    EXPECT_EQ(calls, (decltype(calls){{"reveal", "/srv/a.txt"}, {"reveal", "/srv/b c"}}));
}

class RevealOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        platform::setWorkspaceHook(nullptr);
    }
};

TEST_F(RevealOnBus, TheFileManagerGetsPercentEncodedFileAddresses) {
    testsupport::RecordingFileManager fileManager;
    ASSERT_TRUE(fileManager.running()) << fileManager.problem();
    platform::reveal(
        {"/srv/Área de Trabalho/Relatório 100% #1 ünï.txt", "/srv/a-b_c.d~e/f+g&h=i?j;k'l\"m", "/srv/pasta/"});
    auto calls = fileManager.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    // Letters, digits and - _ . ~ / stay as they are, and other bytes become % and two hex digits:
    // Á is two bytes, so %C3%81, and a literal % is %25. The folder keeps its trailing slash. All
    // three items travel in one call.
    EXPECT_EQ(calls[0].uris,
              (std::vector<std::string>{
                  "file:///srv/%C3%81rea%20de%20Trabalho/Relat%C3%B3rio%20100%25%20%231%20%C3%BCn%C3%AF.txt",
                  "file:///srv/a-b_c.d~e/f%2Bg%26h%3Di%3Fj%3Bk%27l%22m",
                  "file:///srv/pasta/",
              }));
    EXPECT_EQ(calls[0].startupId, "");
}

// Where no file manager takes the call, the folder of the first item opens instead.
TEST_F(RevealOnBus, WithoutAFileManagerTheFirstItemsFolderOpens) {
    enum class Bus { none, nobodyOwnsTheName, fileManagerFails };
    testsupport::TempFolder folder{"hlv-reveal"};
    // A copy, since the variable is changed below and has to be put back after each round.
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    for (Bus bus : {Bus::none, Bus::nobodyOwnsTheName, Bus::fileManagerFails}) {
        // Lives for one round, so the file manager of the last case is not on the bus during the
        // first two.
        std::optional<testsupport::RecordingFileManager> fileManager;
        if (bus == Bus::fileManagerFails) {
            fileManager.emplace();
            ASSERT_TRUE(fileManager->running()) << fileManager->problem();
            // The call still arrives and is recorded, but the answer is an error.
            fileManager->failWith("org.freedesktop.DBus.Error.Failed");
        }
        if (bus == Bus::none)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "nada").string()).c_str(), 1);
        FakeOpener opener;
        auto started = std::chrono::steady_clock::now();
        platform::reveal({"/srv/Área de Trabalho/Relatório #1.txt", "/srv/outra/b.txt"});
        // Only EXPECT is used until the address is restored: an ASSERT would return early and
        // leave the changed address to later tests.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "never waits for the bus";
        // The folder that holds the first item, not the item itself. The second item's folder is
        // not opened.
        EXPECT_EQ(opener.opened(), "/srv/Área de Trabalho") << static_cast<int>(bus);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        if (fileManager) {
            EXPECT_EQ(fileManager->received().size(), 1u) << "the file manager was asked first";
        }
    }
}

}  // namespace
