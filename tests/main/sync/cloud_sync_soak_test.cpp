// Randomized soak: a few hundred files edited on both sides while passes run through cut
// connections, bursts of server errors and ignored ranges. Once the faults stop, two clean passes
// must leave both sides holding the same files, every version someone wrote and nobody replaced
// on purpose must still exist somewhere, and no partial download may be left behind.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/main/sync/pass_fixture.h"

namespace passtest {
namespace {

class Soak : public PassTest {
protected:
    // HLV_SOAK_SEED replays another run.
    std::mt19937 random{std::getenv("HLV_SOAK_SEED") ? static_cast<unsigned>(std::atoi(std::getenv("HLV_SOAK_SEED")))
                                                     : 20261227u};

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); }

    // A new version: unique text, mostly small, now and then large enough for a cut to bite.
    std::string version(const std::string& path) {
        std::string text = "versão " + std::to_string(++written) + " de " + path + "\n";
        size_t size = pick(10) == 0 ? 200000 + pick(100000) : static_cast<size_t>(pick(3000));
        while (text.size() < size) text += static_cast<char>('a' + pick(26));
        return text;
    }

    void editHere(const std::string& path) {
        fs::path file = cloud / path;
        if (fs::exists(file)) replaced.insert(read(file));
        std::string text = version(path);
        versions.insert(text);
        write(file, text, 5);
    }
    void editThere(const std::string& path) {
        {
            std::lock_guard lock(server->mutex());
            if (auto held = devserver::files::held(*server, email, path)) replaced.insert(read(held->content));
        }
        std::string text = version(path);
        versions.insert(text);
        seed(path, text);
    }
    bool downloading() {
        auto calls = requestsTo("POST", "/api/files");
        if (calls.empty()) return false;
        json body = json::parse(calls.back().body, nullptr, false);
        return body.is_object() && body.value("action", "") == "download";
    }
    void someEdits(int count, bool there = true) {
        for (int i = 0; i < count; ++i) {
            int file = pick(320);
            std::string path = "pasta " + std::to_string(file % 8) + "/arquivo " + std::to_string(file) + ".txt";
            if (pick(2) || !there) {
                editHere(path);
            } else {
                editThere(path);
            }
        }
    }
    void someFaults() {
        struct Kind {
            const char* method;
            const char* path;
        };
        const Kind kinds[] = {{"GET", "/storage"}, {"PUT", "/storage"}, {"POST", "/api/files"}, {"GET", "/api/files"}};
        for (int i = 0, count = 1 + pick(4); i < count; ++i) {
            const Kind& kind = kinds[pick(4)];
            devserver::Fault fault;
            fault.method = kind.method;
            fault.path = kind.path;
            fault.nth = 1 + pick(6);
            switch (pick(3)) {
                case 0:
                    fault.cutAfter = 500 + pick(150000);
                    break;
                case 1:
                    fault.status = 500 + pick(4);
                    fault.times = 1 + pick(4);
                    break;
                default:
                    fault.ignoreRange = true;
                    fault.times = 2;
            }
            server->addFault(fault);
        }
    }

    std::set<std::string> everywhere() {
        std::set<std::string> found;
        for (const auto& [path, text] : filesUnder(cloud)) found.insert(text);
        for (const auto& [path, text] : trashed()) found.insert(text);
        for (const auto& [path, text] : serverFiles()) found.insert(text);
        return found;
    }

    int written = 0;
    std::set<std::string> versions;  // every version written on either side
    std::set<std::string> replaced;  // versions an editor overwrote on purpose
};

TEST_F(Soak, BothSidesEndEqualAndNoVersionIsLost) {
    for (int i = 0; i < 150; ++i) editHere("pasta " + std::to_string(i % 8) + "/arquivo " + std::to_string(i) + ".txt");
    for (int i = 150; i < 300; ++i)
        editThere("pasta " + std::to_string(i % 8) + "/arquivo " + std::to_string(i) + ".txt");

    int failed = 0;
    for (int round = 0; round < 14; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        clock->advance(std::chrono::seconds(30));
        now += 30;
        someFaults();
        someEdits(10);
        // Some edits land in the middle of the pass, between two transfers. The cloud's side
        // only changes while files come down: an upload the server has accepted lands over
        // whatever another device wrote meanwhile, and no client could prevent that.
        host->onStep = [&](int) {
            if (pick(6) == 0) someEdits(1, downloading());
        };
        ASSERT_TRUE(pass());
        host->onStep = nullptr;
        if (engine->lastError) ++failed;
        server->clearFaults();
    }
    EXPECT_GT(failed, 0) << "the faults never stopped a pass";

    clock->advance(std::chrono::seconds(30));
    for (int clean = 0; clean < 2; ++clean) {
        ASSERT_TRUE(pass());
        EXPECT_EQ(engine->lastError, std::nullopt);
    }

    auto local = filesUnder(cloud);
    for (const auto& [path, text] : local) EXPECT_EQ(path.find(".hlv-"), std::string::npos) << path;
    auto held = serverFiles();
    auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    for (const auto& [path, text] : local) {
        auto there = held.find(path);
        if (there == held.end()) {
            ADD_FAILURE() << "only here: " << path;
        } else if (there->second != text) {
            ADD_FAILURE() << "differs: " << path << ": " << firstLine(text) << " / " << firstLine(there->second);
        }
    }
    for (const auto& [path, text] : held)
        if (!local.contains(path)) ADD_FAILURE() << "only there: " << path << ": " << firstLine(text);
    auto found = everywhere();
    size_t lost = 0;
    for (const auto& text : versions) {
        if (replaced.contains(text) || found.contains(text)) continue;
        ++lost;
        ADD_FAILURE() << "lost: " << firstLine(text);
    }
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(local.size(), 300u);
}

}  // namespace
}  // namespace passtest
