// The cloud panel's walks of the cloud folder over real files: the recent files and top-level
// entries, and the search by name.

#include "main/cloud/cloud_walk.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The root comes into being with the first file a test writes under it. The helpers return paths
// relative to it, so expectations stay free of the temporary folder's own path.
class CloudWalk : public ::testing::Test {
protected:
    // A file whose modification time lies `age` seconds before a fixed moment.
    void file(const std::string& relative, int age = 0) {
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        platform::atomicWrite(path, "x");
        // Set after the write, which would otherwise leave the current time. A larger age means an
        // older file, so age 30 ranks ahead of age 40.
        fs::last_write_time(path, base - std::chrono::seconds(age));
    }
    std::vector<std::string> recentNames(const std::string& folder) const {
        std::vector<std::string> names;
        // The extra 1 drops the slash after the folder, so the folder must be given without a
        // trailing one.
        for (const auto& item : cloudwalk::list(folder).items) names.push_back(item.path.substr(folder.size() + 1));
        return names;
    }
    std::vector<std::string> found(const std::string& typed, size_t limit = cloudwalk::resultLimit) const {
        std::vector<std::string> names;
        for (const auto& path : cloudwalk::find(root.string(), cloudwalk::NameQuery(typed), limit))
            names.push_back(path.substr(root.string().size() + 1));
        return names;
    }
    // The names of a folder in the order the file system lists them.
    static std::vector<std::string> listed(const fs::path& folder) {
        // readdir promises no order, so tests about walk order read it from the folder itself
        // instead of assuming the names come back sorted or as created.
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        return names;
    }

    testsupport::TempFolder folder{"hlv-walk"};
    fs::path root = folder / "HALVORA Cloud";
    fs::file_time_type base = fs::file_time_type::clock::now();
};

TEST_F(CloudWalk, RecentFilesGoThreeLevelsDownAndLeaveHiddenOnesOut) {
    file("a/b/three.txt", 30);
    file("a/b/c/four.txt", 0);  // the newest, but a level too deep
    file("top.txt", 40);
    file(".hidden.txt", 1);
    file(".pasta/inside.txt", 1);
    file("a/.oculta/inside.txt", 1);
    file("a/b/.x", 1);
    fs::create_directories(root / "empty");
    // Both survivors lie within three path components, and age 30 comes before age 40. A visible
    // name inside a hidden folder is left out with it.
    EXPECT_EQ(recentNames(root.string()), (std::vector<std::string>{"a/b/three.txt", "top.txt"}));
}

TEST_F(CloudWalk, TwentyFilesGiveTheTwelveNewestWithTiesInWalkOrder) {
    // f0 to f9 get ages 100 to 109 and f10 to f19 all get 50, so the ten tied files are the newest
    // and leave two of the twelve places to f0 and f1.
    for (int i = 0; i < 20; ++i) file("f" + std::to_string(i) + ".txt", i < 10 ? 100 + i : 50);
    auto all = listed(root);
    // The ten tied ones first, as the walk met them, then the two newest of the rest.
    std::vector<std::string> expected;
    for (const auto& name : all) {
        int i = std::stoi(name.substr(1));
        if (i >= 10) expected.push_back(name);
    }
    expected.push_back("f0.txt");
    expected.push_back("f1.txt");
    EXPECT_EQ(recentNames(root.string()), expected);
}

TEST_F(CloudWalk, TopLevelEntriesInByteOrderWithTheirVisibleChildren) {
    file("b/one.txt");
    file("b/.hidden");
    fs::create_directories(root / "Zero");
    file("ármore.txt");
    file("B.txt");
    file(".git/config");
    auto listing = cloudwalk::list(root.string());
    std::vector<std::pair<std::string, int>> expected{
        {(root / "B.txt").string(), 0},
        {(root / "Zero").string(), 0},
        {(root / "b").string(), 1},
        {(root / "ármore.txt").string(), 0},
    };
    // Capitals sort before small letters, and the UTF-8 lead byte of á after both. The count for b
    // is 1 because .hidden is not counted; .git is absent altogether.
    EXPECT_EQ(listing.folders, expected);
}

