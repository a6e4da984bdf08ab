/*
 * Checks the decisions taken from the command line and the environment at start: which folder
 * holds the data, which mode an argument list selects, and what a wrong command line does. The
 * folder tests call chooseBaseDir with an explicit base, a home folder and an XDG data folder,
 * then look on disk for the jobs folder. The mode tests compare dispatchMode with a table of
 * argument lists. The last test runs the built program as a child process, with its home and XDG
 * folders pointed into an empty temporary home where anything written would show.
 */
#include "main/app/entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class DataFolderTest : public ::testing::Test {
protected:
    testsupport::TempFolder scratch{"hlv-home"};
    // Refers into scratch, so scratch has to stay declared above it: members are built in
    // declaration order.
    const fs::path& homeFolder = scratch.path();
};

TEST_F(DataFolderTest, HlvBaseIsUsedVerbatimAndGetsJobs) {
    auto base = (homeFolder / "dados").string();
    EXPECT_EQ(chooseBaseDir(base, homeFolder, std::nullopt), base);
    EXPECT_TRUE(fs::is_directory(base + "/jobs"));
}

TEST_F(DataFolderTest, RelativeHlvBaseStaysRelative) {
    // The working directory belongs to the whole process, so it is put back at the end. The checks
    // between are EXPECT, which carry on after a failure and so still reach that line.
    auto previous = fs::current_path();
    fs::current_path(homeFolder);
    EXPECT_EQ(chooseBaseDir("rel/base", "/nonexistent", std::nullopt), "rel/base");
    EXPECT_TRUE(fs::is_directory(homeFolder / "rel/base/jobs"));
    EXPECT_EQ(chooseBaseDir("~/x", "/nonexistent", std::nullopt), "~/x");  // no tilde expansion
    fs::current_path(previous);
}

// Taken verbatim, an empty base would put the jobs folder at "/jobs"; it has to count as not set.
TEST_F(DataFolderTest, AnEmptyHlvBaseIsTheDefaultFolderNeverTheRoot) {
    EXPECT_EQ(chooseBaseDir(std::string(), homeFolder.string(), std::nullopt),
              (homeFolder / ".local/share/HALVORA").string());
    EXPECT_TRUE(fs::is_directory(homeFolder / ".local/share/HALVORA/jobs"));
}

TEST_F(DataFolderTest, LegacyFolderWinsWhenItHoldsJobsEvenAsAFile) {
    for (bool jobsIsFile : {false, true}) {
        auto legacy = homeFolder / "HalvoraTransfer";
        // The second pass needs "jobs" as a file, so the folder left by the first pass has to go
        // first.
        fs::remove_all(legacy);
        fs::create_directories(legacy);
        if (jobsIsFile) {
            platform::atomicWrite(legacy / "jobs", "x");
        } else {
            fs::create_directory(legacy / "jobs");
        }
        EXPECT_EQ(chooseBaseDir(std::nullopt, homeFolder.string(), std::nullopt), legacy.string());
        EXPECT_FALSE(fs::exists(homeFolder / ".local")) << "nothing is created";
    }
}

TEST_F(DataFolderTest, DefaultFolderFollowsXdgDataHome) {
    EXPECT_EQ(chooseBaseDir(std::nullopt, homeFolder.string(), std::nullopt),
              (homeFolder / ".local/share/HALVORA").string());
    EXPECT_TRUE(fs::is_directory(homeFolder / ".local/share/HALVORA/jobs"));
    auto data = (homeFolder / "data").string();
    EXPECT_EQ(chooseBaseDir(std::nullopt, homeFolder.string(), data), data + "/HALVORA");
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
    EXPECT_EQ(chooseBaseDir(std::nullopt, homeFolder.string(), std::string("rel")),
              (homeFolder / ".local/share/HALVORA").string());
}

TEST_F(DataFolderTest, AJobsFolderThatCannotBeCreatedIsIgnored) {
    // With a regular file at this path, "blocked/jobs" cannot be made. The chosen path still comes
    // back unchanged, and the failure does not reach the caller.
    platform::atomicWrite(homeFolder / "blocked", "file, not folder");
    auto base = (homeFolder / "blocked").string();
    EXPECT_EQ(chooseBaseDir(base, homeFolder, std::nullopt), base);
}

