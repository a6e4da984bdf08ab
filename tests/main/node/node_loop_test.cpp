// The node's poll, its shares and keep-awake, and the frame of its jobs (slots, resends and
// outcomes), over real HTTP with a stand-in logind as the system's.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/task/task.h"
#include "tests/main/node/node_fixture.h"

namespace {

using namespace nodetest;

using NodeLoop = NodeTest;

// The const lookup does not insert a missing key, so each log entry must carry an action.
int polls(const json& log) {
    int count = 0;
    for (const json& message : log) count += message["action"] == "poll";
    return count;
}

// Searches from the newest entry back, so the first hit is the latest poll. A log without polls
// gives a null json, which has no shares and fails the caller's size check.
json lastPoll(const json& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if ((*it)["action"] == "poll") return *it;
    return json();
}

TEST_F(NodeLoop, ThePollTellsEveryShareWithItsPlaceAndSizes) {
    startSharing();
    json poll = lastPoll(log());
    EXPECT_EQ(poll["ver"], appVersion());
    EXPECT_EQ(poll["os"], osName());
    // A message with shares asks the server to hold it for 20 seconds. The one built without
    // shares at the end of this test asks for 0.
    EXPECT_EQ(poll["wait"], 20);
    EXPECT_EQ(poll["active"], json::array());
    // Fatal on purpose, because the next line indexes the first share.
    ASSERT_EQ(poll["shares"].size(), 1u);
    const json& entry = poll["shares"][0];
    EXPECT_EQ(entry["id"], node->shares[0].id);
    EXPECT_EQ(entry["name"], "hd");
    EXPECT_EQ(entry["kind"], "pasta");
    EXPECT_EQ(entry["on"], true);
    EXPECT_GT(entry["total"].get<int64_t>(), 0);
    // The real sizes depend on the disk the test runs on, so only their relation can be checked.
    EXPECT_GE(entry["total"].get<int64_t>(), entry["free"].get<int64_t>());
    // 36 characters is the length of a UUID written with its hyphens, and its hex digits must be
    // in lower case.
    EXPECT_EQ(node->shares[0].id.size(), 36u);
    EXPECT_EQ(node->shares[0].id.find_first_of("ABCDEF"), std::string::npos);

    // Kinds come from the stored path; an unreachable share is off with no sizes.
    const std::string media = (root / "media").string();
    // The message is built straight from hand-made shares, with no loop and no server. The first
    // two have a volume but no folder behind them, while the third is the real folder of the
    // fixture.
    json message = HDNode::pollMessage({{"1", media + "/X", "X", "UUID-1"},
                                        {"2", media + "/X/Fotos", "Fotos", "UUID-1"},
                                        {"3", share.string(), "hd", std::nullopt}},
                                       {"j1"});
    // The kind does not need the drive to be there: this share is off and is still named a drive,
    // because its path ends right below the media folder. One level deeper it is a folder.
    EXPECT_EQ(message["shares"][0]["kind"], "hd");
    EXPECT_EQ(message["shares"][0]["on"], false);
    EXPECT_EQ(message["shares"][0]["free"], 0);
    EXPECT_EQ(message["shares"][1]["kind"], "pasta");
    EXPECT_EQ(message["shares"][2]["on"], true);
    EXPECT_EQ(message["active"], json::array({"j1"}));
    json none = HDNode::pollMessage({}, {});
    EXPECT_EQ(none["wait"], 0);
    EXPECT_EQ(none["shares"], json::array());
}

TEST_F(NodeLoop, ARestartAndAWakeFromLogindEachPollAtOnce) {
    // The limit is above the 20 seconds a poll asks for, so a new poll within 5 seconds comes from
    // the restart or the wake and not from a hold running out.
    control(json{{"maxWaitMs", 30000}});
    startSharing();
    auto pollCountReaches = [&](int count, int milliseconds) {
        return testsupport::waitUntil([&] { return polls(log()) >= count; }, milliseconds,
                                      std::chrono::milliseconds(20));
    };
    // The first poll must be in before the count is taken, or it could pass for the one the
    // restart causes.
    ASSERT_TRUE(pollCountReaches(1, 5000));
    int before = polls(log());
    node->restart();
    EXPECT_TRUE(pollCountReaches(before + 1, 5000));

    before = polls(log());
    ASSERT_TRUE(testsupport::StandInLogind::impersonateWake());
    ASSERT_TRUE(testsupport::StandInLogind::announceSleep(true));  // going to sleep is no reason
    // One wait covers both signals: neither the impersonated wake nor the announcement of sleep
    // may add a poll.
    EXPECT_FALSE(pollCountReaches(before + 1, 800));
    // The same signal carries false when the system has woken, and that is the one that must poll.
    ASSERT_TRUE(testsupport::StandInLogind::announceSleep(false));
    EXPECT_TRUE(pollCountReaches(before + 1, 5000));
}

// A poll held while the account changes: the jobs its reply brings were handed to the account
// signed in when it went out, and never start for the one signed in now.
TEST_F(NodeLoop, APollReplyThatArrivesAfterTheAccountChangedIsDropped) {
    // Set before sharing, so that the long limit is in force when the poll with the share arrives
    // and the poll is still open while the account changes.
    control(json{{"maxWaitMs", 20000}});
    startSharing();  // its poll with the share is held now
    control(json{{"maxWaitMs", 300}});
    // Part of a fresh UUID in the address keeps repeated runs from meeting on the same account and
    // its stored tokens.
    const std::string other = "hd2." + platform::uuidText().substr(0, 8) + "@exemplo.com";
    {
        // The server answers on other threads, so its accounts are changed under its mutex. The
        // scope lets the lock go before the login below needs an answer from that server.
        std::lock_guard lock(server->mutex());
        server->addAccount(other, "senha", "Bia");
    }
    ASSERT_FALSE(Account::shared().login(other, "senha", ""));
    node->restart();  // as the app does when the account changes
    queue(json{{"id", "antes"}, {"op", "list"}, {"root", node->shares.at(0).id}, {"path", ""}});
    // The job must be seen as handed out first. Otherwise the wait below would also pass for a job
    // that never left the server.
    EXPECT_TRUE(testsupport::waitUntil([&] { return serverJobs()["antes"].value("state", "") == "run"; }, 20000))
        << "the held poll took the job";
    // This wait is meant to run out: reaching done would need a result from the node.
    EXPECT_FALSE(testsupport::waitUntil([&] { return serverJobs()["antes"].value("state", "") == "done"; }, 3000))
        << "the job ran for the account signed in now";
    EXPECT_EQ(node->active(), 0);
    // Signs the second account out and removes its tokens, so nothing of it is left for later
    // tests.
    Account::shared().logout(other);
    platform::deleteAccountTokens(other);
}

TEST_F(NodeLoop, SharesAreAddedOnceStoredAndLoadedBackByANewNode) {
    startSharing();
    // The same path again must neither add a share nor announce it: the titles are compared as a
    // whole list, so a second announcement would fail too.
    node->add(share.string());
    EXPECT_EQ(node->shares.size(), 1u);
    EXPECT_EQ(host->titles, std::vector<std::string>{"Disponível na nuvem: hd"});
    const std::string other = (root / "Fotos").string();
    fs::create_directories(other);
    node->add(other);
    auto stored = HDNode::decodeShares(Prefs::d().dataFor("hdShares").value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, node->shares);
    // The paths come in the order in which the shares were added.
    EXPECT_EQ(node->sharePaths(), (std::vector<std::string>{share.string(), other}));

    // Removing what is not shared still stores the list and polls at once.
    int before = polls(log());
    node->remove("/nada/aqui");
    EXPECT_TRUE(testsupport::waitUntil([&] { return polls(log()) > before; }, 5000));
    node->remove(share.string());
    EXPECT_EQ(node->sharePaths(), std::vector<std::string>{other});

    // A second node has only the stored preference to go by, and start() is what loads it.
    auto again = makeNode();
    again->start();
    EXPECT_EQ(again->shares, node->shares);
    // An entry with an id and a path but no name does not become a half-filled share: the list
    // loads as empty.
    Prefs::d().set("hdShares", platform::Value(platform::Data{R"([{"id": "a", "path": "/x"}])"}));
    auto broken = makeNode();
    broken->start();
    EXPECT_TRUE(broken->shares.empty());
}

TEST_F(NodeLoop, AStoredShareOnADriveGetsTheDrivesUuidAtStart) {
    struct stat info {};
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    // The node gets the device number of the filesystem that holds the test folder, so it stands
    // for the very device a stat of the shared folder reports. Making one needs privileges, so the
    // test is skipped without them.
    if (::mknod((root / "disco").c_str(), S_IFBLK | 0600, info.st_dev) != 0)
        GTEST_SKIP() << "no block device node can be made here: " << std::strerror(errno);
    // The name of the link is the UUID expected below, and its target is the device node.
    fs::create_symlink(root / "disco", root / "by-uuid" / "2C4E-91AA");
    fs::create_directories(root / "media" / "X" / "Fotos");
    // Two mounts in the kernel's mountinfo format: the system's root, and the drive at media/X
    // with the root as its parent. The shared folder lies below both, and only the second counts
    // as an external volume.
    write(root / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / " + (root / "media" / "X").string() +
                                  " rw - ext4 /dev/sdb1 rw\n");
    const std::string fotos = (root / "media" / "X" / "Fotos").string();
    // Stored without a volume, so the UUID found after start can only have been looked up then.
    Prefs::d().set("hdShares",
                   platform::Value(platform::Data{HDNode::encodeShares({{"a", fotos, "Fotos", std::nullopt}})}));
    auto loaded = makeNode();
    loaded->start();
    ASSERT_EQ(loaded->shares.size(), 1u);
    EXPECT_EQ(loaded->shares[0].vol, "2C4E-91AA");
    EXPECT_EQ(HDNode::externalVolumes(), std::vector<std::string>{(root / "media" / "X").string()});
}

TEST_F(NodeLoop, KeepAwakeIsHeldOnlyWithSharesAndTheSettingAndEachJobHoldsItsOwn) {
    Prefs::d().set("hdAwake", platform::Value(true));
    node = makeNode();
    node->app = host;
    node->start();
    // The setting is on, but nothing is shared yet, and both are needed.
    EXPECT_FALSE(node->awakeHeld());
    node->add(share.string());
    EXPECT_TRUE(node->awakeHeld());
    // The node's own flag is checked at once, but logind hears of it a little later, so its count
    // is waited for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return logind->held() == 1; }, 5000));
    EXPECT_EQ(logind->calls().at(0).why, "HD disponível na nuvem");
    EXPECT_EQ(logind->calls().at(0).what, "idle:sleep");
    Prefs::d().set("hdAwake", platform::Value(false));
    node->updateAwake();
    EXPECT_TRUE(testsupport::waitUntil([&] { return logind->held() == 0; }, 5000));
    // The setting is on again when the share goes, so it is the lack of shares that releases the
    // lock here.
    Prefs::d().set("hdAwake", platform::Value(true));
    node->updateAwake();
    node->remove(share.string());
    EXPECT_FALSE(node->awakeHeld());
    EXPECT_TRUE(testsupport::waitUntil([&] { return logind->held() == 0; }, 5000));

    // With the setting absent the node holds nothing for its shares, which leaves the locks
    // counted below to the jobs.
    Prefs::d().remove("hdAwake");
    node->add(share.string());
    // The device id can be read only once the server lists the device, and the jobs need the share
    // listed as well.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            json listing = site("GET", "/api/device");
            return listing["devices"].size() == 1 && listing["devices"][0]["shares"].size() == 1;
        },
        20000));
    deviceId = site("GET", "/api/device")["devices"][0]["id"];
    const size_t before = logind->calls().size();
    EXPECT_EQ(run("list", "").value("state", ""), "done");
    EXPECT_EQ(run("get", "Filmes/corte.mov").value("state", ""), "done");
    auto calls = logind->calls();
    // One lock for the list and one for the get: if logind had seen n calls before, it has seen n
    // + 2 now.
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls.back().why, "Transferindo do HD");
    EXPECT_TRUE(testsupport::waitUntil([&] { return logind->held() == 0; }, 5000));
}