TEST_F(CloudWalk, LinksAreNotFollowedAndAMissingFolderGivesNothing) {
    testsupport::TempFolder outside{"hlv-outside"};
    platform::atomicWrite(outside / "far.txt", "x");
    file("mine.txt", 10);
    fs::create_directory_symlink(outside.path(), root / "link");
    auto listing = cloudwalk::list(root.string());
    for (const auto& item : listing.items) EXPECT_EQ(item.path.find("far.txt"), std::string::npos);
    // The link itself is still an entry beside mine.txt; only what lies behind it is left out,
    // hence a count of 0 for both.
    EXPECT_EQ(listing.folders.size(), 2u);
    for (const auto& [path, count] : listing.folders) EXPECT_EQ(count, 0) << path;
    EXPECT_TRUE(found("far").empty());

    auto missing = cloudwalk::list((folder / "nowhere").string());
    EXPECT_TRUE(missing.items.empty());
    EXPECT_TRUE(missing.folders.empty());
    EXPECT_TRUE(cloudwalk::find((folder / "nowhere").string(), cloudwalk::NameQuery("a")).empty());
}

TEST_F(CloudWalk, SearchFoldsCaseButNotAccentsAndComposesBothSides) {
    file("árvore.txt");
    file("café.txt");
    file("Fotos/cafe\xCC\x81 da manh\xC3\xA3.jpg");  // decomposed, as some systems write names
    file("Kelvin.txt");
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letters of "cafe" are all hex digits.
    file(
        "bad\xFF"
        "cafe.txt");  // not UTF-8: matches nothing
    struct Case {
        const char* typed;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"ÁRVORE", {"árvore.txt"}},
        {" \tárvore\t", {"árvore.txt"}},
        {"cafe", {}},
        {"CAFÉ", {"café.txt", "Fotos/cafe\xCC\x81 da manh\xC3\xA3.jpg"}},
        {"\xE2\x84\xAA"
         "elvin",
         {"Kelvin.txt"}},  // the Kelvin sign lower-cases to "k"
        {"fotos", {"Fotos"}},
    };
    for (const auto& c : cases) {
        // Plain "cafe" finds nothing although the decomposed name starts with those very letters:
        // names are composed before they are compared. Results keep the bytes found on disk.
        // "fotos" gives the folder but not the picture in it, since an entry is matched by its own
        // name, not its path.
        auto names = found(c.typed);
        std::sort(names.begin(), names.end());
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.typed;
    }
}

TEST_F(CloudWalk, SearchEntersHiddenFoldersButNeverListsHiddenNames) {
    file(".config/notas.txt");
    file(".notas.txt");
    file("a/.notas/b.txt");
    auto names = found("notas");
    EXPECT_EQ(names, (std::vector<std::string>{".config/notas.txt"}));
    // A blank query matches nothing, not everything.
    EXPECT_TRUE(found("   ").empty());
    EXPECT_TRUE(cloudwalk::NameQuery(" \t ").empty());
}

TEST_F(CloudWalk, FortyMatchesGiveTheFirstThirtyInWalkOrder) {
    for (int i = 0; i < 20; ++i) file("x" + std::to_string(i) + ".txt");
    for (int i = 0; i < 20; ++i) file("sub/x" + std::to_string(i) + ".txt");
    // A limit above 40 gives the complete walk order, of which the default limit must keep the
    // first 30.
    auto all = found("x", 100);
    ASSERT_EQ(all.size(), 40u);
    auto first = found("x");
    EXPECT_EQ(first, std::vector<std::string>(all.begin(), all.begin() + 30));
}

TEST(CloudWalkUtf8, WellFormedOnly) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},      {"caf\xC3\xA9", true},  {"\xF0\x9F\x93\x81", true}, {"\xFF", false},
        {"\xC3", false},      {"\xC0\xAF", false},    {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
        {"a\xE2\x82", false}, {"\xE2\x82\xAC", true},
    };
    // Refused are a byte that never occurs in UTF-8, sequences cut short, an overlong form, a
    // surrogate and a code point above U+10FFFF.
    for (const auto& c : cases) EXPECT_EQ(cloudwalk::isUtf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
