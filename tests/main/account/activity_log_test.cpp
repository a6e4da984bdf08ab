/*
 * Drives an activity feed that mirrors itself in a JSON file. Entries go in at the front, repeats
 * and overflow are dealt with during the addition, and a second log built on the same path shows
 * what survived on disk. A fake clock shared through the fixture decides the age of an entry, so
 * time moves only when a test advances it. The change callback is counted to tell an announced
 * change from a dropped one.
 */
#include "main/account/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ActivityLogTest : public ::testing::Test {
protected:
    // The platform keeps a bare pointer to this fixture's clock, so TearDown has to clear it
    // before the member is destroyed.
    void SetUp() override { platform::setClock(&clock); }
    void TearDown() override { platform::setClock(nullptr); }
    // Dereferences the result of the read unchecked: call it only once something has been written
    // to the file.
    json onDisk() const { return json::parse(*platform::readFile(file)); }

    testsupport::TempFolder folder{"hlv-activity"};
    // Built from `folder`, which must therefore stay declared above it.
    std::string file = (folder / "activity.json").string();
    platform::FakeClock clock{std::chrono::system_clock::from_time_t(1767225600)};  // 2026-01-01 00:00 UTC
};

TEST_F(ActivityLogTest, ARepeatOfTheNewestWithinThirtySecondsIsDropped) {
    struct Case {
        const char* name;
        double after;  // seconds between the two additions
        // These describe the second addition; the first is the same in each case and has no path.
        std::string title, detail, icon;
        std::optional<std::string> path;
        size_t entries;
    };
    const Case cases[] = {
        {"same, 10 s later", 10, "Enviado", "a.txt", "icloud", std::nullopt, 1},
        {"same, 29.9 s later", 29.9, "Enviado", "a.txt", "icloud", std::nullopt, 1},
        {"same, 30 s later", 30, "Enviado", "a.txt", "icloud", std::nullopt, 2},
        {"other detail", 1, "Enviado", "b.txt", "icloud", std::nullopt, 2},
        {"other title", 1, "Baixado", "a.txt", "icloud", std::nullopt, 2},
        {"other icon and path", 1, "Enviado", "a.txt", "trash", "/tmp/a.txt", 1},
        {"the newest dated in the future", -100, "Enviado", "a.txt", "icloud", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // Without this the new log would load the entries of the previous case. On the first round
        // there is no file, which remove does not treat as an error.
        fs::remove(file);
        ActivityLog log(file);
        int changes = 0;
        log.onChange = [&] { ++changes; };
        log.add("icloud", "Enviado", "a.txt");
        // The clock is not reset between cases, as only the gap counts. With -100 the second
        // addition is dated 100 s before the first and still counts as a repeat.
        clock.advance(platform::Seconds(c.after));
        log.add(c.icon, c.title, c.detail, c.path);
        EXPECT_EQ(log.events().size(), c.entries) << c.name;
        // A dropped repeat must not call onChange: one entry means one call, two entries mean two.
        EXPECT_EQ(changes, static_cast<int>(c.entries)) << c.name;
        EXPECT_EQ(onDisk().size(), c.entries) << c.name;
    }
}

TEST_F(ActivityLogTest, ARepeatOfAnOlderEntryIsAlwaysAdded) {
    ActivityLog log(file);
    log.add("i", "A", "1");
    log.add("i", "B", "2");
    // The clock has not moved, so this equals the first entry to the second, but only the newest
    // entry, B, is compared.
    log.add("i", "A", "1");
    ASSERT_EQ(log.events().size(), 3u);
    EXPECT_EQ(log.events().front().title, "A");
}

TEST_F(ActivityLogTest, The301stAdditionPushesOutTheOldest) {
    ActivityLog log(file);
    // The differing details keep these from being repeats, although they share one instant.
    // Details run from 0 to 300, so "0" is the one pushed out and "1" ends up last.
    for (int i = 0; i < 301; ++i) log.add("i", "Enviado", std::to_string(i));
    ASSERT_EQ(log.events().size(), 300u);
    EXPECT_EQ(log.events().front().detail, "300");
    EXPECT_EQ(log.events().back().detail, "1");
    auto saved = onDisk();
    EXPECT_EQ(saved.size(), 300u);
    EXPECT_EQ(saved[0]["detail"], "300");
    EXPECT_EQ(ActivityLog(file).events(), log.events());
}

TEST_F(ActivityLogTest, UnreadCountsUntilEverythingIsMarkedRead) {
    ActivityLog log(file);
    int changes = 0;
    log.onChange = [&] { ++changes; };
    log.markAllRead();  // also on an empty feed: saved and announced
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(onDisk(), json::array());
    log.add("i", "A", "1");
    log.add("i", "B", "2");
    EXPECT_EQ(log.unread(), 2);
    log.markAllRead();
    EXPECT_EQ(log.unread(), 0);
    // One call for the empty feed, two for the additions and one for the second marking.
    EXPECT_EQ(changes, 4);
    for (const auto& object : onDisk()) EXPECT_EQ(object["read"], true);
    EXPECT_EQ(ActivityLog(file).unread(), 0);
}

TEST_F(ActivityLogTest, TheFileCountsSecondsFrom2001AndKeepsEveryKey) {
    ActivityLog log(file);
    log.add("icloud.and.arrow.up", "Enviado", "a.txt", "/home/ana/HALVORA Cloud/a.txt");
    log.add("link", "Link copiado", "b.txt");
    auto saved = onDisk();
    ASSERT_EQ(saved.size(), 2u);
    // 2026-01-01 00:00 UTC is 788918400 s after 2001-01-01 00:00 UTC.
    EXPECT_DOUBLE_EQ(saved[0]["date"].get<double>(), 788918400.0);
    // The newest entry is first on disk too, so index 0 is the link, which was added without a
    // path: the key is left out, not written as null.
    EXPECT_FALSE(saved[0].contains("path"));
    EXPECT_EQ(saved[1]["path"], "/home/ana/HALVORA Cloud/a.txt");
    EXPECT_EQ(saved[1]["icon"], "icloud.and.arrow.up");
    EXPECT_EQ(saved[1]["read"], false);
    EXPECT_EQ(saved[1]["id"].get<std::string>().size(), 36u);
    auto reread = ActivityLog(file).events();
    EXPECT_EQ(reread, log.events());
}

TEST_F(ActivityLogTest, ADamagedFileGivesAnEmptyFeedAndStaysUntilTheNextChange) {
    // The valid object that the others are derived from, each with one thing wrong. It has no
    // "path", the one key that may be missing.
    const json good = {{"id", "A"}, {"date", 1.5}, {"icon", "i"}, {"title", "t"}, {"detail", "d"}, {"read", false}};
    json noRead = good;
    noRead.erase("read");
    json dateText = good;
    dateText["date"] = "ontem";
    json pathNumber = good;
    pathNumber["path"] = 7;
    struct Case {
        const char* name;
        std::string content;
        size_t entries;
    };
    const Case cases[] = {
        {"no path is fine", json::array({good, good}).dump(), 2},
        {"one object without read", json::array({good, noRead}).dump(), 0},
        {"date as text", json::array({dateText}).dump(), 0},
        {"path not text", json::array({pathNumber}).dump(), 0},
        {"an object, not an array", good.dump(), 0},
        {"not JSON", "{[", 0},
    };
    // A single bad object empties the whole feed: good plus noRead gives 0 entries, not 1.
    for (const auto& c : cases) {
        platform::atomicWrite(file, c.content);
        ActivityLog log(file);
        EXPECT_EQ(log.events().size(), c.entries) << c.name;
        // Loading must not write, so the damaged text is still there, byte for byte.
        EXPECT_EQ(platform::readFile(file), c.content) << c.name;
    }
    // The file still holds "{[" from the last case; the addition replaces it with an array of one.
    ActivityLog log(file);
    log.add("i", "t", "d");
    EXPECT_EQ(onDisk().size(), 1u);
}

}  // namespace
