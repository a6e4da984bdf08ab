#pragma once
// A signed-in account on the stand-in server, a cloud folder and a home of its own, a Trash of
// its own, a fake clock, and the real engine whose passes run against all of that over HTTP.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/sync/cloud_sync.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"
#include "tests/support/main_loop.h"

namespace passtest {

namespace fs = std::filesystem;
using nlohmann::json;

// Follow-up passes are noted, never run on their own: each test runs its passes itself.
class NotedTimers : public SyncTimers {
public:
    void every(double, std::function<void()>) override {}
    void after(double seconds, std::function<void()>) override { followUps->push_back(seconds); }
    std::shared_ptr<std::vector<double>> followUps = std::make_shared<std::vector<double>>();
};

// What the engine tells the rest of the application.
struct Host : SyncHost {
    struct Entry {
        std::string icon, title, detail;
        std::optional<std::string> path;
    };
    CloudSync* engine = nullptr;
    std::vector<std::pair<int, int>> steps;
    std::vector<Entry> entries;
    std::vector<std::pair<std::vector<std::string>, int>> reports;
    std::function<void(int done)> onStep;  // runs on the main thread right after each step

    void redrawCloud() override {
        if (!engine || !engine->progress) return;
        if (!steps.empty() && steps.back() == *engine->progress) return;
        steps.push_back(*engine->progress);
        if (onStep) onStep(engine->progress->first);
    }
    void pokeOnline() override {}
    void activity(const std::string& icon, const std::string& title, const std::string& detail,
                  const std::optional<std::string>& path) override {
        entries.push_back({icon, title, detail, path});
    }
    void synced(const std::vector<std::string>& keys, int total) override { reports.push_back({keys, total}); }

