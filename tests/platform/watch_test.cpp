/*
 * Runs platform::Watcher on real folders and checks which changed paths it hands over, in how many
 * batches and when. A test builds a watcher from a folder, a delay in seconds and a receiver,
 * changes files, then waits for batches. The receiver runs on the watcher's thread, so what it
 * collects is shared with the test under a mutex. Timing matters throughout: pauses between
 * changes are shorter than the delay, and waits that expect silence are longer.
 */
#include "platform/watch/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Batches as the watcher hands them over, with the time each one came.
class Batches {
public:
    // The returned function keeps a pointer to this object, so it must outlive the watcher. The
    // tests declare it first, so that it is destroyed last.
    platform::Watcher::Batch receiver() {
        return [this](std::vector<std::string> paths) {
            std::lock_guard lock(mutex_);
            batches_.push_back(std::move(paths));
            changed_.notify_all();
        };
    }
    // Waits up to `limit` for at least `count` batches.
    std::vector<std::vector<std::string>> wait(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so batches that came earlier count at once,
        // and a wakeup without enough batches goes back to waiting.
        changed_.wait_for(lock, limit, [&] { return batches_.size() >= count; });
        // A copy of everything received so far, also after a timeout, so callers must check the
        // size. Nothing is used up: a later wait(2, 0ms) still includes the first batch and merely
        // looks.
        return batches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> batches_;
};

// Compares the text of the paths exactly: a trailing slash or another spelling of the same place
// does not match.
bool contains(const std::vector<std::string>& paths, const fs::path& path) {
    return std::find(paths.begin(), paths.end(), path.string()) != paths.end();
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "old");
        fs::create_directories(folder / "new");
        // Made before any watcher starts, so that its removal is the only change a watcher sees
        // for it.
        std::ofstream(folder / "new/doomed.txt") << "x";
    }
    // Declared before `folder`, which refers to the path it holds.
    testsupport::TempFolder scratch{"hlv-watch"};
    const fs::path& folder = scratch.path();
};

TEST_F(WatchTest, ChangesInANewNestedFolderComeInOneBatch) {
    Batches batches;
    platform::Watcher watcher((folder / "new").string(), 0.5, batches.receiver());
    ASSERT_TRUE(watcher.watching());

    auto nested = folder / "new/a/b";
    fs::create_directories(nested);
    std::this_thread::sleep_for(100ms);  // the new folders' watches are taken by now
    std::ofstream(nested / "draft.txt") << "draft";
    // Both the old and the new name must be in the batch. So must scratch.txt, although it is gone
    // again before the batch is delivered.
    fs::rename(nested / "draft.txt", nested / "final.txt");
    std::ofstream(nested / "scratch.txt") << "scratch";
    fs::remove(nested / "scratch.txt");
    fs::remove(folder / "new/doomed.txt");

    auto got = batches.wait(1, 3000ms);
    ASSERT_EQ(got.size(), 1u);
    for (const auto& path : {folder / "new/a", nested, nested / "draft.txt", nested / "final.txt",
                             nested / "scratch.txt", folder / "new/doomed.txt"}) {
        EXPECT_TRUE(contains(got[0], path)) << path;
    }
    // Each path once per batch.
    auto sorted = got[0];
    // Sorting puts equal paths side by side, so finding no equal neighbours means there are no
    // duplicates.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // Nothing more came after the batch.
    std::this_thread::sleep_for(700ms);
    // The 700 ms pause outlasts the 0.5 s delay, so a second batch would have arrived by now.
    EXPECT_EQ(batches.wait(2, 0ms).size(), 1u);
}

TEST_F(WatchTest, FilesMadeBeforeANewFoldersWatchAreStillReported) {
    Batches batches;
    platform::Watcher watcher(folder.string(), 0.4, batches.receiver());
    // No pause: the files may exist before the watcher has seen the folders appear.
    fs::create_directories(folder / "burst/deep/er");
    std::ofstream(folder / "burst/deep/er/one.txt") << "1";
    std::ofstream(folder / "burst/deep/two.txt") << "2";
    auto got = batches.wait(1, 3000ms);
    ASSERT_FALSE(got.empty());
    std::vector<std::string> all;
    // The changes may be split over two batches, so a second is given 600 ms to come and the paths
    // are joined. If it does not come, wait returns the first alone.
    for (const auto& batch : batches.wait(2, 600ms)) all.insert(all.end(), batch.begin(), batch.end());
    EXPECT_TRUE(contains(all, folder / "burst/deep/er/one.txt"));
    EXPECT_TRUE(contains(all, folder / "burst/deep/two.txt"));
}