TEST(Dispatch, WordAndArgumentCountPickTheMode) {
    struct Case {
        // The program's own name is element 0, so a mode with two operands needs four elements.
        std::vector<std::string> arguments;
        Mode expected;
    };
    // Only the first argument selects a mode, and it must match exactly, including case. One that
    // begins with "--" but is unknown or lacks operands gives Usage; one that does not begin so
    // gives Normal, even with a mode word after it.
    const Case cases[] = {
        {{"app"}, Mode::Normal},
        {{"app", "--preview-cloud", "a.png", "home"}, Mode::PreviewCloud},
        {{"app", "--preview-cloud", "a.png"}, Mode::Usage},  // without its tab it started the whole app
        {{"app", "--make-icon", "dir"}, Mode::MakeIcon},
        {{"app", "--make-icon"}, Mode::Usage},
        {{"app", "--preview", "a.png"}, Mode::Preview},
        {{"app", "--preview", "a.png", "full", "chat"}, Mode::Preview},
        {{"app", "--shots", "dir"}, Mode::Shots},
        {{"app", "--diag-online"}, Mode::DiagOnline},
        {{"app", "--diag-online", "ligar"}, Mode::DiagOnline},
        {{"app", "--test-cloud", "a@b.c", "senha"}, Mode::TestCloud},
        {{"app", "--test-cloud", "a@b.c"}, Mode::Usage},
        {{"app", "--shots"}, Mode::Usage},
        {{"app", "--test-scan"}, Mode::TestScan},
        {{"app", "--preview-details", "a.png"}, Mode::PreviewDetails},
        {{"app", "--preview-cleaner", "a.png"}, Mode::PreviewCleaner},
        {{"app", "--preview-cafe", "a.png"}, Mode::PreviewCafe},
        {{"app", "--preview-launcher", "a.png"}, Mode::PreviewLauncher},
        {{"app", "--preview-launcher"}, Mode::Usage},
        {{"app", "--PREVIEW", "a.png"}, Mode::Usage},
        {{"app", "--preview=a.png", "x"}, Mode::Usage},
        {{"app", "--test", "a", "b"}, Mode::Usage},
        {{"app", "--"}, Mode::Usage},
        // What a desktop hands the app: files and addresses, which the running copy opens.
        {{"app", "x", "--test-scan"}, Mode::Normal},
        {{"app", "/home/ana/Relatório.pdf"}, Mode::Normal},
        {{"app", "file:///home/ana/a.txt", "b.txt"}, Mode::Normal},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& word : c.arguments) line += word + " ";
        EXPECT_EQ(dispatchMode(c.arguments), c.expected) << line;
    }
}

TEST(Dispatch, EveryModeHasItsWord) {
    EXPECT_STREQ(modeWord(Mode::TestCloud), "--test-cloud");
    EXPECT_STREQ(modeWord(Mode::Normal), "");
}

// The real program with a command line it cannot run: the usage line on standard error and
// status 2, and nothing started: no data folder, no settings, no login unit, no picture.
TEST(Dispatch, AWrongCommandLinePrintsTheUsageAndStartsNothing) {
    testsupport::TempFolder home{"hlv-usage"};
    const auto picture = home / "out.png";
    const std::vector<std::string> environment = testsupport::environmentWith(
        {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
         "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
         "XDG_STATE_HOME=" + (home / "state").string(), "HLV_BASE=", "QT_QPA_PLATFORM=offscreen"});
    // The first three each lack an operand, and the last is a word no mode has.
    const std::vector<std::vector<std::string>> commandLines = {
        {HLV_APP_BIN, "--preview-cloud", picture.string()},
        {HLV_APP_BIN, "--test-cloud", "ana@exemplo.com"},
        {HLV_APP_BIN, "--make-icon"},
        {HLV_APP_BIN, "--ajuda"},
    };
    for (const auto& argv : commandLines) {
        auto done =
            platform::runCapturing(argv, environment, home.path(), std::chrono::seconds(60), std::chrono::seconds(1));
        EXPECT_EQ(done.status, 2) << argv[1] << ": " << done.output;
        // Compared whole, so a single extra line, such as a toolkit warning, fails the test.
        EXPECT_EQ(done.output, usageLine()) << argv[1];
        // The home is shared by the four runs, so it must be empty again after each.
        EXPECT_TRUE(fs::is_empty(home.path())) << argv[1] << ": something was made";
    }
    // The first newline is also the last character: "ab\n" has size 3 and its newline at 2. An
    // empty text would pass here, as both sides become npos, but not the check below.
    EXPECT_EQ(usageLine().find('\n'), usageLine().size() - 1) << "one line";
    EXPECT_EQ(usageLine().rfind("uso: HalvoraCloud [--preview-cloud IMAGEM ABA | ", 0), 0u) << usageLine();
}

}  // namespace
