#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/descriptor_limit.h"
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

// What cannot start, whichever way a program is run: nothing, nothing found along PATH, a file
// that is not executable, a script whose interpreter is missing, a folder, an argument exec
// cannot pass. The folder of those programs is on PATH while this lives.
class Unstartable {
public:
    Unstartable() {
        fs::create_directories(folder_ / "bin");
        std::ofstream(folder_ / "bin/hlv-not-executable") << "#!/bin/sh\n";
        writeProgram(folder_ / "bin/hlv-bad-interpreter", "#!/nonexistent/interpreter\n");
    }
    std::vector<std::vector<std::string>> cases() const {
        return {
            {},
            {""},
            {"hlv-no-such-program"},
            {"hlv-not-executable"},
            {(folder_ / "bin/hlv-not-executable").string()},
            {(folder_ / "bin/hlv-bad-interpreter").string()},
            {"/nonexistent/program"},
            {(folder_ / "bin").string()},
            {"/bin/sh", std::string("-c\0x", 4)},
        };
    }

private:
    testsupport::TempFolder folder_{"hlv-unstartable"};
    PathPrefix path_{folder_ / "bin"};
};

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

// The copy worker's start: a session it leads, our child only until a thread of ours reaps it,
// standard output and error in the file named (written from its start: what was there is
// neither emptied first nor added to), /dev/null for the rest, no descriptor of ours and the
// default signal handling.
TEST(SpawnSession, LeadsItsOwnSessionWritesIntoTheFileAndIsReaped) {
    testsupport::TempFolder folder{"hlv-spawn"};
    auto output = folder / "stdout.txt";
    std::ofstream(output) << "0123456789abcdef-old-tail\n";
    int leaked = ::open((folder / "aberto").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    struct sigaction ignore = {}, previousTerm = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previousTerm);
    const char* script = R"sh(d=$0
fds=""
for n in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do [ -e /proc/$$/fd/$n ] && fds="$fds $n"; done
stat=$(cat /proc/$$/stat)
set -- ${stat##*) }
printf '%s\n' "$fds" "$(readlink /proc/$$/fd/0)" "$(grep '^SigIgn:' /proc/$$/status)" "$4 $$" > "$d/report.tmp"
printf out; printf ERR >&2
mv "$d/report.tmp" "$d/report"
)sh";
    auto child = platform::spawnSession({"/bin/sh", "-c", script, folder.path().string()}, output);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::close(leaked);
    ASSERT_TRUE(child);
    auto report = waitForFile(folder / "report");
    ASSERT_TRUE(report);
    auto seen = lines(*report);
    ASSERT_EQ(seen.size(), 4u) << *report;
    EXPECT_EQ(seen[0], " 0 1 2");
    EXPECT_EQ(seen[1], "/dev/null");
    EXPECT_EQ(seen[2], "SigIgn:\t0000000000000000");
    EXPECT_EQ(seen[3], std::to_string(*child) + " " + std::to_string(*child)) << "the leader of its session";
    EXPECT_NE(::getsid(0), *child);
    EXPECT_EQ(platform::readFile(output), "outERR6789abcdef-old-tail\n");
    // Reaped by us once it ends: nothing is left of it, not even a zombie.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fs::exists("/proc/" + std::to_string(*child)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*child)));
}

TEST(SpawnSession, AFileThatCannotBeOpenedGivesDevNullAndWhatCannotStartIsNone) {
    testsupport::TempFolder folder{"hlv-spawn"};
    auto missing = folder / "nowhere/stdout.txt";
    auto ran = folder / "ran";
    ASSERT_TRUE(platform::spawnSession({"/bin/sh", "-c",
                                        "printf '%s\\n' \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > "
                                        "\"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
                                        ran.string()},
                                       missing));
    EXPECT_EQ(waitForFile(ran), "/dev/null\n/dev/null\n");
    EXPECT_FALSE(fs::exists(missing)) << "the file is not created";
    Unstartable unstartable;
    for (const auto& argv : unstartable.cases()) {
        EXPECT_FALSE(platform::spawnSession(argv, folder / "out")) << (argv.empty() ? "(empty)" : argv[0]);
    }
}

