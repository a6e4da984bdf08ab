/*
 * Runs a `ScreenshotMover` on folders in a scratch tree and checks which files reach the target,
 * which stay, and what is reported. A test writes a file under `source`, the mover notices it and
 * hands its moves to `Reports`, and the test blocks in `waitFor` until the file has been dealt
 * with. Where nothing is to happen there is no report to wait for, so those tests sleep for a
 * fixed time and then look. The last tests leave the mover aside and check how the screenshot
 * folder gets its name from a translation and the user's folder settings.
 */
#include "platform/screenshots/screenshots.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "tests/support/no_birth_time.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Move = platform::ScreenshotMover::Move;

namespace {

// What the mover reported, batch after batch, from whichever thread it reports on.
class Reports {
public:
    // The function keeps a pointer to this object, so the object must outlive the mover. In the
    // fixture it does: the mover is a local of the test and is gone before the fixture's members.
    platform::ScreenshotMover::Report receiver() {
        return [this](std::vector<Move> moves) {
            std::lock_guard lock(mutex_);
            for (auto& move : moves) moves_.push_back(std::move(move));
            changed_.notify_all();
        };
    }
    // The report on `from`, once it came or the wait ran out.
    std::optional<Move> waitFor(const fs::path& from, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        std::optional<Move> found;
        // The condition is tested before any waiting, so a report that came earlier is found at
        // once, even with a limit of 0 ms. The loop goes on to the end, so of several reports on
        // one path the latest counts.
        changed_.wait_for(lock, limit, [&] {
            for (const auto& move : moves_) {
                if (move.from == from.string()) found = move;
            }
            return found.has_value();
        });
        // Empty when the limit passed without a report.
        return found;
    }
    // Counts files, not batches.
    size_t count() {
        std::lock_guard lock(mutex_);
        return moves_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Move> moves_;
};

// The stream is a temporary that closes at the end of its statement, so the content is on the file
// system when this returns. Writing to an existing path empties that same file and keeps its
// creation date.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The marker tells a missing file from an empty one and reads well in a failure message.
std::string read(const fs::path& path) {
    return platform::readFile(path).value_or("<none>");
}

// Every entry under `root`, hidden ones included.
std::vector<std::string> entriesUnder(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code error;
    // With an error code in place of exceptions, a root that is missing, or a folder that vanishes
    // during the walk, just ends the list.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        found.push_back(fs::relative(it->path(), root).string());
    // The order of a directory's entries is not defined, and the tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

class ScreenshotMoverTest : public ::testing::Test {
protected:
    // Only the target is made. The source is left missing on purpose, as making it is the mover's
    // work.
    void SetUp() override { fs::create_directories(target); }
    void TearDown() override {
        // Both are set for the whole process, so a test that replaced one would otherwise change
        // the tests after it.
        platform::setClock(nullptr);
        platform::setStatxHook(nullptr);
    }

    std::unique_ptr<platform::ScreenshotMover> start() {
        // With no function for delivery, reports reach `reports` without the test having to run
        // anything.
        auto mover = std::make_unique<platform::ScreenshotMover>(source.string(), target.string(), reports.receiver(),
                                                                 nullptr, 0.1);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. A watch
        // that failed shows here rather than as a timeout later on.
        EXPECT_TRUE(mover->watching());
        return mover;
    }

    // Declared first, since the paths below are built from it, and so removed last.
    testsupport::TempFolder scratch{"hlv-shots"};
    fs::path source = scratch / "Imagens" / "Capturas";
    fs::path target = scratch / "HALVORA Cloud" / "Capturas de tela";
    Reports reports;
};

TEST_F(ScreenshotMoverTest, MakesTheMissingFolderAndMovesANewScreenshotWithItsSubfolder) {
    ASSERT_FALSE(fs::exists(source.parent_path()));
    auto mover = start();
    // Checked without waiting: the folder is there as soon as the mover has been constructed.
    EXPECT_TRUE(fs::is_directory(source));

    write(source / "Captura de tela 1.png", "png 1");
    auto moved = reports.waitFor(source / "Captura de tela 1.png");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->error) << moved->error.message();
    EXPECT_EQ(moved->to, (target / "Captura de tela 1.png").string());
    EXPECT_EQ(read(target / "Captura de tela 1.png"), "png 1");
    EXPECT_FALSE(fs::exists(source / "Captura de tela 1.png"));

    // A file in a subfolder keeps its place under the target; the folder itself stays behind.
    write(source / "2024" / "maio" / "janela.png", "png 2");
    // Both folders were made after the watch began and the file came right behind them, so a mover
    // that missed what was written before it watched the new folder would time out here.
    moved = reports.waitFor(source / "2024" / "maio" / "janela.png");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->error) << moved->error.message();
    EXPECT_EQ(read(target / "2024" / "maio" / "janela.png"), "png 2");
    EXPECT_TRUE(fs::is_directory(source / "2024" / "maio"));
    EXPECT_EQ(entriesUnder(source), (std::vector<std::string>{"2024", "2024/maio"}));
}

TEST_F(ScreenshotMoverTest, HiddenFilesLinksFoldersAndTakenNamesStayWhereTheyAre) {
    write(target / "taken.png", "the cloud's own");
    auto mover = start();
    write(source / ".goutputstream-X1.png", "half");
    write(source / ".cache" / "thumb.png", "thumb");
    fs::create_symlink(scratch / "elsewhere.png", source / "link.png");
    fs::create_directories(source / "empty");
    write(source / "taken.png", "new screenshot");
    // Batches are handled in order: once the last file has been dealt with, so were the others.
    write(source / "last.png", "last");
    // The barrier for all the checks below: without it "still there" could just mean "not looked
    // at yet".
    ASSERT_TRUE(reports.waitFor(source / "last.png"));

    // No time to wait, as this file came before `last.png` and its report has to be in already.
    auto taken = reports.waitFor(source / "taken.png", 0ms);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->error, std::errc::file_exists);
    EXPECT_EQ(read(source / "taken.png"), "new screenshot");
    EXPECT_EQ(read(target / "taken.png"), "the cloud's own");
    EXPECT_EQ(entriesUnder(source), (std::vector<std::string>{".cache", ".cache/thumb.png", ".goutputstream-X1.png",
                                                              "empty", "link.png", "taken.png"}));
    EXPECT_EQ(entriesUnder(target), (std::vector<std::string>{"last.png", "taken.png"}));
    // Hidden files, the link and the empty folder are passed over without a word; a taken name is
    // reported because a screenshot was left behind.
    EXPECT_EQ(reports.count(), 2u) << "only the taken name and the moved file are reported";
}