    std::vector<std::string> titles() const {
        std::vector<std::string> list;
        for (const auto& entry : entries) list.push_back(entry.title);
        return list;
    }
};

using testsupport::waitUntil;

class PassTest : public devserver::ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        suite = new fs::path(fs::temp_directory_path() / ("hlv-pass-" + platform::uuidText()));
        fs::create_directories(*suite / "data");
    }
    static void TearDownTestSuite() {
        if (!email.empty()) {
            Account::shared().logout(email);
            platform::deleteAccountTokens(email);
            email.clear();
        }
        fs::remove_all(*suite);
        delete suite;
        ServerTest::TearDownTestSuite();
    }

    void SetUp() override {
        ServerTest::SetUp();
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        folder = *suite / platform::uuidText();
        cloud = folder / "HALVORA Cloud";
        fs::create_directories(cloud);
        fs::create_directories(folder / "home");
        savedBase = baseDir;
        savedHome = home;
        // The account list of the one account service lives in the suite's folder for good.
        baseDir = (*suite / "data").string();
        home = (folder / "home").string();
        ::setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
        Prefs::registerDefaults();
        for (const char* key : {"pauseUntil", "excluded", "backup", "newFiles"}) Prefs::d().remove(key);
        Prefs::d().set("server", server->base());

        // One account signed in for the whole suite (the keyring is shared by every test process,
        // so it sees as little traffic as possible); each test starts it with no files on the
        // server and no manifest here.
        if (email.empty()) {
            email = "passe." + platform::uuidText().substr(0, 8) + "@exemplo.com";
            {
                std::lock_guard lock(server->mutex());
                server->addAccount(email, "senha", "Ana");
            }
            Account::shared().login(email, "senha", "");
        }
        {
            std::lock_guard lock(server->mutex());
            json& files = server->groupState("files");
            if (files.is_object()) files.erase(email);
        }
        for (const auto& entry : fs::directory_iterator(baseDir))
            if (entry.path().filename().string().rfind("cloud-", 0) == 0) fs::remove(entry.path());
        if (Account::shared().me.email != email) Account::shared().use(email);
        ASSERT_TRUE(waitUntil([&] { return Account::shared().me.email == email; }, 10000));
        setCloudRoot(email, cloud.string());

        clock = std::make_unique<platform::FakeClock>(std::chrono::system_clock::now());
        platform::setClock(clock.get());
        now = std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();

        auto timers = std::make_unique<NotedTimers>();
        followUps = timers->followUps;
        engine = std::make_shared<CloudSync>(std::move(timers));
        host = std::make_shared<Host>();
        host->engine = engine.get();
        engine->app = host;
    }

    void TearDown() override {
        if (engine) waitUntil([&] { return !engine->running; });
        platform::setClock(nullptr);
        for (const auto& address : used) {
            Account::shared().logout(address);
            platform::deleteAccountTokens(address);
        }
        for (const char* key : {"pauseUntil", "excluded", "backup", "newFiles", "server"}) Prefs::d().remove(key);
        baseDir = savedBase;
        home = savedHome;
        ::unsetenv("XDG_DATA_HOME");
    }

    // Runs one pass to its end; false when it did not start.
    bool pass() {
        followUps->clear();
        host->steps.clear();
        engine->syncNow();
        if (!engine->running) return false;
        EXPECT_TRUE(waitUntil([&] { return !engine->running; })) << "the pass did not end";
        return true;
    }
    bool followUp() const { return !followUps->empty(); }

    // A local file, written `age` seconds before the clock's now (negative: in the future).
    fs::path write(const fs::path& path, const std::string& content, int64_t age = 60) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        stamp(path, now - age);
        return path;
    }
    static void stamp(const fs::path& path, int64_t mtime) {
        struct timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ::utimes(path.c_str(), times);
    }
    static std::string read(const fs::path& path) { return platform::readFile(path).value_or("<none>"); }

    void seed(const std::string& path, const std::string& content) {
        fs::path source = folder / ("seed-" + platform::uuidText());
        std::ofstream(source, std::ios::binary) << content;
        std::lock_guard lock(server->mutex());
        devserver::files::seed(*server, email, path, source);
        fs::remove(source);
    }
    // Every file the server holds for the account, with its content.
    std::map<std::string, std::string> serverFiles() {
        std::lock_guard lock(server->mutex());
        std::map<std::string, std::string> found;
        devserver::files::held(*server, email, "");  // uploads that arrived become files first
        json state = server->groupState("files")[email]["files"];
        if (!state.is_object()) return found;
        for (const auto& [path, file] : state.items()) {
            auto held = devserver::files::held(*server, email, path);
            found[path] = held ? read(held->content) : "<none>";
        }
        return found;
    }
    // Every file under `root`, hidden ones included, with its content.
    static std::map<std::string, std::string> filesUnder(const fs::path& root) {
        std::map<std::string, std::string> found;
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            if (it->is_regular_file()) found[fs::relative(it->path(), root).string()] = read(it->path());
        }
        return found;
    }
    std::map<std::string, std::string> trashed() { return filesUnder(folder / "share" / "Trash" / "files"); }
    std::vector<devserver::Recorded> requestsTo(const std::string& method, const std::string& prefix) {
        std::vector<devserver::Recorded> matching;
        for (const auto& request : server->requests())
            if (request.method == method && request.path.rfind(prefix, 0) == 0) matching.push_back(request);
        return matching;
    }
    std::vector<json> batches() {
        std::vector<json> found;
        for (const auto& request : requestsTo("POST", "/api/files")) {
            json body = json::parse(request.body, nullptr, false);
            if (body.value("action", "") == "batch") found.push_back(body["files"]);
        }
        return found;
    }

    static inline fs::path* suite = nullptr;
    fs::path folder, cloud;
    static inline std::string email;  // the suite's account
    std::string savedBase, savedHome;
    std::vector<std::string> used;  // further accounts a test signed in
    std::unique_ptr<platform::FakeClock> clock;
    int64_t now = 0;
    std::shared_ptr<std::vector<double>> followUps;
    std::shared_ptr<CloudSync> engine;
    std::shared_ptr<Host> host;
};

}  // namespace passtest
