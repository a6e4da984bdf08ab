/*
 * Exercises the file helpers against a real temporary folder: atomic and private writes, whole
 * reads, and moves that do not overwrite. Most tests write with atomicWrite and check the result
 * with readFile, so a fault in either shows in several of them. The fault hook is shared by the
 * whole process and has to be cleared after use. The last two tests need no folder and check the
 * shape of generated identifiers and the composing of Unicode text.
 */
#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
protected:
    std::vector<std::string> names() const {
        // The iterator's order is unspecified, so this list is compared only where a single file
        // is expected.
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(folder)) list.push_back(entry.path().filename().string());
        return list;
    }
    testsupport::TempFolder scratch{"hlv-fs"};
    // Refers into `scratch`, so it must stay declared after it: members are initialised in order
    // of declaration.
    const fs::path& folder = scratch.path();
};

TEST_F(FsTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    auto file = folder / "state.json";
    platform::atomicWrite(file, "old");
    platform::atomicWrite(file, "new content");
    EXPECT_EQ(platform::readFile(file), "new content");
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(FsTest, AFaultAtAnyStageLeavesTheOldOrTheNewFileNeverAMix) {
    struct Case {
        const char* stage;
        const char* expected;
    };
    // A fault before the rename leaves "old". After it the call still throws, but "new" is already
    // in place, so an exception does not prove that nothing was written.
    for (Case c : {Case{"written", "old"}, Case{"synced", "old"}, Case{"renamed", "new"}}) {
        auto file = folder / "state.json";
        platform::atomicWrite(file, "old");
        platform::setAtomicWriteFaultHook([&](std::string_view stage) {
            if (stage == c.stage) throw std::runtime_error("crash");
        });
        EXPECT_THROW(platform::atomicWrite(file, "new"), std::runtime_error) << c.stage;
        // Cleared before the next round, whose first write would otherwise meet the hook; the hook
        // also refers to `c`, which ends with this round.
        platform::setAtomicWriteFaultHook(nullptr);
        EXPECT_EQ(platform::readFile(file), c.expected) << c.stage;
        EXPECT_EQ(names(), std::vector<std::string>{"state.json"}) << c.stage;
    }
}

TEST_F(FsTest, PrivateWriteIsOwnerOnlyWhateverTheUmask) {
    // A umask of 0 removes no bits, so the mode seen is the one the write asked for. It belongs to
    // the whole process and is put back at once.
    auto previous = ::umask(0);
    platform::privateWrite(folder / "account.json", "{}");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "account.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FsTest, AtomicWriteIntoAMissingFolderFailsWithTheSystemText) {
    try {
        platform::atomicWrite(folder / "missing" / "x", "data");
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos);
    }
}

// A read that fails is no empty file: callers that write back what they read would lose it.
TEST_F(FsTest, ReadFileGivesTheWholeContentOrNothingWithTheReason) {
    const std::string big(200000, 'x');  // more than one read's buffer
    platform::atomicWrite(folder / "big", big);
    platform::atomicWrite(folder / "empty", "");
    fs::create_directory(folder / "dir");
    struct Case {
        const char* name;
        std::optional<std::string> expected;
        int error;
    };
    const Case cases[] = {
        {"big", big, 0},
        {"empty", std::string(), 0},
        {"missing", std::nullopt, ENOENT},
        {"dir", std::nullopt, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that an error left by an earlier call cannot pass for the reason of this one.
        errno = 0;
        auto got = platform::readFile(folder / c.name);
        EXPECT_EQ(got, c.expected);
        // After a success errno means nothing, so it is compared for failures alone.
        if (!c.expected) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

TEST_F(FsTest, MoveNoReplaceRefusesATakenTarget) {
    platform::atomicWrite(folder / "a", "mine");
    platform::atomicWrite(folder / "b", "theirs");
    auto error = platform::moveNoReplace(folder / "a", folder / "b");
    EXPECT_EQ(error.value(), EEXIST);
    EXPECT_EQ(platform::readFile(folder / "a"), "mine");
    EXPECT_EQ(platform::readFile(folder / "b"), "theirs");

    fs::create_directory(folder / "dir");
    // A plain rename of a file onto a folder would report EISDIR; here each taken target gives the
    // same EEXIST.
    EXPECT_EQ(platform::moveNoReplace(folder / "a", folder / "dir").value(), EEXIST);

    // An empty error code is false, which means the move succeeded.
    EXPECT_FALSE(platform::moveNoReplace(folder / "a", folder / "c"));
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_EQ(platform::readFile(folder / "c"), "mine");
    EXPECT_EQ(platform::moveNoReplace(folder / "gone", folder / "d").value(), ENOENT);
}

TEST(Uuid, IsUpperCaseVersionFourAndFresh) {
    // The fixed 4 is the version digit, and the 8, 9, A or B opening the fourth group is the
    // variant.
    std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    auto first = platform::uuidText();
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_NE(first, platform::uuidText());
}

TEST(Nfc, ComposesAndLeavesTheRestAlone) {
    struct Case {
        std::string input, expected;
    };
    // "e" with a combining accent (CC 81) becomes C3 A9, and composed text stays as it is. The
    // invalid byte FF passes through unchanged; its literal is split because "b" would count as
    // another hex digit.
    for (const Case& c : {Case{"Fotos", "Fotos"}, Case{"Cafe\xCC\x81", "Caf\xC3\xA9"}, Case{"Caf\xC3\xA9", "Caf\xC3\xA9"},
                          Case{"a\xFF" "b", "a\xFF" "b"}, Case{"", ""}}) {
        EXPECT_EQ(platform::nfc(c.input), c.expected) << c.input;
    }
}

}  // namespace