TEST_F(ScreenshotMoverTest, AFileCreatedAMinuteAgoStaysAndOneFromTheFutureMoves) {
    // The clock runs 61 s ahead of the file system's: every new file looks older than a minute.
    platform::FakeClock clock(std::chrono::system_clock::now() + 61s);
    // The clock is declared before the mover and so outlives it, which matters because the mover
    // may ask for the time until it ends.
    platform::setClock(&clock);
    auto mover = start();
    write(source / "copied in.png", "old");
    // A file that is passed over brings no report, so the test can only give the mover ample time.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(read(source / "copied in.png"), "old");
    EXPECT_EQ(reports.count(), 0u);
    // The clock an hour behind: the same file, changed, now has a creation date in the future.
    clock.advance(-3661s);
    // 61 s ahead less 3661 s leaves the clock 3600 s behind. Writing again makes the mover look
    // once more, while the creation date stays that of the first write.
    write(source / "copied in.png", "old, touched");
    ASSERT_TRUE(reports.waitFor(source / "copied in.png"));
    EXPECT_EQ(read(target / "copied in.png"), "old, touched");
}

TEST_F(ScreenshotMoverTest, WithoutBirthTimesTheStatusChangeTellsANewScreenshot) {
    // From here the mover sees a file system that records no creation dates, until `TearDown`
    // clears the hook.
    testsupport::withoutBirthTimes();
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    auto mover = start();
    write(source / "Captura.png", "new");
    auto moved = reports.waitFor(source / "Captura.png");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->error) << moved->error.message();
    EXPECT_EQ(read(target / "Captura.png"), "new");

    // Two minutes on by the clock: a file whose status changes now is older than a minute by it.
    clock.advance(120s);
    // The file's status changes now by the system's time, which is 120 s ago by the mover's clock
    // and so past the minute.
    write(source / "antiga.png", "old");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(read(source / "antiga.png"), "old");
    // Still the one report on `Captura.png`.
    EXPECT_EQ(reports.count(), 1u);
}

