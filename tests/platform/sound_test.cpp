#include "platform/notify/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Stands in for the sound system: records the theme ids played and knows which ones the theme has.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setSoundHook([this](const std::string& id) {
            std::unique_lock lock(mutex);
            played.push_back(id);
            arrived.notify_all();
            arrived.wait(lock, [&] { return !held; });
            return themeHas.count(id) > 0;
        });
    }
    void TearDown() override {
        release();
        platform::setSoundHook(nullptr);
    }

    std::vector<std::string> waitForPlayed(size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 5s, [&] { return played.size() >= count; });
        return played;
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> played;  // under mutex
    bool held = false;                // under mutex: the sound system is busy until released
    std::set<std::string> themeHas = {"complete", "dialog-warning", "battery-low", "message"};
};

TEST_F(SoundTest, SystemNamesPlayTheirThemeSounds) {
    struct Case {
        const char* name;
        std::vector<std::string> played;
    };
    const Case cases[] = {
        {"Glass", {"complete"}},
        {"Funk", {"dialog-warning"}},
        {"Sosumi", {"battery-low"}},
        {"Ping", {}},
        {"glass", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            played.clear();
        }
        platform::playSound(c.name);
        // A sound that plays nothing cannot be waited for: the marker behind it shows it was passed over.
        platform::playSound("Glass");
        auto expected = c.played;
        expected.push_back("complete");
        EXPECT_EQ(waitForPlayed(expected.size()), expected) << c.name;
    }
}

TEST_F(SoundTest, SosumiFallsBackToTheWarningWhereTheThemeLacksIt) {
    themeHas.erase("battery-low");
    platform::playSound("Sosumi");
    EXPECT_EQ(waitForPlayed(2), (std::vector<std::string>{"battery-low", "dialog-warning"}));
}

TEST_F(SoundTest, OnlySosumiHasAFallback) {
    themeHas.clear();
    platform::playSound("Glass");
    platform::playSound("Funk");
    platform::playSound("Sosumi");
    EXPECT_EQ(waitForPlayed(4),
              (std::vector<std::string>{"complete", "dialog-warning", "battery-low", "dialog-warning"}));
}

TEST_F(SoundTest, ABusySoundSystemNeverHoldsUpTheCaller) {
    {
        std::lock_guard lock(mutex);
        held = true;
    }
    auto started = std::chrono::steady_clock::now();
    platform::playSound("Glass");
    ASSERT_EQ(waitForPlayed(1).size(), 1u) << "the first sound is being played";
    platform::playSound("Funk");
    platform::playSound("Sosumi");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    release();
    EXPECT_EQ(waitForPlayed(3), (std::vector<std::string>{"complete", "dialog-warning", "battery-low"}))
        << "queued sounds play in order once the sound system is free";
}

// The real sound system, wherever this runs: no sound device or no sound server is silence,
// never a crash or a wait.
TEST(SoundOnCanberra, PlayingReturnsAtOnce) {
    platform::setSoundHook(nullptr);
    auto started = std::chrono::steady_clock::now();
    for (const char* name : {"Glass", "Funk", "Sosumi", "Ping"}) platform::playSound(name);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

}  // namespace
