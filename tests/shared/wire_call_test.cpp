// JSON calls against the stand-in server: what goes out, and what each reply becomes.
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/shared/wire_fixture.h"

namespace {

// Header names the client sent, without the ones the stand-in server adds for itself.
std::set<std::string> sentHeaders(const devserver::Recorded& record) {
    // A set ignores order and repeats, so the tests compare which headers were sent, not how they
    // were arranged. Names still have to match in upper and lower case.
    std::set<std::string> names;
    for (const auto& [name, value] : record.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        names.insert(name);
    }
    return names;
}

// Gives a port on which nothing listens: the socket is bound so that the system assigns a number,
// that number is read back, and the socket is closed without ever listening.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks the system to pick a free one. Only getsockname can
    // then tell which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order and has to be turned round before it goes into an
    // address.
    return ntohs(address.sin_port);
}

using JsonCallTest = WireTest;

// Only status 200 is a success, and then anything that isn't a JSON object, even an array or an
// empty body, counts as an empty object. Every other status in the table, 201 and 204 included, is
// an error. Its text is the body's "message" if that is a string; otherwise 404 has a fixed
// sentence and the rest name the status.
TEST_F(JsonCallTest, EveryReplyBecomesTheObjectOrTheTabledError) {
    struct Case {
        int status;
        std::string body;
        // Empty means an APIError is expected, so a row with an empty object and a row with none
        // test opposite outcomes.
        std::optional<json> object;  // returned, or else the error below
        std::string message;
    };
    const std::vector<Case> cases = {
        {200, R"({"a":1})", json{{"a", 1}}, ""},
        {200, "isto não é json", json::object(), ""},
        {200, "[1,2,3]", json::object(), ""},
        {200, "", json::object(), ""},
        {201, "{}", std::nullopt, "O servidor respondeu com erro 201."},
        {204, "", std::nullopt, "O servidor respondeu com erro 204."},
        {201, R"({"message":"Criado."})", std::nullopt, "Criado."},
        {404, R"({"message":"Pasta não encontrada."})", std::nullopt, "Pasta não encontrada."},
        {404, "", std::nullopt, "O servidor ainda não está no ar."},
        {404, R"({"message":7})", std::nullopt, "O servidor ainda não está no ar."},
        {500, "<html><body>Internal Server Error</body></html>", std::nullopt, "O servidor respondeu com erro 500."},
        {403, R"({"message":42})", std::nullopt, "O servidor respondeu com erro 403."},
        {403, R"({"message":"Conta bloqueada."})", std::nullopt, "Conta bloqueada."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Each case adds one fault and makes one call, and nothing is cleared in between, so the
        // loop relies on a fault without "times" being used up by a single request.
        fault({{"path", "/api/reply"}, {"status", c.status}, {"body", c.body}});
        if (c.object) {
            EXPECT_EQ(wire().call("reply"), *c.object);
        } else {
            EXPECT_API_ERROR(wire().call("reply"), c.status, c.message);
        }
    }
}

// An absent token and an empty one differ: the first sends no Authorization header, the second
// sends one whose value arrives as "Bearer", without the trailing space. Content-Type and
// Content-Length depend on the body alone, and a body, even an empty object, makes the call a
// POST. The sets are compared whole, so an extra default header such as Accept fails the test.
TEST_F(JsonCallTest, SendsExactlyTheHeadersOfTheCall) {
    struct Case {
        std::optional<std::string> token;
        std::optional<json> body;
        std::string method;
        std::set<std::string> headers;
        std::string authorization;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "GET", {"Host"}, ""},
        {"tok-1", std::nullopt, "GET", {"Host", "Authorization"}, "Bearer tok-1"},
        {"", std::nullopt, "GET", {"Host", "Authorization"}, "Bearer"},
        {std::nullopt, json::object(), "POST", {"Host", "Content-Type", "Content-Length"}, ""},
        {"tok-2",
         json{{"action", "parts"}},
         "POST",
         {"Host", "Content-Type", "Content-Length", "Authorization"},
         "Bearer tok-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " token " + (c.token ? "'" + *c.token + "'" : "absent"));
        // The log outlives each case, so it is emptied for the count of exactly one request to
        // hold.
        server->clearRequests();
        auto echoed = wire(c.token).call("_test/echo?job=1", c.body);
        EXPECT_EQ(echoed["method"], c.method);
        auto sent = requestsTo("/api/_test/echo");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].target, "/api/_test/echo?job=1");
        EXPECT_EQ(sentHeaders(sent[0]), c.headers);
        EXPECT_EQ(sent[0].header("Authorization"), c.authorization);
        if (c.body) {
            EXPECT_EQ(echoed["body"], c.body->dump());
            // dump() gives the compact text, so the size is checked against the very bytes
            // expected on the wire.
            EXPECT_EQ(sent[0].bodySize, c.body->dump().size());
            EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(sent[0].bodySize, 0u);
        }
    }
}

