/*
 * Plays both sides of the device protocol over HTTP against the development server: the node that
 * owns a drive and the website that sends it jobs. SetUp() seeds an account through a control
 * route and keeps its token, which post() and get() send along. poll() reports the node's shares
 * and fetches jobs, ask() creates a job as the website, and the tests then post "transit", "ready"
 * or "result" and read the job's state. A poll has to come before the first ask(), because ask()
 * looks up the device that polling registers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "tests/server/fixture.h"

namespace {

using devserver::json;

// One account with one drive node, and the website's calls made with the same account.
class DeviceTest : public devserver::ServerTest {
protected:
    std::string token;
    std::string device;

    void SetUp() override {
        ServerTest::SetUp();
        // The counter is static, so each test in the process seeds a different address (hd1, hd2
        // and so on) and starts without the devices and jobs of earlier tests.
        static int count = 0;
        auto http = client();
        json seed = {{"email", "hd" + std::to_string(++count) + "@exemplo.com"}, {"password", "x"}, {"name", "Ana"}};
        auto seeded = http.Post("/_ctl/account", seed.dump(), "application/json");
        // Leaves SetUp() when there was no answer, as the next line dereferences it.
        ASSERT_TRUE(seeded);
        token = json::parse(seeded->body)["token"];
        // The limit for held polls is kept below the 10 s read timeout in post(), so that a poll
        // asking for 20 s is answered before the client gives up.
        http.Post("/_ctl/device", R"({"maxWaitMs": 3000})", "application/json");
    }

    // Callers get a client of their own, so a poll held on one thread does not block requests sent
    // from another.
    httplib::Client client() { return httplib::Client("127.0.0.1", server->port()); }

    // A POST of `body` to "/api/device" with the account's token: (status, reply).
    std::pair<int, json> post(const json& body) {
        auto http = client();
        http.set_read_timeout(10, 0);
        auto answer = http.Post("/api/device", {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
        // A lost connection is reported as status 0, which no HTTP answer has, so it fails the
        // callers' status checks.
        if (!answer) return {0, json()};
        // Parsing without exceptions turns a body that is not JSON into a discarded value, and the
        // status still reaches the caller.
        return {answer->status, json::parse(answer->body, nullptr, false)};
    }
    json get(const std::string& target) {
        auto http = client();
        auto answer = http.Get(target, {{"Authorization", "Bearer " + token}});
        return answer ? json::parse(answer->body, nullptr, false) : json();
    }
    // By default the node has its share switched on, runs no jobs and does not want to be held.
    // `active` lists the ids of jobs it is still working on.
    json poll(bool on = true, json active = json::array(), double wait = 0) {
        // The id "s1" is the root that ask() names, and the kind "hd" is what an "off" notice
        // repeats.
        json shares =
            json::array({json{{"id", "s1"}, {"name", "HD"}, {"kind", "hd"}, {"free", 10}, {"total", 20}, {"on", on}}});
        auto [status, reply] = post(json{{"action", "poll"},
                                         {"ver", "1.0"},
                                         {"os", "Linux"},
                                         {"shares", shares},
                                         {"active", active},
                                         {"wait", wait}});
        EXPECT_EQ(status, 200);
        return reply;
    }
    std::string deviceOf() {
        json listing = get("/api/device");
        // at() throws when no device is listed, so a missing earlier poll ends the test here and
        // not with an odd request.
        return listing["devices"].at(0)["id"];
    }
    json ask(const std::string& op, const std::string& path, json extra = json::object()) {
        json body = {{"action", "ask"}, {"dev", deviceOf()}, {"root", "s1"}, {"op", op}, {"path", path}};
        // Adds fields that only some operations need, such as name and size for a "put"; a key
        // already present is replaced.
        body.update(extra);
        auto [status, reply] = post(body);
        EXPECT_EQ(status, 200) << reply.dump();
        return reply;
    }
};

TEST_F(DeviceTest, APollMakesTheNodeAnOnlineDeviceWithItsShares) {
    poll();
    json listing = get("/api/device");
    ASSERT_EQ(listing["devices"].size(), 1u);
    EXPECT_EQ(listing["devices"][0]["online"], true);
    EXPECT_EQ(listing["devices"][0]["shares"][0]["id"], "s1");
    EXPECT_EQ(listing["devices"][0]["os"], "Linux");
}

TEST_F(DeviceTest, AHeldPollAnswersAsSoonAsAJobIsAsked) {
    poll();
    // The poll blocks until it is answered, so it needs a thread of its own while the test goes on
    // to ask for the job.
    auto held = std::async(std::launch::async, [this] { return poll(true, json::array(), 20); });
    // Gives the poll time to reach the server first. If the job were there before it, the poll
    // would return at once and prove nothing about holding.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = std::chrono::steady_clock::now();
    json reply = ask("list", "");
    json handed = held.get();
    // A poll that merely ran out its 3 s hold would come back about 2.8 s after the request, so
    // the 2 s bound tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    ASSERT_EQ(handed["jobs"].size(), 1u);
    EXPECT_EQ(handed["jobs"][0]["id"], reply["job"]);
    EXPECT_EQ(handed["jobs"][0]["op"], "list");

    post(json{{"action", "result"}, {"job", reply["job"]}, {"items", json::array({json{{"n", "Filmes"}}})}});
    json state = get("/api/device?job=" + reply["job"].get<std::string>());
    EXPECT_EQ(state["state"], "done");
    EXPECT_EQ(state["items"][0]["n"], "Filmes");
}

TEST_F(DeviceTest, AJobWaitsWhileItsShareIsOffOrItRunsAndAHoldQueuesItAgain) {
    poll(false);
    json reply = ask("get", "grande.mov");
    // The notice carries the share's kind, "hd", and not its display name, "HD".
    EXPECT_EQ(reply["off"], "hd");
    EXPECT_TRUE(poll(false)["jobs"].empty());
    const json id = reply["job"];
    ASSERT_EQ(poll(true)["jobs"].size(), 1u);
    EXPECT_TRUE(poll(true, json::array({id}))["jobs"].empty());  // running: not handed out twice

    // A "hold" result does not finish the job. It goes back to the queue under the same id, and
    // the next poll that no longer lists it as active receives it again.
    post(json{{"action", "result"}, {"job", id}, {"hold", "O HD foi desconectado. Continua quando ele voltar."}});
    EXPECT_EQ(poll(true)["jobs"].at(0)["id"], id);
    post(json{{"action", "result"}, {"job", id}, {"error", "O arquivo não foi encontrado no computador."}});
    json state = get("/api/device?job=" + id.get<std::string>());
    EXPECT_EQ(state["state"], "err");
    EXPECT_EQ(state["error"], "O arquivo não foi encontrado no computador.");
}

TEST_F(DeviceTest, AGetIsStoredByItsPlanAndDownloadsFromTheJob) {
    poll();
    const std::string id = ask("get", "corte.mov")["job"];
    // Takes the job off the queue, as a node does before it asks where to send the content.
    poll();
    // The declared size matches the five bytes of "filme" uploaded below.
    auto [status, plan] = post(json{{"action", "transit"}, {"job", id}, {"size", 5}, {"mtime", 1000}});
    ASSERT_EQ(status, 200);
    auto http = client();
    const std::string url = plan["url"];
    // The plan gives a full address; only the path from "/storage/" on is used, since the client
    // is already bound to the test server's host and port.
    auto put = http.Put(url.substr(url.find("/storage/")), "filme", "application/octet-stream");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    post(json{{"action", "result"}, {"job", id}});
    json state = get("/api/device?job=" + id);
    ASSERT_EQ(state["state"], "done");
    const std::string link = state["url"];
    auto file = http.Get(link.substr(link.find("/storage/")));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "filme");
}

TEST_F(DeviceTest, ALargeGetIsSplitAndTheSameStampAgainListsOnlyMissingParts) {
    // With parts of 4 bytes, a file of 10 bytes needs three uploads: 4, 4 and 2.
    client().Post("/_ctl/device", R"({"part": 4})", "application/json");
    poll();
    const std::string id = ask("get", "grande.mov")["job"];
    poll();
    json first = post(json{{"action", "transit"}, {"job", id}, {"size", 10}, {"mtime", 1000}}).second;
    ASSERT_EQ(first["urls"].size(), 3u);
    auto http = client();
    const std::string part = first["urls"][0]["url"];
    ASSERT_EQ(http.Put(part.substr(part.find("/storage/")), "0123", "application/octet-stream")->status, 200);
    json again = post(json{{"action", "transit"}, {"job", id}, {"size", 10}, {"mtime", 1000}}).second;
    // Size and modification time are unchanged, so the part already stored counts and two of the
    // three remain.
    EXPECT_EQ(again["urls"].size(), 2u);
    // Twelve bytes also make three parts, so getting three addresses back shows that the stored
    // part was not carried over.
    json changed = post(json{{"action", "transit"}, {"job", id}, {"size", 12}, {"mtime", 2000}}).second;
    EXPECT_EQ(changed["urls"].size(), 3u);  // a rewritten file starts a new upload
    // Puts a large part size back, 8 MiB, so that later transfers are not cut into 4-byte pieces.
    client().Post("/_ctl/device", R"({"part": 8388608})", "application/json");
}

TEST_F(DeviceTest, APutIsHandedOutOnlyWhenItsContentIsReady) {
    poll();
    json reply = ask("put", "Filmes", json{{"name", "corte.mov"}, {"size", 6}});
    const std::string id = reply["job"], url = reply["url"];
    // The job exists but its content has not been uploaded, so the node must not see it yet.
    EXPECT_TRUE(poll()["jobs"].empty());
    auto http = client();
    ASSERT_EQ(http.Put(url.substr(url.find("/storage/")), "chegou", "application/octet-stream")->status, 200);
    // The upload alone is not announced to the node here; the website reports it with "ready"
    // before the next poll.
    post(json{{"action", "ready"}, {"job", id}});
    json jobs = poll()["jobs"];
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["name"], "corte.mov");
    EXPECT_EQ(jobs[0]["size"], 6);
    const std::string link = jobs[0]["url"];
    EXPECT_EQ(http.Get(link.substr(link.find("/storage/")))->body, "chegou");
}

TEST_F(DeviceTest, AWithdrawnJobIsDroppedAndAnswers410) {
    poll();
    const std::string id = ask("get", "corte.mov")["job"];
    // Hands the job out first, so that it is withdrawn while the node is working on it.
    poll();
    client().Post("/_ctl/device", json{{"drop", id}}.dump(), "application/json");
    // The node learns of the withdrawal from its next poll, which lists the id as active and gets
    // it back under "drop".
    EXPECT_EQ(poll(true, json::array({id}))["drop"], json::array({id}));
    EXPECT_EQ(post(json{{"action", "result"}, {"job", id}}).first, 410);
    EXPECT_EQ(post(json{{"action", "transit"}, {"job", id}, {"size", 1}, {"mtime", 0}}).first, 410);
}

// The two ways a server can break what the website relies on, and that the self-check must see.
TEST_F(DeviceTest, OnlineAsTextAndNoHoldBreakTheListingAndTheOffNotice) {
    // Each check runs while its switch is on, and the loop turns the switch off again before the
    // next one.
    struct Case {
        const char* switchOn;
        std::function<void()> check;
    } cases[] = {
        {"onlineAsText",
         [this] {
             poll();
             // The value is the text "true" and not a boolean, a difference that comparing JSON
             // values preserves.
             EXPECT_EQ(get("/api/device")["devices"][0]["online"], "true");
         }},
        {"noHold",
         [this] {
             poll(false);
             json reply = ask("get", "grande.mov");
             EXPECT_FALSE(reply.contains("off")) << reply.dump();
             const json id = reply["job"];
             // Only the notice is missing: the job still waits for its share and is handed out
             // once the share is on.
             EXPECT_TRUE(poll(false)["jobs"].empty()) << "still held for the share";
             EXPECT_EQ(poll(true)["jobs"].at(0)["id"], id) << "queued as usual";
         }},
    };
    for (const auto& test : cases) {
        client().Post("/_ctl/device", json{{test.switchOn, true}}.dump(), "application/json");
        test.check();
        client().Post("/_ctl/device", json{{test.switchOn, false}}.dump(), "application/json");
    }
    // With both switches off again, the boolean and the notice have to return.
    poll(false);
    EXPECT_EQ(get("/api/device")["devices"][0]["online"], true);
    EXPECT_EQ(ask("get", "grande.mov")["off"], "hd");
}

TEST_F(DeviceTest, RawJobsAreQueuedAsGivenAndTheLogKeepsEveryNodeMessage) {
    poll();
    // The id and path contain parent-directory steps on purpose; the server has to pass them to
    // the node unchanged.
    json raw = {{"id", "../../x"}, {"op", "delete"}, {"root", "s1"}, {"path", "../x"}};
    client().Post("/_ctl/device", json{{"queue", raw}, {"dev", deviceOf()}}.dump(), "application/json");
    json jobs = poll()["jobs"];
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["id"], "../../x");
    EXPECT_EQ(jobs[0]["op"], "delete");
    post(json{{"action", "result"}, {"job", "../../x"}, {"error", "Pedido desconhecido. Atualize o app."}});
    auto answer = client().Get("/_ctl/device");
    json log = json::parse(answer->body)["log"];
    // Two polls and one result have been sent by now, and the check also guards the index from the
    // end used below.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back()["action"], "result");
    EXPECT_EQ(log[log.size() - 2]["action"], "poll");
}

}  // namespace