TEST_F(WatchTest, FoldersMovedInAreWatchedAndFoldersMovedOutAreNot) {
    Batches batches;
    // A sibling of the watched folder, so it is unseen at first, yet near enough to be moved in
    // with one rename.
    auto outside = folder / "outside";
    fs::create_directories(outside / "inner");
    platform::Watcher watcher((folder / "new").string(), 0.3, batches.receiver());
    fs::rename(outside, folder / "new/arrived");
    std::this_thread::sleep_for(100ms);
    // `inner` was there before the move and had no creation of its own to report, so this file is
    // seen only if the watcher looked through the folder that arrived.
    std::ofstream(folder / "new/arrived/inner/file.txt") << "x";
    auto first = batches.wait(1, 3000ms);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(contains(first[0], folder / "new/arrived/inner/file.txt"));

    fs::rename(folder / "new/arrived", folder / "gone");
    std::this_thread::sleep_for(100ms);
    auto second = batches.wait(2, 3000ms);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(contains(second[1], folder / "new/arrived"));
    // An inotify watch follows the folder itself and not its path, so unless the watches were
    // dropped with the move, this file would still be reported.
    std::ofstream(folder / "gone/inner/later.txt") << "x";
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(batches.wait(3, 0ms).size(), 2u);
}

TEST_F(WatchTest, SymbolicLinksToFoldersAreNotEntered) {
    Batches batches;
    // Made before the watcher starts, so the link itself is not a change and any batch would have
    // to come from behind it.
    fs::create_directory_symlink(folder / "old", folder / "new/link");
    platform::Watcher watcher((folder / "new").string(), 0.3, batches.receiver());
    std::this_thread::sleep_for(100ms);
    std::ofstream(folder / "old/elsewhere.txt") << "x";
    EXPECT_TRUE(batches.wait(1, 900ms).empty());
}

TEST_F(WatchTest, AMissingFolderIsWatchedSilently) {
    Batches batches;
    platform::Watcher watcher((folder / "nowhere").string(), 0.2, batches.receiver());
    // A missing folder is not an error: the constructor returns and watching() says false. Making
    // the folder later does not start the watch.
    EXPECT_FALSE(watcher.watching());
    fs::create_directories(folder / "nowhere");
    std::ofstream(folder / "nowhere/file") << "x";
    EXPECT_TRUE(batches.wait(1, 600ms).empty());
}

TEST_F(WatchTest, NothingArrivesOnceTheWatcherIsGone) {
    Batches batches;
    {
        // The watcher is destroyed right after the write, well within its 0.3 s delay, so the
        // pending change is dropped and not delivered late.
        platform::Watcher watcher((folder / "old").string(), 0.3, batches.receiver());
        std::ofstream(folder / "old/late.txt") << "x";
    }
    EXPECT_TRUE(batches.wait(1, 800ms).empty());
}

}  // namespace

namespace {

TEST_F(WatchTest, ALostEventQueueIsReportedAsAChangeOfTheRoot) {
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    // The limit stays 0 where the setting cannot be read, which skips too. The upper bound keeps
    // the flood to at most 65536 / 2 + 100 = 32868 files.
    if (limit <= 0 || limit > 65536) GTEST_SKIP() << "event queue limit " << limit << " too large to fill here";

    // The first batch holds the watcher's thread while the queue fills up behind it.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::vector<std::string>> batches;
    auto root = folder / "new";
    platform::Watcher watcher(root.string(), 0.1, [&](std::vector<std::string> paths) {
        std::unique_lock lock(mutex);
        batches.push_back(std::move(paths));
        changed.notify_all();
        // Waiting gives up the mutex, so the test can read `batches` while this thread is held.
        // Once `released` is true, later batches pass straight through.
        changed.wait(lock, [&] { return released; });
    });
    // Whatever happens below, the held thread is let go before the watcher is destroyed.
    struct Release {
        // Declared after the watcher, so this destructor runs first, also when an ASSERT returns
        // early. Otherwise the watcher would be destroyed with its thread still held.
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& released;
        ~Release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    } release{mutex, changed, released};
    std::ofstream(root / "first.txt") << "x";
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 3s, [&] { return !batches.empty(); }));
    }
    // Each new file is at least two events (created, closed after writing).
    for (long i = 0; i < limit / 2 + 100; ++i) std::ofstream(root / ("flood-" + std::to_string(i)));
    {
        // With a limit of 16384 the loop made 8292 files, or at least 16584 events, 200 more than
        // the queue holds.
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return batches.size() >= 2; }));
    }
    std::vector<std::string> later;
    {
        std::lock_guard lock(mutex);
        // Starts at 1, because batch 0 belongs to first.txt and was taken before the flood.
        for (size_t i = 1; i < batches.size(); ++i) later.insert(later.end(), batches[i].begin(), batches[i].end());
    }
    EXPECT_TRUE(contains(later, root));
}

}  // namespace
