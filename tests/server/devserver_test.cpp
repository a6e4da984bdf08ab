#include <gtest/gtest.h>

#include "tests/server/files.h"
#include "tests/server/fixture.h"

namespace {

using devserver::json;

class DevServerTest : public devserver::ServerTest {
protected:
    // Connects by the numeric address, while base() names localhost. The port is read at call time
    // because the suite's server takes whichever one is free.
    httplib::Client client() {
        httplib::Client http("127.0.0.1", server->port());
        return http;
    }
};

TEST_F(DevServerTest, BaseAddressIsLocalhost) {
    EXPECT_EQ(server->base(), "http://localhost:" + std::to_string(server->port()));
}

TEST_F(DevServerTest, MeNeedsAValidToken) {
    auto http = client();
    std::string token;
    {
        auto seeded = http.Post("/_ctl/account", R"({"email":"ana@exemplo.com","password":"x","name":"Ana"})",
                                "application/json");
        ASSERT_TRUE(seeded);
        token = json::parse(seeded->body)["token"];
    }
    struct Case {
        std::string authorization;
        int status;
    };
    for (const Case& c :
         {Case{"", 401}, Case{"Bearer ", 401}, Case{"Bearer nope", 401}, Case{"Bearer " + token, 200}}) {
        httplib::Headers headers;
        // The first case sends no Authorization header at all, which is different from sending one
        // with an empty token.
        if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
        auto answer = http.Get("/api/me", headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.authorization;
        if (c.status == 200) {
            EXPECT_EQ(json::parse(answer->body)["email"], "ana@exemplo.com");
        }
    }
}

TEST_F(DevServerTest, SignOutEndsTheTokenUnlessTheAccountKeepsTokens) {
    auto http = client();
    // Logout answers 200 in both rounds; only the following /api/me tells them apart: 401 once the
    // token is gone, 200 for the account seeded with keepTokens.
    for (bool keep : {false, true}) {
        json seed = {{"email", keep ? "fica@exemplo.com" : "sai@exemplo.com"}, {"password", "x"}, {"name", "Ana"}};
        if (keep) seed["keepTokens"] = true;
        auto seeded = http.Post("/_ctl/account", seed.dump(), "application/json");
        ASSERT_TRUE(seeded);
        const std::string token = json::parse(seeded->body)["token"];
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        auto out = http.Post("/api/auth", headers, R"({"action":"logout"})", "application/json");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->status, 200) << keep;
        auto me = http.Get("/api/me", headers);
        ASSERT_TRUE(me);
        EXPECT_EQ(me->status, keep ? 200 : 401) << keep;
        if (keep) {
            EXPECT_FALSE(json::parse(me->body).contains("keepTokens")) << "a switch, not a profile key";
        }
    }
}

// Needs a server of its own: the default manifest is only certain where nothing has been
// published, and the fixture's reset covers just faults and recorded requests.
TEST(DevServerRelease, BeforeAnyReleaseIsPublishedTheManifestIsTheDefaultOne) {
    devserver::DevServer fresh;
    ASSERT_GT(fresh.start(0), 0);
    httplib::Client http("127.0.0.1", fresh.port());
    auto answer = http.Get("/download/latest.json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    json manifest = json::parse(answer->body, nullptr, false);
    // The json() fallback is null, so a missing key shows up as a failed comparison, with the body
    // printed, instead of an exception.
    EXPECT_EQ(manifest.value("version", json()), "0") << answer->body;
    EXPECT_EQ(manifest.value("sig", json()), "");
}

TEST_F(DevServerTest, AFaultFiresOnTheNthMatchingRequestOnly) {
    auto http = client();
    // With "nth":2 and "times" left at 1, the first GET is handled normally (401, no token), the
    // second gets the 503 and the third is normal again. The body is deliberately not JSON, since
    // a fault sends it as it is.
    http.Post("/_ctl/fault", R"({"path":"/api/me","nth":2,"status":503,"body":"<html>down</html>"})",
              "application/json");
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(http.Get("/api/me")->status);
    EXPECT_EQ(statuses, (std::vector<int>{401, 503, 401}));
    auto recorded = server->requests();
    // Four requests were sent but three are expected: the POST to /_ctl/fault must stay out of the
    // record. The GET answered by the fault still counts.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].path, "/api/me");
}

TEST_F(DevServerTest, ACutFaultDropsTheConnectionMidBody) {
    auto http = client();
    http.Post("/_ctl/fault", R"({"path":"/api/me","cut_after":5})", "application/json");
    auto answer = http.Get("/api/me");
    // A truncated body makes httplib report an error, so the result holds no response even though
    // the status line may have arrived.
    EXPECT_FALSE(answer);  // the body promised more than came
    // The fault fires once by default, so the same client must be able to reconnect and get the
    // ordinary 401.
    auto next = http.Get("/api/me");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 401);
}

TEST_F(DevServerTest, ADelayFaultStillAnswers) {
    auto http = client();
    // Delay and status combine in one fault: the wait comes first, then the 500. The test checks
    // that the answer still arrives, not how long it took.
    http.Post("/_ctl/fault", R"({"path":"/api/me","delay_ms":50,"status":500})", "application/json");
    auto answer = http.Get("/api/me");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
}

TEST_F(DevServerTest, TheHandOffAddressIsOneTimeAndAlreadyHasAQuery) {
    auto http = client();
    auto seeded = http.Post("/_ctl/account", R"({"email":"bia@exemplo.com","password":"x"})", "application/json");
    ASSERT_TRUE(seeded);
    httplib::Headers headers{{"Authorization", "Bearer " + json::parse(seeded->body)["token"].get<std::string>()}};
    std::vector<std::string> addresses;
    for (int i = 0; i < 2; ++i) {
        auto answer = http.Post("/api/auth", headers, R"({"action":"handoff"})", "application/json");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
        addresses.push_back(json::parse(answer->body)["url"]);
    }
    EXPECT_NE(addresses[0], addresses[1]);
    for (const auto& address : addresses) {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(address.rfind(server->base() + "/", 0), 0u) << address;
        // Whoever adds a parameter to such an address has to join it with '&', because the '?' is
        // already taken.
        EXPECT_NE(address.find('?'), std::string::npos) << address;
    }
    auto anonymous = http.Post("/api/auth", R"({"action":"handoff"})", "application/json");
    EXPECT_EQ(anonymous->status, 401);
}

}  // namespace