TEST_F(NodeLoop, AResultTheServerCannotHearIsSentAgainAfterTwoFourEightAndSixteenSecondsThenHeld) {
    startSharing();
    // The resend waits add up to 2 + 4 + 8 + 16 = 30 seconds, which the fake clock spares the
    // test.
    platform::FakeClock clock;
    platform::setClock(&clock);
    struct Case {
        json fault;
        std::vector<double> resends;  // the waits between the sends of the result
    };
    // Five cut replies mean five sends with four waits between them, and then the hold. A 500 is a
    // reply that did arrive, so it is not sent again and the hold follows without waits.
    const Case cases[] = {
        {json{{"cut_after", 0}, {"times", 5}}, {2, 4, 8, 16}},
        {json{{"status", 500}, {"times", 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        json fault = c.fault;
        // Narrows the fault to the posting of results, so polls and the other messages get
        // through.
        fault.update(json{{"method", "POST"}, {"path", "/api/device"}, {"action", "result"}});
        http().Post("/_ctl/fault", fault.dump(), "application/json");
        // Forgets the waits of the case before.
        clock.clearSleeps();
        const std::string id = ask("get", "Filmes/corte.mov");
        json job = finish(id);
        EXPECT_EQ(job.value("state", ""), "done");
        // The server took the first result: the job is done before the resends end in the hold.
        testsupport::waitUntil(
            [&] {
                job = serverJobs()[id];
                return job.value("holds", 0) > 0;
            },
            10000);
        EXPECT_EQ(job.value("holds", 0), 1);
        EXPECT_EQ(job.value("hold", ""), "A conexão caiu. Continua sozinho.");
        std::vector<double> waits;
        // Other sleeps may be recorded on the same clock, so only those in the range of the
        // resends are kept. The exact comparison below also catches one resend too many.
        for (double sleep : clock.sleeps())
            if (sleep >= 2 && sleep <= 16) waits.push_back(sleep);
        EXPECT_EQ(waits, c.resends);
    }
    // The clock is a local of this test and must be uninstalled before it goes out of scope.
    platform::setClock(nullptr);
}

TEST_F(NodeLoop, AFourthTransferWaitsForASlotAListDoesNotAndADroppedWaiterSendsNothing) {
    for (int i = 0; i < 4; ++i) write(share / ("f" + std::to_string(i)), "conteudo");
    startSharing();
    // Each of the first three results is delayed by 4 seconds, which keeps the three transfers in
    // their slots long enough to look at a fourth.
    http().Post(
        "/_ctl/fault",
        json{{"method", "POST"}, {"path", "/api/device"}, {"action", "result"}, {"delay_ms", 4000}, {"times", 3}}
            .dump(),
        "application/json");
    std::vector<std::string> gets;
    for (int i = 0; i < 3; ++i) gets.push_back(ask("get", "f" + std::to_string(i)));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Counts only the transit messages of the three gets. A short polling step is used
            // because all that follows has to fit in the 4 seconds of delay.
            int transits = 0;
            for (const json& message : log())
                transits += message["action"] == "transit" &&
                            std::find(gets.begin(), gets.end(), message.value("job", "")) != gets.end();
            return transits == 3;
        },
        10000, std::chrono::milliseconds(10)));
    // The three hold their slots while their results are on their way.
    const std::string waiting = ask("get", "f3");
    // This state says that the job was handed to the node, not that it has a slot.
    ASSERT_TRUE(testsupport::waitUntil([&] { return serverJobs()[waiting].value("state", "") == "run"; }, 5000));
    EXPECT_EQ(run("list", "").value("state", ""), "done");  // while three transfers run
    // While it waits for a slot, the job has sent no message of its own.
    for (const json& message : log()) EXPECT_NE(message.value("job", ""), waiting) << message.dump();
    control(json{{"drop", waiting}});
    for (const std::string& id : gets) EXPECT_EQ(finish(id).value("state", ""), "done");
    // The log is read again only when nothing is active, so a waiter that had started after all
    // would have left its messages there.
    testsupport::waitUntil([&] { return node->active() == 0; }, 10000);
    for (const json& message : log()) {
        EXPECT_FALSE(message.value("job", "") == waiting && message["action"] != "poll") << message.dump();
    }
}

