#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Waits for a file that a detached program writes (it renames it into place when complete).
std::optional<std::string> waitForFile(const fs::path& path, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// Sets PATH for one test and puts the old one back.
class PathPrefix {
public:
    explicit PathPrefix(const fs::path& folder) {
        const char* old = std::getenv("PATH");
        saved_ = old ? old : "";
        ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
    }
    ~PathPrefix() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

void writeProgram(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// The program sees a new session, /dev/null on 0, 1 and 2 and nothing else open, and the
// default signal handling, whatever the caller had open, ignored or blocked.
TEST(SpawnDetached, NewSessionStandardDescriptorsOnlyDefaultSignals) {
    testsupport::TempFolder folder{"hlv-spawn"};
    // Descriptors a careless spawn would leak: a file and a pipe opened without close-on-exec.
    int leakedFile = ::open((folder / "aberto").c_str(), O_WRONLY | O_CREAT, 0600);
    int leakedPipe[2];
    ASSERT_GE(leakedFile, 0);
    ASSERT_EQ(::pipe(leakedPipe), 0);
    struct sigaction ignore = {}, previousTerm = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previousTerm);
    sigset_t usr1, previousMask;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);

    // The shell looks at itself before it opens anything: the descriptor loop and the links are
    // read with no redirection in force, and the report is written at the end.
    const char* script = R"(d=$1
fds=""
n=0
while [ $n -lt 4096 ]; do
  [ -e /proc/$$/fd/$n ] && fds="$fds $n"
  n=$((n + 1))
done
null=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\n' ' ')
signals=$(grep -E '^Sig(Blk|Ign):' /proc/$$/status | tr '\n' ' ')
stat=$(cat /proc/$$/stat)
printf '%s\n' "$fds" "$null" "$signals" "${stat##*) }" > "$d/report.tmp"
mv "$d/report.tmp" "$d/report"
)";
    bool started = platform::spawnDetached({"/bin/sh", "-c", script, "sh", folder.path().string()});

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::close(leakedFile);
    ::close(leakedPipe[0]);
    ::close(leakedPipe[1]);
    ASSERT_TRUE(started);

    auto report = waitForFile(folder / "report");
    ASSERT_TRUE(report) << "the program never wrote its report";
    auto seen = lines(*report);
    ASSERT_EQ(seen.size(), 4u) << *report;
    EXPECT_EQ(seen[0], " 0 1 2");
    EXPECT_EQ(seen[1], "/dev/null /dev/null /dev/null ");
    EXPECT_EQ(seen[2], "SigBlk:\t0000000000000000 SigIgn:\t0000000000000000 ");
    // After the command name: state, parent, process group, session.
    std::istringstream stat(seen[3]);
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    stat >> state >> parent >> group >> session;
    EXPECT_NE(session, ::getsid(0)) << "a session of its own";
    EXPECT_NE(parent, ::getpid()) << "not our child";
}

TEST(SpawnDetached, ArgumentsReachTheProgramVerbatim) {
    testsupport::TempFolder folder{"hlv-spawn"};
    const std::vector<std::string> arguments = {
        "a b",    "  leading and trailing  ", "\"quoted\"", "it's", "$HOME",      "$(touch nope)", "`touch nope`",
        "*",      "; rm -rf /tmp/x",          "a|b&&c",     "",     "trailing\\", "--option",      "-",
        "ação ç",
    };
    std::vector<std::string> argv = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
                                     (folder / "args").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(platform::spawnDetached(argv));
    auto written = waitForFile(folder / "args");
    ASSERT_TRUE(written);
    EXPECT_EQ(lines(*written), arguments);
    EXPECT_FALSE(fs::exists(folder / "nope")) << "nothing was run through a shell";
    EXPECT_FALSE(fs::exists(fs::current_path() / "nope"));
}

// The call returns while the program still runs, and no process is left for us to wait for.
TEST(SpawnDetached, OutlivesTheCallAndIsNeverOurZombie) {
    testsupport::TempFolder folder{"hlv-spawn"};
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::spawnDetached(
        {"/bin/sh", "-c", "sleep 1; echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", (folder / "late").string()}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 800ms) << "never waits for the program";
    EXPECT_FALSE(fs::exists(folder / "late")) << "still running after the call";
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours left, running or finished";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(waitForFile(folder / "late")) << "the program ran to its end";
}

TEST(SpawnDetached, ProgramsWithoutASlashAreFoundAlongPath) {
    testsupport::TempFolder folder{"hlv-spawn"};
    fs::create_directories(folder / "bin");
    writeProgram(folder / "bin/hlv-fake-program", "#!/bin/sh\necho \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n");
    PathPrefix path(folder / "bin");
    ASSERT_TRUE(platform::spawnDetached({"hlv-fake-program", "encontrado", (folder / "out").string()}));
    EXPECT_EQ(waitForFile(folder / "out"), "encontrado\n");
}

TEST(SpawnDetached, WhatCannotStartIsFalse) {
    testsupport::TempFolder folder{"hlv-spawn"};
    fs::create_directories(folder / "bin");
    std::ofstream(folder / "bin/hlv-not-executable") << "#!/bin/sh\n";
    writeProgram(folder / "bin/hlv-bad-interpreter", "#!/nonexistent/interpreter\n");
    PathPrefix path(folder / "bin");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"hlv-no-such-program"},
        {"hlv-not-executable"},
        {(folder / "bin/hlv-not-executable").string()},
        {(folder / "bin/hlv-bad-interpreter").string()},
        {"/nonexistent/program"},
        {(folder / "bin").string()},
        {"/bin/sh", std::string("-c\0x", 4)},
    };
    for (const auto& argv : cases) {
        EXPECT_FALSE(platform::spawnDetached(argv)) << (argv.empty() ? "(empty)" : argv[0]);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "failed starts leave no child behind either";
}

}  // namespace