TEST_F(ScreenshotMoverTest, AcrossFileSystemsTheCopyArrivesWholeAndTheOriginalGoes) {
    const fs::path shm = "/dev/shm";
    struct stat memory {
    }, disk{};
    // A rename works only within one file system. With equal device numbers the mover would simply
    // rename, and the copying this test is for would never run.
    if (::stat(shm.c_str(), &memory) != 0 || ::stat(target.c_str(), &disk) != 0 || memory.st_dev == disk.st_dev)
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same one as " << target;
    // A name of its own keeps runs at the same time apart, as /dev/shm is shared by the whole
    // machine.
    fs::path shmFolder = shm / ("hlv-shots-" + platform::uuidText());
    // Clears up even when an ASSERT leaves the test early. It is declared before the mover, so the
    // mover has stopped by the time its source is deleted. The error is ignored because a
    // destructor must not throw.
    struct RemoveAfter {
        fs::path path;
        ~RemoveAfter() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanUp{shmFolder};
    // Has to come before `start()`, which reads the path.
    source = shmFolder / "Screenshots";
    write(target / "taken.png", "the cloud's own");
    auto mover = start();

    // 3145745 bytes: large enough to need many blocks, and the odd 17 leave a last piece that
    // fills none.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // `i * 7` alone repeats every 256 bytes, so all blocks would look alike. `i / 4096` shifts
    // each block by one, byte 0 being 0 and byte 4096 being 1, so that a lost or swapped
    // neighbouring block shows.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    // Written whole beside the folder, then put in, so its mode and date are known first.
    write(shmFolder / "big.png", content);
    ::chmod((shmFolder / "big.png").c_str(), 0640);
    // Taken while the original still exists, to compare the copy with afterwards.
    struct stat original {};
    ASSERT_EQ(::stat((shmFolder / "big.png").c_str(), &original), 0);
    // Both places are in /dev/shm, so this is a plain rename and the file appears in the watched
    // folder complete.
    fs::rename(shmFolder / "big.png", source / "big.png");
    write(source / "taken.png", "new screenshot");

    auto moved = reports.waitFor(source / "big.png");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->error) << moved->error.message();
    EXPECT_EQ(read(target / "big.png"), content);
    struct stat copy {};
    ASSERT_EQ(::stat((target / "big.png").c_str(), &copy), 0);
    // The mask drops the file type, leaving the permissions set above.
    EXPECT_EQ(copy.st_mode & 0777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
    // Down to the nanosecond: a date copied in whole seconds would not pass.
    EXPECT_EQ(copy.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(source / "big.png"));

    auto taken = reports.waitFor(source / "taken.png");
    ASSERT_TRUE(taken);
    // A rename that refuses to replace is not available here, so the copying way must guard a
    // taken name as well.
    EXPECT_EQ(taken->error, std::errc::file_exists);
    EXPECT_EQ(read(source / "taken.png"), "new screenshot");
    EXPECT_EQ(read(target / "taken.png"), "the cloud's own");
    // No hidden copy is left behind in the cloud folder.
    EXPECT_EQ(entriesUnder(target), (std::vector<std::string>{"big.png", "taken.png"}));
}

TEST_F(ScreenshotMoverTest, AFolderDeletedAndMadeAgainIsFollowedAnew) {
    auto mover = start();
    std::this_thread::sleep_for(100ms);  // the watcher's thread has taken up the folder by now
    fs::remove_all(source);
    // The mover makes it again at once; a desktop that makes it first is fine as well.
    for (int i = 0; i < 100 && !fs::is_directory(source); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::is_directory(source));
    std::this_thread::sleep_for(100ms);  // the new watch is in place by now
    write(source / "after.png", "after");
    auto moved = reports.waitFor(source / "after.png");
    ASSERT_TRUE(moved);
    EXPECT_EQ(read(target / "after.png"), "after");
}

TEST_F(ScreenshotMoverTest, AMissingTargetIsNotMadeAndTheFileStays) {
    // Takes away the target that `SetUp` made, and the folder above it.
    fs::remove_all(target.parent_path());
    auto mover = start();
    write(source / "a.png", "a");
    auto left = reports.waitFor(source / "a.png");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(read(source / "a.png"), "a");
    // Unlike a missing source, a missing target is left missing, and so is its parent.
    EXPECT_FALSE(fs::exists(target.parent_path()));
}

TEST_F(ScreenshotMoverTest, AStoppedMoverMovesNothingAndItsLateReportsAreDropped) {
    // Reports wait in a queue as they would for the main loop.
    std::mutex mutex;
    std::vector<std::function<void()>> queued;
    // May be called from another thread than the test's, hence the lock here and in `waiting`.
    auto deliver = [&](std::function<void()> work) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(work));
    };
    auto waiting = [&] {
        std::lock_guard lock(mutex);
        return queued.size();
    };
    // Built directly, since `start()` gives no function for delivery.
    auto mover =
        std::make_unique<platform::ScreenshotMover>(source.string(), target.string(), reports.receiver(), deliver, 0.1);
    write(source / "one.png", "1");
    // Up to 250 times 20 ms, so 5 s at the longest.
    for (int i = 0; i < 250 && waiting() == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(waiting(), 1u);
    // The file has moved although nobody has run the report yet: the move does not wait for
    // delivery.
    EXPECT_EQ(read(target / "one.png"), "1");
    mover.reset();
    // The queued work outlives the mover it came from, so it has to find out that the mover is
    // gone without touching it. No lock is needed, as nothing adds to the queue any more.
    for (auto& work : queued) work();
    EXPECT_EQ(reports.count(), 0u);

    write(source / "two.png", "2");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read(source / "two.png"), "2");
    EXPECT_FALSE(fs::exists(target / "two.png"));
}

