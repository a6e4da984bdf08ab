/*
 * Exercises the account token store and the hand-over entry on the session's real keyring, and the
 * error path on a bus that does not exist. Fixture tests take their e-mails from a helper that
 * adds a per-test tag and remembers each address, so teardown can delete whatever was stored under
 * it. The unreachable case runs this same binary again with a changed environment: a
 * namespace-scope initializer in the child tries the operations and exits before main, and the
 * parent reads the verdict from the exit status.
 */
#include "platform/secret/secret.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

// POSIX leaves this declaration to the program; the spawning test copies the child's environment
// from it.
extern char** environ;

namespace {

// Test processes run side by side on one keyring: every test uses e-mails of its own.
class SecretTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs; it then finds no
    // e-mails and touches no keyring.
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        tag = platform::uuidText().substr(0, 8);
    }
    // Also runs over e-mails whose entries a test already deleted, so it relies on an empty delete
    // being no error. The hand-over entry has no e-mail and must be deleted by its own test.
    void TearDown() override {
        for (const auto& email : used) platform::deleteAccountTokens(email);
    }
    std::string email(const std::string& name) {
        used.push_back(name + "+" + tag + "@exemplo.com");
        return used.back();
    }
    // The listing may hold entries of other test processes, hence the filter. Sorting makes the
    // result independent of listing order, and repeats are kept, so a store that added instead of
    // replacing would show the same server twice.
    static std::vector<std::string> serversOf(const std::string& email) {
        std::vector<std::string> servers;
        for (const auto& entry : platform::accountTokenEntries()) {
            if (entry.email == email) servers.push_back(entry.server);
        }
        std::sort(servers.begin(), servers.end());
        return servers;
    }
    std::string tag;
    std::vector<std::string> used;
};

TEST_F(SecretTest, TokenEntriesAreFoundByServerAndEmailOnly) {
    auto ana = email("ana"), bia = email("bia");
    platform::storeAccountToken("https://a.example", ana, "token-1");
    platform::storeAccountToken("https://b.example", ana, "token-2");
    platform::storeAccountToken("https://a.example", bia, "token-3");
    platform::storeAccountToken("https://a.example", ana, "token-1b");  // replaces, never adds

    struct Case {
        std::string server, email;
        std::optional<std::string> token;
    };
    // The fourth case pairs a server and an e-mail that are both in the keyring, but never
    // together, so a lookup matching only one of them would fail here.
    for (const auto& c : std::vector<Case>{
             {"https://a.example", ana, "token-1b"},
             {"https://b.example", ana, "token-2"},
             {"https://a.example", bia, "token-3"},
             {"https://b.example", bia, std::nullopt},
             {"https://a.example", "ANA+" + tag + "@exemplo.com", std::nullopt},  // e-mails are exact text
         }) {
        EXPECT_EQ(platform::accountToken(c.server, c.email), c.token) << c.server << " " << c.email;
    }
    // Three stores were made for this e-mail and two servers are expected, because the last store
    // replaced the first.
    EXPECT_EQ(serversOf(ana), (std::vector<std::string>{"https://a.example", "https://b.example"}));
}

TEST_F(SecretTest, DeletingAnEmailRemovesItsEntriesUnderEveryServerAndNothingElse) {
    auto ana = email("ana"), bia = email("bia");
    platform::storeAccountToken("https://a.example", ana, "1");
    platform::storeAccountToken("https://b.example", ana, "2");
    platform::storeAccountToken("https://a.example", bia, "3");
    platform::deleteAccountTokens(ana);
    EXPECT_TRUE(serversOf(ana).empty());
    EXPECT_EQ(platform::accountToken("https://a.example", bia), "3");
    platform::deleteAccountTokens(ana);  // nothing left to delete is no error
}

TEST_F(SecretTest, TheTokenIsKeptAsUtf8TextExactly) {
    auto ana = email("ana");
    // The space after the last hex escape also ends it; a hex digit in that place would be read as
    // part of the escape.
    const std::string token = "tök-\xe2\x9c\x93 with spaces";
    platform::storeAccountToken("https://a.example", ana, token);
    EXPECT_EQ(platform::accountToken("https://a.example", ana), token);
}

