// The transport under the server client: redirects, idle time-outs and network choices.
#include "platform/network/network.h"
#include "tests/shared/wire_fixture.h"

namespace {

constexpr int64_t KiB = 1024;

// Percent-encodes every byte outside letters, digits, "-", "_" and ".", so a whole address fits in
// one query value: "/" becomes "%2F", and a "%" already there becomes "%25" and survives one
// decoding. The loop variable is unsigned because std::isalnum is undefined for negative values,
// which a plain char can hold for non-ASCII bytes.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            // Exactly "%", two hex digits and the terminating null. An unsigned byte never needs
            // more than two digits.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Adds a second server to the one of the base fixture, so a redirect can leave the host that was
// first asked. Both live for the whole suite, so the per-test setup and the loops inside tests
// have to clear what earlier requests left in them.
class SessionTest : public WireTest {
protected:
    static void SetUpTestSuite() {
        WireTest::SetUpTestSuite();
        other = std::make_unique<devserver::DevServer>();
        ASSERT_GT(other->start(0), 0);
    }
    static void TearDownTestSuite() {
        other.reset();
        WireTest::TearDownTestSuite();
    }
    void SetUp() override {
        WireTest::SetUp();
        other->reset();
    }
    std::string redirectTo(int status, const std::string& to) const {
        return "_test/redirect?status=" + std::to_string(status) + "&to=" + escaped(to);
    }
    // The object is made with patternFile under the same name, so a test that calls patternFile
    // with an equal key and size holds a local copy with identical bytes to compare against.
    std::string storedURL(const std::string& key, int64_t size) {
        auto source = patternFile(key, size);
        // Held across both storage calls, which work directly on the server's state from the
        // test's thread, and released on return, before a test uses the address.
        std::lock_guard lock(server->mutex());
        devserver::storage::putObject(*server, key, source);
        return *devserver::storage::downloadURL(*server, key);
    }

    static inline std::unique_ptr<devserver::DevServer> other;
};

TEST_F(SessionTest, RedirectsAreFollowedAndTheTokenStaysWithItsServer) {
    const std::string sameServer = server->base() + "/api/_test/echo";
    const std::string otherServer = other->base() + "/api/_test/echo";
    struct Case {
        std::string name;
        int status;
        std::string to;
        std::optional<json> body;
        std::string arrivesAs;  // method at the target
        // Whether the Authorization header is expected at the target: yes on the server first
        // asked, no once the redirect leads to the other one.
        bool tokenArrives;
        devserver::DevServer* target;
    };
    const std::vector<Case> cases = {
        {"302 GET, same server", 302, sameServer, std::nullopt, "GET", true, server.get()},
        {"relative location", 301, "/api/_test/echo", std::nullopt, "GET", true, server.get()},
        {"302 GET, other server", 302, otherServer, std::nullopt, "GET", false, other.get()},
        {"307 POST keeps method and body", 307, otherServer, json{{"a", 1}}, "POST", false, other.get()},
        {"308 POST keeps method and body", 308, sameServer, json{{"a", 1}}, "POST", true, server.get()},
        {"303 POST becomes GET", 303, sameServer, json{{"a", 1}}, "GET", true, server.get()},
        {"302 POST becomes GET", 302, sameServer, json{{"a", 1}}, "GET", true, server.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        other->clearRequests();
        auto echoed = wire("tok-secreto").call(redirectTo(c.status, c.to), c.body);
        EXPECT_EQ(echoed["method"], c.arrivesAs);
        // Decided by the arriving method and not by whether a body was sent: the 302 and 303 rows
        // send one too, but it is dropped when POST turns into GET.
        if (c.arrivesAs == "POST") {
            EXPECT_EQ(echoed["body"], c.body->dump());
        }
        // On the same server the log also holds the redirect request itself, so only the requests
        // that reached the echo route are counted.
        std::vector<devserver::Recorded> arrived;
        for (auto& record : c.target->requests()) {
            if (record.path == "/api/_test/echo") arrived.push_back(record);
        }
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].hasHeader("Authorization"), c.tokenArrives);
        // A request that became a GET has lost its body, so the header describing that body must
        // be gone as well.
        if (c.arrivesAs == "GET") {
            EXPECT_FALSE(arrived[0].hasHeader("Content-Type"));
        }
    }
}