// The pause before the next poll: quick while shares are published, long without any, and
// longer after a failed poll or while nobody can poll.
TEST_F(NodeLoop, TheLoopWaitsAsLongAsItsStateAsks) {
    // This node is not started, so the only tick is the one the test calls.
    auto idle = makeNode();
    const HDNode::Share published{"s1", share.string(), "hd", std::nullopt};
    struct Case {
        const char* what;
        bool shares;
        bool blocked;
        bool failing;
        double wait;
    };
    const Case cases[] = {
        {"shares published", true, false, false, 0.2},
        {"no shares", false, false, false, 600},
        {"the poll fails", true, false, true, 10},
        {"the account is blocked", true, true, false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        idle->shares = c.shares ? std::vector<HDNode::Share>{published} : std::vector<HDNode::Share>{};
        // The block lives in the shared account and not in the node, so each case sets it and
        // clears it after its tick.
        Account::shared().blocked = c.blocked ? std::optional<std::string>("Conta bloqueada.") : std::nullopt;
        if (c.failing)
            http().Post("/_ctl/fault",
                        json{{"method", "POST"}, {"path", "/api/device"}, {"action", "poll"}, {"status", 500}}.dump(),
                        "application/json");
        // No pause is negative, so -1 means that the tick has not returned yet.
        std::atomic<double> wait{-1};
        std::thread poller([&] { wait = idle->tick(std::make_shared<std::stop_source>()); });
        // A poll with shares may be held for the 20 seconds it asks for, so the limit has to be
        // longer.
        testsupport::waitUntil([&] { return wait >= 0; }, 30000);
        poller.join();
        Account::shared().blocked.reset();
        EXPECT_EQ(wait.load(), c.wait);
    }
}

}  // namespace
