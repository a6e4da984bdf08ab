#include <gtest/gtest.h>

#include "tests/server/fixture.h"

namespace {

using devserver::json;

class DevServerTest : public devserver::ServerTest {
protected:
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
        if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
        auto answer = http.Get("/api/me", headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.authorization;
        if (c.status == 200) {
            EXPECT_EQ(json::parse(answer->body)["email"], "ana@exemplo.com");
        }
    }
}

TEST_F(DevServerTest, AFaultFiresOnTheNthMatchingRequestOnly) {
    auto http = client();
    http.Post("/_ctl/fault", R"({"path":"/api/me","nth":2,"status":503,"body":"<html>down</html>"})",
              "application/json");
    std::vector<int> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(http.Get("/api/me")->status);
    EXPECT_EQ(statuses, (std::vector<int>{401, 503, 401}));
    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].path, "/api/me");
}

TEST_F(DevServerTest, ACutFaultDropsTheConnectionMidBody) {
    auto http = client();
    http.Post("/_ctl/fault", R"({"path":"/api/me","cut_after":5})", "application/json");
    auto answer = http.Get("/api/me");
    EXPECT_FALSE(answer);  // the body promised more than came
    auto next = http.Get("/api/me");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 401);
}

TEST_F(DevServerTest, ADelayFaultStillAnswers) {
    auto http = client();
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
        EXPECT_EQ(address.rfind(server->base() + "/", 0), 0u) << address;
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