// A recorded process id counts only while that process still runs this job: an id the system
// gave to another program, one that has ended, and 0 or below do not.
TEST(ProcessRunsWith, TheProcessMustExistAndHoldTheArgumentsInOrder) {
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "sh", "--job", "/data/jobs/a b", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!platform::processRunsWith(child, {"--job", "/data/jobs/a b"}) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);

    const struct {
        const char* what;
        int pid;
        std::vector<std::string> arguments;
        bool runs;
    } cases[] = {
        {"its own job", child, {"--job", "/data/jobs/a b"}, true},
        {"the option alone", child, {"--job"}, true},
        {"another job", child, {"--job", "/data/jobs/a"}, false},
        {"the folder without its option", child, {"sh", "/data/jobs/a b"}, false},
        {"a process of another program", ::getpid(), {"--job", "/data/jobs/a b"}, false},
        {"an ended process", ended, {"--job", "/data/jobs/a b"}, false},
        {"pid 0", 0, {"--job", "/data/jobs/a b"}, false},
        {"a negative pid", -1, {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::processRunsWith(c.pid, c.arguments), c.runs) << c.what;
    auto found = platform::processesWith({"--job", "/data/jobs/a b"});
    EXPECT_EQ(found, std::vector<int>{child});
    EXPECT_TRUE(platform::processesWith({"--job", "/data/jobs/nobody"}).empty());

    ::kill(child, SIGKILL);
    // Ended but not yet reaped: its command line is gone, so it no longer counts.
    deadline = std::chrono::steady_clock::now() + 5s;
    while (platform::processRunsWith(child, {"--job"}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(platform::processRunsWith(child, {"--job"})) << "a zombie is no running worker";
    ::waitpid(child, nullptr, 0);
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
    Unstartable unstartable;
    for (const auto& argv : unstartable.cases()) {
        EXPECT_FALSE(platform::spawnDetached(argv)) << (argv.empty() ? "(empty)" : argv[0]);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "failed starts leave no child behind either";
}

}  // namespace

namespace {

// Whether a process is gone (or left only as a zombie nobody reaped yet).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(RunAndWait, GivesTheExitStatusOfAProgramThatEnds) {
    const struct {
        const char* script;
        std::optional<int> status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 75", 75},
        {"kill -TERM $$", std::nullopt},  // ended by a signal: no exit status
    };
    for (const auto& test : cases) {
        EXPECT_EQ(platform::runAndWait({"/bin/sh", "-c", test.script}, 10s), test.status) << test.script;
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "every child reaped";
    EXPECT_EQ(errno, ECHILD);
}

// A group of its own, the arguments as given, /dev/null on 0, 1 and 2 and nothing else open.
TEST(RunAndWait, OwnProcessGroupArgumentsVerbatimStandardDescriptorsOnly) {
    testsupport::TempFolder folder{"hlv-run"};
    int leaked = ::open((folder / "aberto").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    const char* script = R"sh(d=$0
fds=""
for n in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do [ -e /proc/$$/fd/$n ] && fds="$fds $n"; done
null=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\n' ' ')
stat=$(cat /proc/$$/stat)
set -- ${stat##*) }
printf '%s\n' "$fds" "$null" "$(($3 == $$))" > "$d/report"
)sh";
    const std::vector<std::string> arguments = {"a b", "$HOME", "`touch nope`", ""};
    std::vector<std::string> argv = {"/bin/sh", "-c", script, folder.path().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto status = platform::runAndWait(argv, 10s);
    ::close(leaked);
    EXPECT_EQ(status, 0);
    // It waited: the report is there as soon as the call returns.
    auto report = platform::readFile(folder / "report");
    ASSERT_TRUE(report);
    EXPECT_EQ(lines(*report), (std::vector<std::string>{" 0 1 2", "/dev/null /dev/null /dev/null ", "1"}));
    EXPECT_FALSE(fs::exists(folder / "nope"));
}

// Past the time limit the program and everything it started in its group are killed, and the
// call comes back without an exit status.
TEST(RunAndWait, OutOfTimeTheWholeGroupIsKilled) {
    testsupport::TempFolder folder{"hlv-run"};
    auto started = std::chrono::steady_clock::now();
    auto status = platform::runAndWait(
        {"/bin/sh", "-c", "sleep 30 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait", (folder / "pid").string()},
        500ms);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(status, std::nullopt);
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);
    auto pid = waitForFile(folder / "pid", 1s);
    ASSERT_TRUE(pid) << "the background program never started";
    pid_t background = std::stoi(*pid);
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!ended(background) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(background)) << "what the program started in its group is killed too";
}

TEST(RunAndWait, WhatCannotStartIsNone) {
    Unstartable unstartable;
    for (const auto& argv : unstartable.cases()) {
        EXPECT_EQ(platform::runAndWait(argv, 10s), std::nullopt) << (argv.empty() ? "(empty)" : argv[0]);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "failed starts leave no child behind either";
}

}  // namespace

namespace {

// The sampler raises our descriptor limit; the programs we start must not inherit it (a program
// waiting with select() cannot see descriptors past 1023). Every way of starting one is checked.
TEST(DescriptorLimit, ProgramsWeStartGetTheLimitWeStartedWith) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2048) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    limit.rlim_cur = 1024;  // lowering our own soft limit is always allowed
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(platform::raiseDescriptorLimit());
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, limit.rlim_max);

    testsupport::TempFolder folder{"hlv-limit"};
    const std::string report = (folder / "report").string();
    // The started program writes its soft limit where the test looks for it.
    const std::string write = "ulimit -Sn > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"";
    ASSERT_TRUE(platform::spawnDetached({"/bin/sh", "-c", write, report}));
    EXPECT_EQ(waitForFile(report), "1024\n") << "spawnDetached";
    fs::remove(report);
    ASSERT_TRUE(platform::spawnSession({"/bin/sh", "-c", write, report}, folder / "out"));
    EXPECT_EQ(waitForFile(report), "1024\n") << "spawnSession";
    EXPECT_EQ(platform::runAndWait({"/bin/sh", "-c", "test \"$(ulimit -Sn)\" = 1024"}, 10s), 0) << "runAndWait";
    // posix_spawn has no step for limits: the limit is given back right after the start, which
    // the script waits for.
    auto captured =
        platform::runCapturing({"/bin/sh", "-c", "sleep 0.2; ulimit -Sn"}, {}, folder.path(), 10s, 1s);
    EXPECT_EQ(captured.output, "1024\n") << "runCapturing";
}

}  // namespace