TEST_F(JsonCallTest, ARealRouteAnswersWithTheAccountProfile) {
    std::string token;
    {
        // Accounts and tokens are changed directly in the server's state, hence the lock. The
        // block ends it before the calls below, so it isn't held while the server answers.
        std::lock_guard lock(server->mutex());
        token = server->issueToken(server->addAccount("ana@exemplo.com", "x", "Ana"));
    }
    EXPECT_EQ(wire(token).call("me")["email"], "ana@exemplo.com");
    EXPECT_API_ERROR(wire("tok-errado").call("me"), 401, "Sessão expirada. Entre novamente.");
}

// request() refuses as early as call() does, with status 0, so the check happens while the request
// is built. The first four rows aren't usable HTTP addresses; the last two are well formed but
// plain HTTP, which is refused even for the numeric loopback address, although other tests here
// use it with "localhost".
TEST_F(JsonCallTest, AddressesThatCannotBeUsedAreRefusedBeforeSending) {
    struct Case {
        std::string server;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"http://exa mple.com", "Endereço do servidor inválido."},
        {"localhost:8080", "Endereço do servidor inválido."},
        {"ftp://localhost", "Endereço do servidor inválido."},
        {"", "Endereço do servidor inválido."},
        {"http://example.com", platform::insecureAddressText},
        {"http://127.0.0.1:9", platform::insecureAddressText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Wire plain{c.server, std::nullopt, platform::Session{}};
        EXPECT_API_ERROR(plain.request("me"), 0, c.message);
        EXPECT_API_ERROR(plain.call("me"), 0, c.message);
    }
}

// The query in the path must not be escaped or reordered. Only two headers are set at this stage,
// while four arrive for a call with token and body, so the others are added on sending.
TEST_F(JsonCallTest, TheRequestIsThePathAppendedAsItIs) {
    auto request = wire("t").request("files?all=sync", json{{"a", "b"}});
    EXPECT_EQ(request.url, server->base() + "/api/files?all=sync");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"a":"b"})");
    EXPECT_EQ(request.timeout, 45);
    EXPECT_EQ(request.headers.size(), 2u);
}

TEST_F(JsonCallTest, ABodyThatCannotBeSerialisedFailsAsTheSerialiserSays) {
    // The bytes FF FE are not valid UTF-8, so the JSON library throws when the body is turned into
    // text. That exception passes through unchanged instead of becoming an APIError, and nothing
    // reaches the server.
    EXPECT_THROW(wire().call("echo", json{{"name", "\xff\xfe"}}), nlohmann::json::type_error);
    EXPECT_TRUE(requestsTo("/api/echo").empty());
}

// A refused connection has no HTTP status, so it is reported as status 0 with the general text.
TEST_F(JsonCallTest, AClosedPortMeansNoConnection) {
    Wire closed{"http://localhost:" + std::to_string(closedPort()), "t", platform::Session{}};
    EXPECT_API_ERROR(closed.call("me"), 0, "Sem conexão com o servidor.");
}

TEST_F(JsonCallTest, CancellingTheTaskInFlightIsACancellationNotALostConnection) {
    fault({{"path", "/api/slow"}, {"delay_ms", 1500}, {"status", 200}, {"body", "{}"}});
    auto [error, latency] = cancelAfter(0.3, [&] { wire().call("slow"); });
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), platform::Cancelled);
    // At the cancel, 0.3 s in, the reply is still about 1.2 s away. A latency under 1 s therefore
    // shows that the call was interrupted and didn't wait for the answer.
    EXPECT_LT(latency, 1.0);
}

// The network is both metered and low-data and the session allows neither, a combination on which
// a transfer would be refused. JSON calls must get through all the same.
TEST_F(JsonCallTest, CallsIgnoreTheNetworkChoicesOfTheTransferSession) {
    platform::setNetworkPathProbe([] { return platform::NetworkPath{true, true}; });
    fault({{"path", "/api/echo"}, {"status", 200}, {"body", R"({"ok":true})"}});
    Wire careful{server->base(), std::nullopt, platform::Session{false, false, 60, 172800}};
    EXPECT_EQ(careful.call("echo")["ok"], true);
}

}  // namespace
