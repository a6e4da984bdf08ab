/*
 * Checks how stored preferences are read back as switches, texts, numbers, lists and dates, and
 * what a reading gives when nothing or another kind of value is stored. The fixture registers the
 * defaults and clears the keys its tests write, so each of those tests starts from the defaults.
 * The last two tests cover values of the process itself: the version, which needs a second process
 * to be checked, and the machine names.
 */
#include "main/account/prefs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/task/task.h"

using platform::Value;

namespace {

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs::registerDefaults();
        // Clearing happens before a test, not after it, so a key that a new test stores must join
        // this list or its value reaches the next test.
        for (const char* key : {"askDrives", "online", "newFiles", "glass", "server", "backup", "excluded",
                                "snoozeUntil", "pauseUntil", "shotDone"}) {
            Prefs::d().remove(key);
        }
    }
};

TEST_F(PrefsTest, RegisteredDefaultsWithNothingStored) {
    struct Case {
        const char* key;
        bool on;
        const char* text;
    };
    // A switch default also reads as the text "1" or "0", while a text default such as "download"
    // reads as off.
    const Case cases[] = {
        {"askDrives", true, "1"},        {"expensive", false, "0"},   {"constrained", false, "0"},
        {"newFiles", false, "download"}, {"shotDone", false, "link"}, {"autoUpdate", false, "0"},
        {"nTransfer", true, "1"},        {"nCloud", true, "1"},       {"nLinks", true, "1"},
        {"nBattery", true, "1"},         {"nCare", true, "1"},        {"online", false, "0"},
        {"nUpdate", true, "1"},          {"server", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Prefs::on(c.key), c.on) << c.key;
        EXPECT_EQ(Prefs::str(c.key), c.text) << c.key;
    }
    // Matches the fourteen rows above; a new registered default changes the count and needs its
    // own row.
    EXPECT_EQ(Prefs::defaults().size(), 14u);
    EXPECT_DOUBLE_EQ(Prefs::glass(), 0.72);
}

TEST_F(PrefsTest, StoredValuesWinAndRemovingRestoresTheDefault) {
    Prefs::d().set("online", Value(true));
    Prefs::d().set("newFiles", Value(std::string("web")));
    EXPECT_TRUE(Prefs::on("online"));
    EXPECT_EQ(Prefs::str("newFiles"), "web");
    Prefs::d().remove("online");
    Prefs::d().remove("newFiles");
    EXPECT_FALSE(Prefs::on("online"));
    EXPECT_EQ(Prefs::str("newFiles"), "download");
}

TEST_F(PrefsTest, ReadingsOfOtherKinds) {
    Prefs::d().set("server", Value(42.0));
    EXPECT_EQ(Prefs::str("server"), "42");
    Prefs::d().set("server", Value(platform::StringList{"x"}));
    EXPECT_EQ(Prefs::str("server"), "");
    // A stored text that is no number reads as 0: it still hides the 0.72 default.
    Prefs::d().set("glass", Value(std::string("opaco")));
    EXPECT_DOUBLE_EQ(Prefs::glass(), 0);
    Prefs::d().set("glass", Value(0.5));
    EXPECT_DOUBLE_EQ(Prefs::glass(), 0.5);
}

TEST_F(PrefsTest, ListIsEmptyUnlessAnArrayOfTexts) {
    EXPECT_TRUE(Prefs::list("backup").empty());
    Prefs::d().set("backup", Value(std::string("Desktop")));
    EXPECT_TRUE(Prefs::list("backup").empty());
    Prefs::d().set("backup", Value(platform::StringList{"Desktop", "Documents"}));
    EXPECT_EQ(Prefs::list("backup"), (std::vector<std::string>{"Desktop", "Documents"}));
}

TEST_F(PrefsTest, SnoozedAndPausedOnlyForADateStrictlyAhead) {
    platform::FakeClock fake;
    platform::setClock(&fake);
    auto now = fake.now();
    struct Case {
        std::optional<Value> stored;
        bool expected;
    };
    // The middle of the range is the edge: a date equal to the clock's present already counts as
    // over.
    const Case cases[] = {
        {Value(now + std::chrono::seconds(1)), true},
        {Value(now), false},
        {Value(now - std::chrono::seconds(5)), false},
        {Value(std::string("amanhã")), false},
        {std::nullopt, false},
    };
    for (const char* key : {"snoozeUntil", "pauseUntil"}) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].stored) {
                Prefs::d().set(key, *cases[i].stored);
            } else {
                // Without this the text stored by the previous case would still be there.
                Prefs::d().remove(key);
            }
            bool reading = std::string(key) == "snoozeUntil" ? Prefs::snoozed() : Prefs::paused();
            EXPECT_EQ(reading, cases[i].expected) << key << " case " << i;
        }
    }
    // The fake clock is a local, so it is uninstalled before it goes out of scope; the EXPECT
    // checks above never return early past this.
    platform::setClock(nullptr);
}

// The version is fixed at its first use in the process, so the check runs in a fresh copy of
// this test program where nothing has asked for it yet.
TEST(Identity, AppVersionTakesAppvOnceAndKeepsIt) {
    if (std::getenv("HLV_FRESH_IDENTITY")) {
        Prefs::d().set("appv", Value(std::string("9.9")));
        EXPECT_EQ(appVersion(), "9.9");
        Prefs::d().set("appv", Value(std::string("10.0")));
        EXPECT_EQ(appVersion(), "9.9");
        Prefs::d().remove("appv");
        return;
    }
    // A fork alone would inherit a version already fixed here; the exec after it starts the
    // program's statics anew.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("HLV_FRESH_IDENTITY", "1", 1);
        const char* arguments[] = {"main_tests", "--gtest_filter=Identity.AppVersionTakesAppvOnceAndKeepsIt", nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A failed check exits with 1 and a failed exec with 127, so both are caught, as is death by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh run failed";
}

TEST(Identity, MacAndSystemNamesAreNeverEmpty) {
    EXPECT_FALSE(macName().empty());
    EXPECT_FALSE(osName().empty());
    // Equal addresses show that both calls return the same stored string.
    EXPECT_EQ(&macName(), &macName());
}

}  // namespace
