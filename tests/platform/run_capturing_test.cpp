// Running a program for its answer: exactly the environment and folder given, both streams in
// one pipe, nothing of ours inherited, the system's reason when it cannot start, and a cancelled
// task taking the program's whole group with it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/task/task.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

platform::CapturedRun shell(const std::string& script, const std::vector<std::string>& environment,
                            const std::filesystem::path& folder) {
    return platform::runCapturing({"/bin/sh", "-c", script}, environment, folder, 10s, 1s);
}

TEST(RunCapturing, GetsOnlyTheEnvironmentAndFolderGivenWithBothStreamsInOnePipe) {
    testsupport::TempFolder folder{"hlv-run"};
    auto run =
        shell("printf um; printf dois >&2; printf ' %s %s ' \"$ONLY\" \"${HOME-nenhum}\"; pwd", {"ONLY=só"}, folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.output, "umdois só nenhum " + folder.path().string() + "\n");
}

TEST(RunCapturing, InheritsNoDescriptorOfOurs) {
    testsupport::TempFolder folder{"hlv-run"};
    // Not close-on-exec, as another thread of ours might leave one; high enough to be no one else's.
    int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    int open = ::fcntl(null, F_DUPFD, 100);
    ::close(null);
    ASSERT_GE(open, 100);
    auto run = shell("[ -e /proc/self/fd/" + std::to_string(open) + " ] && echo herdado || echo livre", {}, folder);
    ::close(open);
    EXPECT_EQ(run.output, "livre\n");
}

TEST(RunCapturing, TellsAnExitStatusFromASignal) {
    testsupport::TempFolder folder{"hlv-run"};
    EXPECT_EQ(shell("exit 7", {}, folder).status, 7);
    EXPECT_EQ(shell("kill -KILL $$", {}, folder).status, std::nullopt);
}

TEST(RunCapturing, ThrowsTheSystemsReasonWhenItCannotStart) {
    testsupport::TempFolder folder{"hlv-run"};
    std::ofstream(folder / "plain") << "echo oi\n";
    auto code = [&](const std::string& program) {
        try {
            platform::runCapturing({program}, {}, folder, 1s, 1s);
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    };
    EXPECT_EQ(code((folder / "missing").string()), ENOENT);
    EXPECT_EQ(code((folder / "plain").string()), EACCES) << "not executable";
    EXPECT_EQ(code("sh"), ENOENT) << "never looked up in PATH";
}

TEST(RunCapturing, ACancelledTaskEndsTheWholeGroup) {
    testsupport::TempFolder folder{"hlv-run"};
    auto childFile = folder / "child";
    bool cancelled = false;
    platform::Task task([&] {
        try {
            shell("sleep 30 & echo $! > child; wait", {}, folder);
        } catch (const platform::Cancelled&) {
            cancelled = true;
            throw;
        }
    });
    for (int i = 0; i < 500 && !std::filesystem::exists(childFile); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);  // the pid is written
    auto start = std::chrono::steady_clock::now();
    task.cancel();
    task.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(cancelled);
    std::string child = platform::readFile(childFile).value_or("");
    ASSERT_FALSE(child.empty());
    int pid = std::stoi(child);
    // Gone, or ended and waiting for its new parent to reap it.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat");
        gone = !stat || stat->find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the sleep " << pid << " still runs";
}

}  // namespace
