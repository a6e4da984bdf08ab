#pragma once
// The drive node against the stand-in server: the process's one account signed in as a fresh
// account, a share folder with a file, a secret beside it and a link to that secret, drives looked
// for under a folder of the test's own, a private bus with a stand-in logind as the system bus,
// and the website's calls made with the account's token.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/node/drive_places.h"
#include "main/node/hd_node.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "tests/server/fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"
#include "tests/support/power_bus.h"
#include "tests/support/temp_folder.h"

namespace nodetest {

namespace fs = std::filesystem;
using nlohmann::json;

inline const fs::path& dataFolder() {
    static const testsupport::TempFolder folder{"hlv-node-data"};
    return folder.path();
}

inline void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read(const fs::path& path) {
    return platform::readFile(path.string()).value_or("<none>");
}

// The activity entries and redraws the node asks of the application.
struct Host : NodeHost {
    std::vector<std::string> titles;
    int redraws = 0;
    void redrawCloud() override { ++redraws; }
    void activity(const std::string&, const std::string& title, const std::string&,
                  const std::optional<std::string>&) override {
        titles.push_back(title);
    }
};

class NodeTest : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        if (!systemBus.running()) GTEST_SKIP() << systemBus.problem();
        logind.emplace();
        savedBase = baseDir;
        baseDir = dataFolder().string();
        Prefs::registerDefaults();
        Prefs::d().set("server", server->base());
        Prefs::d().remove("hdShares");
        Prefs::d().remove("hdDone");
        Prefs::d().remove("hdAwake");
        email = "hd." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            std::lock_guard lock(server->mutex());
            server->addAccount(email, "senha", "Ana");
        }
        ASSERT_FALSE(Account::shared().login(email, "senha", ""));
        token = Account::shared().token().value_or("");
        fs::create_directories(root / "media");
        write(root / "mountinfo", "");
        fs::create_directories(root / "by-uuid");
        HDNode::setPlaces(
            node::DrivePlaces{{(root / "media").string()}, (root / "mountinfo").string(), (root / "by-uuid").string()});
        write(share / "Filmes" / "corte.mov", "filme");
        write(root / "segredo.txt", "segredo");
        fs::create_symlink(root / "segredo.txt", share / "atalho");
        control(json{{"maxWaitMs", 1500}});
    }
    void TearDown() override {
        HDNode::afterResolve = nullptr;
        for (const auto& weak : made)
            if (auto alive = weak.lock()) alive->stop();
        node.reset();
        // A node lives on while its loop or a job still runs; it talks for whoever is signed in,
        // so it must be gone before the next test signs in.
        testsupport::waitUntil(
            [&] { return std::all_of(made.begin(), made.end(), [](const auto& weak) { return weak.expired(); }); },
            30000);
        HDNode::setPlaces(std::nullopt);
        if (!email.empty()) {
            Account::shared().logout(email);
            platform::deleteAccountTokens(email);
        }
        if (!savedBase.empty()) baseDir = savedBase;
    }

    // A node that TearDown waits for.
    std::shared_ptr<HDNode> makeNode() {
        auto made_ = std::make_shared<HDNode>();
        made.push_back(made_);
        return made_;
    }
    // A started node with `share` published, seen online by the website.
    void startSharing() {
        node = makeNode();
        node->app = host;
        node->start();
        node->add(share.string());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                json listing = site("GET", "/api/device");
                return listing["devices"].size() == 1 && listing["devices"][0]["online"] == true &&
                       listing["devices"][0]["shares"].size() == 1;
            },
            20000));
        deviceId = site("GET", "/api/device")["devices"][0]["id"];
    }

    httplib::Client http() const {
        httplib::Client client("127.0.0.1", server->port());
        client.set_read_timeout(30, 0);
        return client;
    }
    // A website call with the account's token: GET without a body, else POST.
    json site(const std::string& method, const std::string& target, const json& body = json()) const {
        auto client = http();
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        auto answer = method == "GET" ? client.Get(target, headers)
                                      : client.Post(target, headers, body.dump(), "application/json");
        return answer ? json::parse(answer->body, nullptr, false) : json();
    }
    void control(const json& body) const { http().Post("/_ctl/device", body.dump(), "application/json"); }
    // A job as it is (any op, id or path) queued for this node.
    void queue(const json& job) const { control(json{{"queue", job}, {"dev", deviceId}}); }
    json serverJobs() const { return json::parse(http().Get("/_ctl/device")->body)["jobs"]; }
    json log() const { return json::parse(http().Get("/_ctl/device")->body)["log"]; }

    // "ask" for `op` on `path` of the share, the put's content uploaded when asked: the job's id.
    std::string ask(const std::string& op, const std::string& path, json extra = json::object(),
                    const std::string& content = "chegou") {
        json body = {{"action", "ask"}, {"dev", deviceId}, {"root", node->shares.at(0).id}, {"op", op}, {"path", path}};
        body.update(extra);
        json reply = site("POST", "/api/device", body);
        if (reply.contains("url")) {
            auto client = http();
            client.Put(pathOf(reply["url"]), content, "application/octet-stream");
            site("POST", "/api/device", json{{"action", "ready"}, {"job", reply["job"]}});
        }
        return reply.value("job", "");
    }
    // The job once "done" or "err" (the main loop turning meanwhile); empty after 60 s.
    json finish(const std::string& job, int milliseconds = 60000) {
        json reply;
        testsupport::waitUntil(
            [&] {
                reply = serverJobs()[job];
                std::string state = reply.value("state", "");
                return state == "done" || state == "err";
            },
            milliseconds, std::chrono::milliseconds(20));
        return reply;
    }
    json run(const std::string& op, const std::string& path, json extra = json::object(),
             const std::string& content = "chegou") {
        return finish(ask(op, path, std::move(extra), content));
    }
    std::string pathOf(const std::string& url) const { return url.substr(server->base().size()); }
    std::string download(const json& job) {
        auto got = http().Get(pathOf(job.value("url", server->base() + "/none")));
        return got ? got->body : "<none>";
    }
    // Every name in `folder`, hidden ones included.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    testsupport::PrivateSystemBus systemBus;
    std::optional<testsupport::StandInLogind> logind;
    testsupport::TempFolder folder{"hlv-node"};
    const fs::path root = folder.path();
    const fs::path share = root / "hd";
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<HDNode> node;
    std::vector<std::weak_ptr<HDNode>> made;
    std::string email, token, savedBase;
    json deviceId;
};

}  // namespace nodetest