// The hand-over entry is one for the whole keyring: the online drive's tests write it too.
using SecretHandOverOnBus = SecretTest;

// The token is stored before the hand-over entry is deleted, so its survival shows that the delete
// is not too broad.
TEST_F(SecretHandOverOnBus, TheHandOverEntryIsWrittenUpdatedReadAndDeleted) {
    platform::writeHandOver("first");
    platform::writeHandOver("second");
    EXPECT_EQ(platform::readHandOver(), "second");
    auto ana = email("ana");
    platform::storeAccountToken("https://a.example", ana, "own");
    platform::deleteHandOver();
    EXPECT_EQ(platform::readHandOver(), std::nullopt);
    EXPECT_EQ(platform::accountToken("https://a.example", ana), "own");  // a token entry is no hand-over entry
}

TEST_F(SecretTest, ARefusalFromTheFaultHookIsASecretError) {
    // The hook is given the operation's name and refuses by throwing; operations with another name
    // pass through.
    platform::setSecretFaultHook([](std::string_view operation) {
        if (operation == "store") throw platform::SecretError("recusado");
    });
    auto ana = email("ana");
    EXPECT_THROW(platform::storeAccountToken("https://a.example", ana, "x"), platform::SecretError);
    // Cleared before the read, so that the lookup meets the real keyring and shows the refused
    // store left nothing. A hook left in place would also reach later tests in this process.
    platform::setSecretFaultHook(nullptr);
    EXPECT_EQ(platform::accountToken("https://a.example", ana), std::nullopt);
}

// The child of NoSecretServiceGivesAClearError runs this before any test: its session bus does
// not exist, so no Secret Service can answer. Exit status 0 when every operation fails clearly.
const bool unreachableChild = [] {
    // In an ordinary run the variable is absent, the initializer yields false and the tests go on
    // as usual.
    if (!std::getenv("HLV_SECRET_CHILD")) return false;
    int failures = 0;
    for (int operation : {0, 1, 2}) {
        // Each operation has its own try, so one failure does not hide the next. An exception of
        // another type escapes the initializer and terminates the child, which the parent sees as
        // an abnormal exit.
        try {
            if (operation == 0) platform::storeAccountToken("https://a.example", "x@exemplo.com", "t");
            if (operation == 1) platform::accountToken("https://a.example", "x@exemplo.com");
            if (operation == 2) platform::accountTokenEntries();
            std::fprintf(stderr, "operation %d did not fail\n", operation);
            ++failures;
        } catch (const platform::SecretError& error) {
            if (std::string(error.what()).find("O chaveiro do sistema não respondeu") == std::string::npos) {
                std::fprintf(stderr, "unclear error: %s\n", error.what());
                ++failures;
            }
        }
    }
    // Leaves without reaching main, so the child runs no tests; otherwise it would come to the
    // spawning test itself and start a further child.
    std::_Exit(failures == 0 ? 0 : 1);
}();

TEST(SecretUnreachable, NoSecretServiceGivesAClearError) {
    // The link leads to the running executable, so the child is this test binary wherever it was
    // built. It is an array because argv needs writable characters.
    char program[] = "/proc/self/exe";
    std::vector<char*> arguments = {program, nullptr};
    std::vector<std::string> variables = {"HLV_SECRET_CHILD=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                          "DISPLAY="};
    for (char** variable = environ; *variable; ++variable) {
        std::string text = *variable;
        // A prefix test: "DISPLAY=:0" is dropped, "DISPLAYS=1" is kept because the equals sign
        // must match. Passing both the inherited and the replaced value would leave it unclear
        // which one the child reads.
        if (text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || text.rfind("DISPLAY=", 0) == 0) continue;
        variables.push_back(text);
    }
    std::vector<char*> environment;
    // These pointers lead into the strings of the other vector, so it must be complete by now:
    // growing it later could move the strings and leave the pointers dangling.
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_t child;
    // Success is 0; on failure the error number is returned directly and there is no child to wait
    // for.
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments.data(), environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