// Each address is tried at both levels: the bare session throws TransportError, and the client
// turns that into an APIError with status 0. The third one carries this server's own port, so the
// final check on the request log would show it if the redirect had been followed.
TEST_F(SessionTest, RedirectsOnlyGoToAddressesWeWouldAskOurselves) {
    for (const std::string& to : {std::string("ftp://localhost/x"), std::string("file:///etc/passwd"),
                                  "http://127.0.0.1:" + std::to_string(server->port()) + "/api/_test/echo"}) {
        SCOPED_TRACE(to);
        platform::HTTPRequest request{server->base() + "/api/" + redirectTo(302, to), "GET", {}, "", 10};
        EXPECT_THROW(platform::Session{}.send(request), platform::TransportError);
        EXPECT_API_ERROR(wire().call(redirectTo(302, to)), 0, "Sem conexão com o servidor.");
    }
    EXPECT_TRUE(requestsTo("/api/_test/echo").empty());
}

// The inner address is already escaped once and redirectTo escapes it again, so its "%2F" travels
// as "%252F" and is still a single parameter after the first hop decodes it.
TEST_F(SessionTest, EndlessRedirectsEnd) {
    std::string loop =
        server->base() + "/api/" + redirectTo(302, "/api/_test/redirect?status=302&to=%2Fapi%2F_test%2Fredirect");
    platform::HTTPRequest request{loop, "GET", {}, "", 10};
    EXPECT_THROW(platform::Session{}.send(request), platform::TransportError);
}

TEST_F(SessionTest, TheTimeOutIsForSilenceNotForTheWholeTransfer) {
    // The third value is the silence limit in seconds. The requests below carry 60 as their own
    // time-out, so only this 1 can end the stalled transfer so early.
    platform::Session quick{true, true, 1, 604800};
    {
        // 512 KiB in 64 KiB steps every 300 ms: longer than the time-out, never silent that long.
        fault({{"path", "/storage/"}, {"slow_ms", 300}});
        auto started = std::chrono::steady_clock::now();
        auto reply = quick.send(platform::HTTPRequest{storedURL("steady.bin", 512 * KiB), "GET", {}, "", 60});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), static_cast<size_t>(512 * KiB));
        // 512 KiB in 64 KiB steps is 8 steps, or at least 7 pauses of 300 ms, about 2.1 s. Passing
        // 1.5 s proves the transfer outlived the 1 s limit.
        EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.5);
    }
    {
        // The first 64 KiB, then silence.
        fault({{"path", "/storage/"}, {"slow_ms", 2500}});
        auto started = std::chrono::steady_clock::now();
        try {
            quick.send(platform::HTTPRequest{storedURL("stalled.bin", 256 * KiB), "GET", {}, "", 60});
            ADD_FAILURE() << "no time-out";
        } catch (const platform::TransportError& error) {
            EXPECT_STREQ(error.what(), "A solicitação expirou.");
        }
        // Below the 2.5 s pause, so the error must have come from the silence limit and not from
        // the next step of the body.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.4);
    }
}

TEST_F(SessionTest, TransfersStayOffNetworksTheSessionMayNotUse) {
    struct Case {
        std::string name;
        platform::NetworkPath path;
        bool allowsExpensive, allowsConstrained, works;
    };
    const std::vector<Case> cases = {
        {"metered, not allowed", {true, false}, false, false, false},
        {"metered, allowed", {true, false}, true, false, true},
        {"low data, not allowed", {false, true}, true, false, false},
        {"ordinary network", {false, false}, false, false, true},
    };
    auto source = patternFile("net.bin", 1000);
    // Writes "net.bin" a second time with the same bytes, so `source` stays valid as the file to
    // compare with and to push.
    auto url = storedURL("net.bin", 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.clearSleeps();
        // The path is copied into the probe because the probe stays installed until TearDown, when
        // `cases` no longer exists.
        platform::setNetworkPathProbe([path = c.path] { return path; });
        Wire careful{server->base(), std::nullopt,
                     platform::Session{c.allowsExpensive, c.allowsConstrained, 60, 172800}};
        // One partial file per case, so no case resumes from bytes that another one left.
        fs::path target = folder / (".hlv-" + c.name + ".part");
        if (c.works) {
            careful.fetch(target, 1000, [&] { return url; });
            EXPECT_TRUE(sameContent(target, source));
        } else {
            // The refusal surfaces as TransportError, not as an APIError, and applies to uploads
            // as well as downloads.
            EXPECT_THROW(careful.fetch(target, 1000, [&] { return url; }), platform::TransportError);
            json single = {{"url", url}};
            EXPECT_THROW(careful.push(source, single, [&] { return single; }), platform::TransportError);
        }
    }
}

}  // namespace