// The screenshot folder's name from a real catalogue: a .mo file of one translation.
std::string catalogue(const std::string& text, const std::string& translation) {
    const std::string header = "Content-Type: text/plain; charset=UTF-8\n";
    std::vector<std::pair<std::string, std::string>> entries = {{"", header}, {text, translation}};
    // Offsets from the start of the file: 7 words of 4 bytes come first, so the tables begin at
    // 28. Each of the 2 entries takes 8 bytes in either table, 32 in all, so the strings begin at
    // 60.
    const uint32_t count = 2, tables = 28, strings = tables + 16 * count;
    std::vector<uint32_t> table;
    std::string data;
    for (const auto& entry : entries) {
        // The length leaves out the closing zero byte, but `data` holds it, so the next offset
        // steps over it.
        table.push_back(static_cast<uint32_t>(entry.first.size()));
        table.push_back(strings + static_cast<uint32_t>(data.size()));
        data += entry.first + '\0';
    }
    // The second table, for the translations, in the same order: entry n here belongs to entry n
    // above. Its strings follow the first ones in `data`, so the offsets go on growing.
    for (const auto& entry : entries) {
        table.push_back(static_cast<uint32_t>(entry.second.size()));
        table.push_back(strings + static_cast<uint32_t>(data.size()));
        data += entry.second + '\0';
    }
    // The texts' table is at 28 and the translations' at 28 + 16 = 44. The 0 behind them is the
    // size of the hash table: there is none, so a text is found by searching the first table,
    // which must be sorted.
    std::vector<uint32_t> head = {0x950412de, 0, count, tables, tables + 8 * count, 0, strings};
    std::string file(reinterpret_cast<const char*>(head.data()), head.size() * 4);
    file.append(reinterpret_cast<const char*>(table.data()), table.size() * 4);
    return file + data;
}

class ScreenshotFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string, since the pointer from `getenv` may not survive the `setenv`
        // below. It stays empty when the variable was not set, and `TearDown` then unsets it
        // again.
        if (const char* value = std::getenv("XDG_CONFIG_HOME")) savedConfig = value;
        ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    }
    void TearDown() override {
        if (savedConfig) {
            ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    testsupport::TempFolder scratch{"hlv-shots-folder"};
    // Never made on disk: the folder's path is worked out without it.
    std::string home = (scratch / "home").string();
    std::optional<std::string> savedConfig;
};

TEST_F(ScreenshotFolder, IsTheShellsTranslationInsideThePicturesFolder) {
    // What the shell's catalogue holds for its "Screenshots", or no catalogue at all.
    auto as = [](std::string translation) {
        // Answers only for this domain and this text, so asking with any other gives back the
        // untranslated name and fails the test. The translation is captured by value because the
        // returned function outlives the call.
        return [translation](const char* domain, const char* text) {
            return std::string(domain) == "gnome-shell" && std::string(text) == "Screenshots" ? translation
                                                                                              : std::string(text);
        };
    };
    auto untranslated = [](const char*, const char* text) { return std::string(text); };
    // Without user-dirs the Pictures folder is home's "Pictures".
    EXPECT_EQ(platform::screenshotFolder(home, untranslated), home + "/Pictures/Screenshots");
    EXPECT_EQ(platform::screenshotFolder(home, as("Capturas de tela")), home + "/Pictures/Capturas de tela");
    // `$HOME` must become the `home` passed in, not the one in the environment.
    write(scratch / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Imagens\"\n");
    EXPECT_EQ(platform::screenshotFolder(home, as("Capturas de tela")), home + "/Imagens/Capturas de tela");
    // With no lookup at all the English name is used.
    EXPECT_EQ(platform::screenshotFolder(home, nullptr), home + "/Imagens/Screenshots");
    // A translation that is no single name would put the folder elsewhere, or make it Pictures.
    for (const char* bad : {"", ".", "..", "../../etc", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(platform::screenshotFolder(home, as(bad)), home + "/Imagens/Screenshots");
    }
}

TEST_F(ScreenshotFolder, TheRealLookupReadsTheCatalogueOfTheSessionsLanguage) {
    // No catalogue: the text itself.
    EXPECT_EQ(platform::catalogueText("hlv-no-such-domain", "Screenshots"), "Screenshots");

    // gettext ignores LANGUAGE while the locale is plain "C", so another one has to be set first;
    // C.UTF-8 needs no language installed.
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale to switch the language under";
    fs::path locale = scratch / "locale";
    // The path gettext builds by itself: the bound folder, the language, the category, then the
    // domain with ".mo".
    write(locale / "pt_BR" / "LC_MESSAGES" / "hlv-shell.mo", catalogue("Screenshots", "Capturas de tela"));
    ::bindtextdomain("hlv-shell", locale.c_str());
    ::setenv("LANGUAGE", "pt_BR", 1);
    // Kept and compared only after the language and locale are put back, so that a failure leaves
    // nothing changed for other tests.
    std::string translated = platform::catalogueText("hlv-shell", "Screenshots");
    ::unsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, "C");
    EXPECT_EQ(translated, "Capturas de tela");
}

}  // namespace
