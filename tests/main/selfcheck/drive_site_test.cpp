// The website's side of the drive node against the stand-in server, with a node played by the
// test (one poll that announces its share and takes no job): the share found by its id among the
// account's computers, a request reply that names no job, a job that never ends, and a put whose
// content is there before the node is told it may fetch it.

#include "main/selfcheck/drive_site.h"

#include <gtest/gtest.h>

#include "tests/main/selfcheck/check_fixture.h"

namespace {

using namespace checktest;

class DriveSiteTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Account::shared().login(email, password, "");
        std::lock_guard lock(server->mutex());
        nodeToken = server->issueToken(*server->findAccount(email));
    }

    // One poll of the node played here: the share "s1", answered at once.
    void announce(bool on = true) {
        platform::HTTPRequest request;
        request.url = server->base() + "/api/device";
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer " + nodeToken}};
        json share = {{"id", "s1"}, {"name", "HD"}, {"kind", "folder"}, {"free", 1}, {"total", 2}, {"on", on}};
        request.body =
            json{{"action", "poll"}, {"shares", json::array({share})}, {"active", json::array()}, {"wait", 0}}.dump();
        ASSERT_EQ(platform::Session{}.send(request).status, 200);
    }
    // `body` on the site in a task, as the cases run it: its result, or null after the run ended.
    json onSite(std::function<json(DriveSite&)> body) {
        auto result = std::make_shared<json>();
        inTask([&] {
            try {
                DriveSite site(*check);
                if (!site.find("s1")) return 1;
                *result = body(site);
            } catch (const Harness::End&) {
            }
            return 0;
        });
        return *result;
    }
    size_t requestsTo(const std::string& target) {
        size_t count = 0;
        for (const auto& request : server->requests())
            if (request.target == target) ++count;
        return count;
    }

    std::string nodeToken;
};

TEST_F(DriveSiteTest, AReplyWithoutAJobEndsTheRunAsUnexpected) {
    announce();
    for (const char* reply : {"{}", R"({"job": 7})"}) {
        devserver::Fault fault;
        fault.method = "POST";
        fault.path = "/api/device";
        fault.action = "ask";
        fault.status = 200;
        fault.body = reply;
        server->addFault(fault);
        EXPECT_TRUE(onSite([](DriveSite& site) { return site.ask("list", ""); }).is_null()) << reply;
        EXPECT_EQ(lines().back(), "\u2717 Resposta inesperada do servidor.") << reply;
    }
}

TEST_F(DriveSiteTest, AJobThatNeverEndsGivesTheEmptyObjectAfter250Polls) {
    announce();
    platform::FakeClock clock;
    platform::setClock(&clock);
    json result = onSite([](DriveSite& site) { return site.ask("list", ""); });
    platform::setClock(nullptr);
    EXPECT_EQ(result, json::object());
    std::string job;
    for (const auto& request : server->requests())
        if (request.target.rfind("/api/device?job=", 0) == 0) job = request.target;
    ASSERT_FALSE(job.empty());
    EXPECT_EQ(requestsTo(job), 250u);
    EXPECT_EQ(clock.sleeps(), std::vector<double>(250, 0.1));
}

TEST_F(DriveSiteTest, APutsContentIsUploadedBeforeItIsReleasedToTheNode) {
    announce();
    json result = onSite([](DriveSite& site) {
        site.polls = 1;
        return site.ask("put", "Filmes", json{{"name", "corte.mov"}, {"size", 6}});
    });
    EXPECT_EQ(result, json::object()) << "the node played here takes no job";
    long put = -1, ready = -1;
    auto log = server->requests();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].method == "PUT" && log[i].path.rfind("/storage/", 0) == 0) put = static_cast<long>(i);
        if (log[i].path == "/api/device" && log[i].body.find("\"ready\"") != std::string::npos)
            ready = static_cast<long>(i);
    }
    ASSERT_GE(put, 0);
    EXPECT_GT(ready, put);
    EXPECT_EQ(log[static_cast<size_t>(put)].bodySize, 6u);
    // Released, the job goes to the node with the address of exactly those bytes.
    platform::HTTPRequest request;
    request.url = server->base() + "/api/device";
    request.method = "POST";
    request.headers = {{"Authorization", "Bearer " + nodeToken}};
    request.body = json{
        {"action", "poll"},
        {"shares", json::array({json{{"id", "s1"}, {"on", true}}})},
        {"active", json::array()},
        {"wait", 0}}.dump();
    json jobs = json::parse(platform::Session{}.send(request).body)["jobs"];
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(check->downloads(jobs[0]["url"], "chegou"));
}

TEST_F(DriveSiteTest, TheShareIsFoundByItsIdAndOnlyOnAnOnlineComputer) {
    announce();
    EXPECT_EQ(inTask([this] {
                  DriveSite site(*check);
                  return site.find("s1") && !site.find("outra") ? 0 : 1;
              }),
              0);
    deviceSwitch("onlineAsText");
    EXPECT_EQ(inTask([this] { return DriveSite(*check).find("s1") ? 1 : 0; }), 0);
    deviceSwitch("onlineAsText", false);
}

}  // namespace
