/*
 * Checks a settings store that keeps typed values in a JSON file and falls back on defaults
 * registered in memory. To stand in for a new launch, tests let one store go out of scope and open
 * a second on the same path. Others write the JSON by hand first, to show how dates out of range,
 * bad base64 and unparsable text are read. The last two cover one store shared by threads and the
 * text form of numbers.
 */
#include "platform/defaults/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    testsupport::TempFolder folder{"hlv-defaults"};
    // Built from `folder`, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string file = (folder / "settings.json").string();
};

TEST_F(DefaultsTest, StoredWinsRemovingBringsTheRegisteredBack) {
    platform::Defaults store(file);
    store.registerDefaults({{"askDrives", Value(true)}, {"newFiles", Value(std::string("download"))}});
    EXPECT_TRUE(store.boolFor("askDrives"));
    store.set("askDrives", Value(false));
    EXPECT_FALSE(store.boolFor("askDrives"));
    store.remove("askDrives");
    EXPECT_TRUE(store.boolFor("askDrives"));
    EXPECT_EQ(store.stringFor("newFiles"), "download");
}

TEST_F(DefaultsTest, TheRegistrationDomainIsNeverWrittenToDisk) {
    {
        platform::Defaults store(file);
        store.registerDefaults({{"online", Value(true)}});
        store.set("glass", Value(0.5));
    }
    platform::Defaults reopened(file);
    EXPECT_FALSE(reopened.boolFor("online"));
    // A stored false would also satisfy the line above; this one shows that the key is absent.
    EXPECT_FALSE(reopened.stored("online"));
    EXPECT_DOUBLE_EQ(reopened.numberFor("glass"), 0.5);
    auto content = platform::readFile(file).value_or("");
    EXPECT_EQ(content.find("online"), std::string::npos);
}

TEST_F(DefaultsTest, EveryKindKeepsItsTypeAcrossLaunches) {
    // The odd 123 milliseconds show that a date keeps its fraction of a second through the file.
    auto date = platform::Date(std::chrono::milliseconds(1'780'000'000'123));
    {
        platform::Defaults store(file);
        store.set("flag", Value(true));
        store.set("number", Value(2.5));
        store.set("text", Value(std::string("Olá")));
        store.set("date", Value(date));
        store.set("list", Value(platform::StringList{"Desktop", "Documents"}));
        store.set("map", Value(platform::StringMap{{"a@b.c", "/home/a/HALVORA Cloud"}}));
    }
    platform::Defaults store(file);
    EXPECT_TRUE(store.boolFor("flag"));
    EXPECT_DOUBLE_EQ(store.numberFor("number"), 2.5);
    // A number can also be read as text, but text is not turned into a date or a list, as the end
    // of this test checks.
    EXPECT_EQ(store.stringFor("number"), "2.5");
    EXPECT_EQ(store.stringFor("text"), "Olá");
    EXPECT_EQ(store.dateFor("date"), date);
    EXPECT_EQ(store.listFor("list"), (platform::StringList{"Desktop", "Documents"}));
    EXPECT_EQ(store.mapFor("map"), (platform::StringMap{{"a@b.c", "/home/a/HALVORA Cloud"}}));
    EXPECT_FALSE(store.dateFor("text"));
    EXPECT_FALSE(store.listFor("text"));
}

TEST_F(DefaultsTest, TheDistantPastIsWrittenAsTheFilesOwnAndDatesOutOfRangeAreHeldAtTheEnds) {
    {
        platform::Defaults store(file);
        store.set("pauseUntil", Value(platform::distantPast));
    }
    EXPECT_NE(platform::readFile(file).value_or("").find("-62135769600"), std::string::npos)
        << platform::readFile(file).value_or("");
    // Counted in nanoseconds these would wrap around, the distant past into some later date.
    platform::atomicWrite(file, R"({"pauseUntil": {"$date": -62135769600}, "far": {"$date": 1e13},
                                   "old": {"$date": -1e11}})");
    platform::Defaults store(file);
    // In nanoseconds -62135769600 seconds is about -6.2e19, beyond the 64-bit limit of about
    // 9.2e18. "old" lies before the distant past and is raised to it; "far" is lowered to the
    // maximum.
    EXPECT_EQ(store.dateFor("pauseUntil"), platform::distantPast);
    EXPECT_EQ(store.dateFor("old"), platform::distantPast);
    EXPECT_EQ(store.dateFor("far"), platform::Date::max());
}

TEST_F(DefaultsTest, BytesAreKeptAsBase64DataAndReadBackWhole) {
    // The length is explicit because the text alone would end at the first NUL, after 10 bytes.
    // The 13 are those 10, the NUL, 0xff and the literal's own terminator.
    const std::string bytes = std::string("[{\"id\":1}]\0\xff", 13);
    {
        platform::Defaults store(file);
        store.set("hdShares", Value(platform::Data{bytes}));
        store.set("text", Value(std::string("texto")));
    }
    const std::string written = platform::readFile(file).value_or("");
    EXPECT_NE(written.find("\"$data\""), std::string::npos) << written;
    platform::Defaults store(file);
    EXPECT_EQ(store.dataFor("hdShares"), bytes);
    EXPECT_FALSE(store.dataFor("text"));
    EXPECT_FALSE(store.stringFor("hdShares"));
    // Text that is not base64 is not taken for bytes.
    platform::atomicWrite(file, R"({"bad": {"$data": "não é base64!"}})");
    platform::Defaults broken(file);
    EXPECT_FALSE(broken.dataFor("bad"));
}

TEST_F(DefaultsTest, ABrokenSettingsFileReadsAsEmpty) {
    platform::atomicWrite(file, "{ not json");
    platform::Defaults store(file);
    store.registerDefaults({{"nCloud", Value(true)}});
    EXPECT_TRUE(store.boolFor("nCloud"));
    EXPECT_FALSE(store.stringFor("server"));
}

TEST_F(DefaultsTest, SafeFromSeveralThreads) {
    platform::Defaults store(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value, as the loop goes on changing it. Each thread writes its own
        // key and reads its neighbour's, thread 3 reading k0, so reads and writes of one key can
        // overlap.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                store.set("k" + std::to_string(t), Value(static_cast<double>(i)));
                (void)store.numberFor("k" + std::to_string((t + 1) % 4));
            }
        });
    }
    // Joining comes before the final reads, so each key holds its thread's last write, 49.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_DOUBLE_EQ(store.numberFor("k" + std::to_string(t)), 49);
}

TEST(NumberText, WritesNumbersAsTheStoreDoes) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers carry no decimal point, and 0.72, which has no exact binary form, shows no
    // stray digits.
    for (Case c : {Case{5, "5"}, Case{0.72, "0.72"}, Case{-3, "-3"}, Case{1e20, "1e+20"}}) {
        EXPECT_EQ(platform::numberText(c.value), c.text);
    }
}

}  // namespace