namespace {

// A POST body is read only once routing starts: the record must still hold it.
TEST_F(DevServerTest, RecordedRequestsKeepTheirBody) {
    auto http = client();
    std::string body = R"({"action":"batch","files":[]})";
    // Sent without a token on purpose or not, the outcome is not checked: the record must hold the
    // body whatever the route answers.
    http.Post("/api/files", body, "application/json");
    http.Get("/api/me");
    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].body, body);
    EXPECT_EQ(recorded[0].bodySize, body.size());
    EXPECT_EQ(recorded[1].body, "");
}

}  // namespace

namespace {

// Pages the app opens in the browser land on a page of the stand-in website.
TEST_F(DevServerTest, TheWebsitesPagesAnswerWithAPage) {
    auto http = client();
    // The last path carries a query, which must not keep it from matching its page.
    for (const char* path : {"/", "/area", "/area/entrar?t=h1"}) {
        auto answer = http.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_NE(answer->body.find("<h1>HALVORA Cloud</h1>"), std::string::npos) << path;
    }
    EXPECT_EQ(http.Get("/outra")->status, 404);
}

}  // namespace

namespace {

// The online drive's needs: many seeded files of generated bytes, listings that are no listing,
// and the Range of every download in the record.
TEST_F(DevServerTest, SeededFilesServeTheirGeneratedBytesAndTheRecordShowsTheRange) {
    auto http = client();
    auto seeded = http.Post("/_ctl/account", R"({"email":"seed@exemplo.com","password":"x"})", "application/json");
    ASSERT_TRUE(seeded);
    const std::string token = json::parse(seeded->body)["token"];
    json files = json::array();
    // Sizes run from 0 to 1999, so p/f0 covers the empty file. Together with grande.bin that makes
    // the 2001 files expected below.
    for (int i = 0; i < 2000; ++i) files.push_back({{"path", "p/f" + std::to_string(i)}, {"size", i}});
    files.push_back({{"path", "grande.bin"}, {"size", 3 << 20}});
    auto answer =
        http.Post("/_ctl/seed", json{{"email", "seed@exemplo.com"}, {"files", files}, {"folders", {"vazia"}}}.dump(),
                  "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // An entry without "size" is refused with 400, and the count of 2001 below also shows that "x"
    // was not added.
    EXPECT_EQ(
        http.Post("/_ctl/seed", R"({"email":"seed@exemplo.com","files":[{"path":"x"}]})", "application/json")->status,
        400);

    httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    json listing = json::parse(http.Get("/api/files?all=sync", bearer)->body);
    EXPECT_EQ(listing["files"].size(), 2001u);
    // Only the folder seeded explicitly is listed; "p", which exists just as a prefix of file
    // paths, is not.
    EXPECT_EQ(listing["folders"], json::array({"vazia"}));

    auto link = http.Post("/api/files", bearer, R"({"action":"download","path":"grande.bin"})", "application/json");
    std::string url = json::parse(link->body)["url"];
    // Drops the scheme and host, since this client is already bound to the server and takes only a
    // path with its query.
    std::string target = url.substr(url.find("/storage/"));
    // No bearer header goes with the download: the link alone must be enough.
    auto part = http.Get(target, httplib::Headers{{"Range", "bytes=1000000-"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    // 3 << 20 is 3145728, so the open range from byte 1000000 leaves 2145728 bytes.
    std::string expected((3 << 20) - 1000000, '\0');
    devserver::files::generatedBytes("grande.bin", 1000000, expected.data(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(part->body == expected) << "the tail of the generated bytes";
    std::string start(16, '\0'), again(16, '\0');
    devserver::files::generatedBytes("grande.bin", 0, start.data(), start.size());
    devserver::files::generatedBytes("grande.bin", 0, again.data(), again.size());
    EXPECT_EQ(start, again);
    devserver::files::generatedBytes("outro.bin", 0, again.data(), again.size());
    EXPECT_NE(start, again) << "every path has bytes of its own";

    json recorded = json::parse(http.Get("/_ctl/requests")->body);
    // The last entry is the ranged download, which holds only because reading /_ctl/requests does
    // not record itself.
    EXPECT_EQ(recorded.back()["range"], "bytes=1000000-");
    EXPECT_EQ(recorded.back()["method"], "GET");

    for (const char* which : {"listingNotObject", "listingNoFiles"}) {
        http.Post("/_ctl/files", json{{"email", "seed@exemplo.com"}, {which, true}}.dump(), "application/json");
        json broken = json::parse(http.Get("/api/files?all=sync", bearer)->body);
        EXPECT_TRUE(!broken.is_object() || !broken.contains("files")) << which;
        // Each switch is turned off again before the next round; otherwise the first could still
        // break the listing and hide whether the second works.
        http.Post("/_ctl/files", json{{"email", "seed@exemplo.com"}, {which, false}}.dump(), "application/json");
    }
}

}  // namespace
