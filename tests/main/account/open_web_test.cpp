/*
 * Follows a request to open a page of the website from the account to the browser. Signed in, the
 * account asks the server for a ticket and opens an entry address carrying it, with the page as an
 * encoded query value. Signed out, or when the hand-off gives nothing usable, it opens the page
 * directly with the fragment after "#". A hook records the addresses, so nothing is launched.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/workspace/workspace.h"
#include "tests/server/fixture.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testsupport::waitUntil;

// An account service of its own on the stand-in server, the real keyring, and the browser
// replaced by a list of the addresses it was asked to open.
class OpenWebTest : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip here ends SetUp before the hook and account exist, yet TearDown still runs, so it
        // must cope with both missing.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        Prefs::d().set("server", server->base());
        platform::setWorkspaceHook([this](const std::string& verb, const std::string& target) {
            std::lock_guard lock(mutex);
            opened.push_back(verb + " " + target);
        });
        account = std::make_shared<Account>((folder / "account.json").string());
    }
    void TearDown() override {
        // The hook captures this fixture, so it has to go before the members it writes to are
        // destroyed.
        platform::setWorkspaceHook(nullptr);
        // The keyring is the real one and outlives the test. `email` stays empty unless signIn
        // ran.
        if (!email.empty()) platform::deleteAccountTokens(email);
        Prefs::d().remove("server");
    }

    void signIn() {
        email = "site." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            // The lock ends with this block, so it is not held while login talks to the server.
            std::lock_guard lock(server->mutex());
            server->addAccount(email, "senha", "Ana");
        }
        ASSERT_FALSE(account->login(email, "senha", ""));
        // Forgets the login traffic, so later counts cover only what openWeb sends.
        server->clearRequests();
    }
    // Opens `fragment` and gives what the browser was asked to open.
    std::vector<std::string> open(const std::string& fragment) {
        {
            std::lock_guard lock(mutex);
            opened.clear();
        }
        account->openWeb(fragment);
        // The predicate takes the lock at each check and releases it, leaving the hook free to add
        // in between. If nothing arrives, the wait gives up and the caller gets an empty list,
        // which fails its comparison.
        waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !opened.empty();
            },
            10000);
        waitUntil([] { return false; }, 50);  // a second opening would show by now
        std::lock_guard lock(mutex);
        return opened;
    }
    std::string lastTicket() {
        std::lock_guard lock(server->mutex());
        const json& handoffs = server->groupState("auth")["handoffs"];
        // Tickets are appended as they are issued, so the last belongs to the latest opening;
        // empty when there has been none.
        return handoffs.empty() ? "" : handoffs.back().get<std::string>();
    }
    size_t handoffCalls() {
        size_t count = 0;
        for (const auto& request : server->requests()) {
            // Both the path and the word in the body must match, so other calls to the same
            // address are not counted.
            if (request.path == "/api/auth" && request.body.find("handoff") != std::string::npos) ++count;
        }
        return count;
    }

    testsupport::TempFolder folder{"hlv-web"};
    std::shared_ptr<Account> account;
    std::string email;
    std::mutex mutex;
    std::vector<std::string> opened;
};

TEST_F(OpenWebTest, SignedInTheBrowserArrivesThroughTheHandOffWithThePageEncodedOnce) {
    signIn();
    const std::pair<std::string, std::string> cases[] = {
        {"conta/plano", "&ir=conta%2Fplano"},
        {"", ""},
        {"admin", "&ir=admin"},
        // The folder path inside the fragment is already encoded: its "%" travel encoded again.
        {"pastas/Docs%2FSub", "&ir=pastas%2FDocs%252FSub"},
    };
    for (const auto& [fragment, suffix] : cases) {
        auto addresses = open(fragment);
        // Must come after open(), because each opening obtains a new ticket. An empty fragment
        // adds no "ir" at all.
        std::string expected = server->base() + "/area/entrar?t=" + lastTicket() + suffix;
        EXPECT_EQ(addresses, std::vector<std::string>{"url " + expected}) << fragment;
    }
    // One hand-off per case: tickets are neither reused nor requested twice.
    EXPECT_EQ(handoffCalls(), std::size(cases));

    // The stand-in website answers that address with a page, and sees the page asked for.
    const std::string query = "t=" + lastTicket() + "&ir=conta%2Fplano";
    httplib::Client web(server->base());
    // The ticket was issued for the last case but is sent here with another page, so the page
    // comes from the query and not from the ticket.
    auto page = web.Get("/area/entrar?" + query);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("HALVORA Cloud"), std::string::npos);
    // Taken only after the page has been fetched, so the request does not run under the lock.
    std::lock_guard lock(server->mutex());
    const json& visits = server->groupState("area")["visits"];
    ASSERT_FALSE(visits.empty());
    // The query is recorded as sent, with "%2F" still encoded.
    EXPECT_EQ(visits.back(), (json{{"path", "/area/entrar"}, {"query", query}}));
}

TEST_F(OpenWebTest, SignedOutThePageOpensDirectlyAndNothingIsAsked) {
    const std::pair<std::string, std::string> cases[] = {
        {"admin", "/area#admin"},
        {"", "/area"},
        {"pastas/Docs%2FSub", "/area#pastas/Docs%2FSub"},
    };
    // After "#" the fragment goes out unchanged: "Docs%2FSub" keeps its single encoding, unlike in
    // the hand-off, where it becomes "Docs%252FSub".
    for (const auto& [fragment, path] : cases) {
        EXPECT_EQ(open(fragment), std::vector<std::string>{"url " + server->base() + path}) << fragment;
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(OpenWebTest, AFailedHandOffOpensTheSamePageDirectly) {
    signIn();
    // Whatever the server answers goes to xdg-open only as an http or https address.
    const json replies[] = {
        json{{"url", "file:///etc/passwd?x=1"}},
        json{{"url", "javascript:alert(1)//?x=1"}},
        json{{"url", "--help http://exemplo.com/?x=1"}},
        json{{"url", "ftp://exemplo.com/?x=1"}},
        json{{"url", "http://?x=1"}},
        json{{"url", "https://exemplo.com/a b?x=1"}},
        json{{"url", "https://exemplo.com/?x=1\nhttps://outro"}},
        json{{"url", 42}},
        json::object(),
    };
    for (const auto& reply : replies) {
        server->addFault({.method = "POST", .path = "/api/auth", .status = 200, .body = reply.dump()});
        // The fallback is built from the configured server and the fragment, with nothing taken
        // from the reply.
        EXPECT_EQ(open("conta/plano"), std::vector<std::string>{"url " + server->base() + "/area#conta/plano"})
            << reply.dump();
    }
    // An error status ends in the same direct address as an unusable reply.
    server->addFault({.method = "POST", .path = "/api/auth", .status = 500, .body = R"({"message":"falhou"})"});
    EXPECT_EQ(open("conta/geral"), std::vector<std::string>{"url " + server->base() + "/area#conta/geral"});

    // The server down: the direct address of the server that was set.
    Prefs::d().set("server", "http://localhost:1");
    // The setting changed after the account was created and signed in, so the address shows that
    // it is read at the time of opening.
    EXPECT_EQ(open("conta/plano"), std::vector<std::string>{"url http://localhost:1/area#conta/plano"});
}

}  // namespace
