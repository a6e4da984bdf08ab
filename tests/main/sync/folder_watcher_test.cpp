/*
 * Runs a FolderWatcher over real folders, moves it to a second folder while a change in the first
 * is still pending, and checks the batch that arrives. The test thread pumps the Qt event loop
 * itself, so timing and delivery both depend on runLoopFor.
 */
#include "main/sync/folder_watcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The short sleep keeps the loop from spinning when no events are pending; the total can overshoot
// the request slightly.
void runLoopFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

class FolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "first");
        fs::create_directories(folder / "second");
    }
    testsupport::TempFolder scratch{"hlv-watcher"};
    const fs::path& folder = scratch.path();
};

TEST_F(FolderWatcherTest, BatchesComeOnTheMainThreadAfterTheLatencyAndNotFromTheOldFolder) {
    FolderWatcher watcher;
    std::vector<std::vector<std::string>> batches;
    std::vector<bool> onMain;
    watcher.onEvents = [&](const std::vector<std::string>& paths) {
        batches.push_back(paths);
        onMain.push_back(platform::isMainThread());
    };
    watcher.start((folder / "first").string());
    std::ofstream(folder / "first/old.txt") << "x";
    runLoopFor(300);
    // The old folder's change is still being gathered when the watcher moves on.
    watcher.start((folder / "second").string());
    std::ofstream(folder / "first/older.txt") << "x";
    fs::create_directories(folder / "second/sub");
    std::ofstream(folder / "second/new.txt") << "x";

    // Still under the 2 s latency counted from the restart; the 1200 ms wait below brings the
    // total to 2700 ms, past it.
    runLoopFor(1500);
    EXPECT_TRUE(batches.empty()) << "a batch came before the 2 s latency";
    runLoopFor(1200);
    // Must be an ASSERT, because the lines below index the first element of both vectors.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(onMain[0]);
    auto& paths = batches[0];
    EXPECT_NE(std::find(paths.begin(), paths.end(), (folder / "second/new.txt").string()), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), (folder / "second/sub").string()), paths.end());
    for (const auto& path : paths) EXPECT_EQ(path.find("/first/"), std::string::npos) << path;
}

}  // namespace
