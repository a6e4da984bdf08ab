// The application's transfer jobs with the real copy worker: the job folder and its files, the
// worker's command line, session and keep-awake program, relaunching, the margin and the
// freed folders, and the 3 s job poll's reports.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCoreApplication>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/app/status_menu.h"
#include "platform/fs/fs.h"
#include "platform/notify/sound.h"
#include "platform/process/process.h"
#include "platform/task/task.h"
#include "platform/ui/dialogs.h"
#include "tests/main/app/app_fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The real worker, built beside the application.
const fs::path workerProgram = fs::path(HLV_APP_BIN).parent_path() / "hlv-transfer";

// Splits /proc/PID/cmdline, where a NUL byte ends each argument: "sh\0--job\0/x\0" gives sh, --job
// and /x. An empty argument stays in the list as empty text, and a process that is gone gives an
// empty list.
std::vector<std::string> commandLine(int pid) {
    std::string text = platform::readFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    std::vector<std::string> arguments;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// A final newline adds no empty last line, so "a\nb\n" gives two lines and empty text gives none.
// Tests rely on this when they count records by lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fields of /proc/PID/stat after the command name: state, parent, group, session.
std::vector<std::string> statOf(int pid) {
    std::string text = platform::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // search runs from the end. "42 (a) b) S 1 42 42" gives S, 1, 42, 42. A process that is gone
    // gives no fields, which callers catch by checking for four.
    size_t close = text.rfind(')');
    std::istringstream in(close == std::string::npos ? "" : text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; fields.size() < 4 && in >> field;) fields.push_back(field);
    return fields;
}

// Runs the application against real worker processes in folders of the test's own. The fixed clock
// makes job folder names predictable, a script in the engine folder records how it was called
// before becoming the worker, and TearDown kills by job folder whatever still runs, since workers
// do not end with the application.
class JobsTest : public apptest::AppFixture {
protected:
    JobsTest() : AppFixture({"snoozeUntil", "nTransfer"}) {}

    void beforeApp() override {
        // A fatal failure here makes AppFixture::SetUp return before it builds the application, so
        // app stays null and the SetUp below must check for that.
        ASSERT_TRUE(fs::exists(workerProgram)) << workerProgram;
        // The pointer to the active job is a global. It has to name the test's folder before the
        // application is made, and it is put back only after the application is gone.
        savedPointer_ = activeJobFile;
        activeJobFile = baseDir + "/active_job.txt";
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        records = folder / "records";
        fs::create_directories(records);
        // The engine folder's worker: the real one, with both free-space floors at 0 (they ask
        // for 80 GB free in home) and no session bus for its own notifications; it records how
        // it was called first. HLV_TEST_ENGINE_DELAY holds it back that many seconds.
        writeProgram(fs::path(baseDir) / "engine/hlv-transfer",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$0\" \"$@\" > '" +
                         records.string() +
                         "/engine.tmp.'$$\n"
                         "mv '" +
                         records.string() + "/engine.tmp.'$$ '" + records.string() +
                         "/engine.'$$\n"
                         "[ -n \"$HLV_TEST_ENGINE_DELAY\" ] && sleep \"$HLV_TEST_ENGINE_DELAY\"\n"
                         "HOME='" +
                         home + "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/hlv-no-bus exec '" +
                         workerProgram.string() + "' --floor-gb 0 --real-floor-gb 0 \"$@\"\n");
        // Four files in three places: two in 2019, one in 2020 and one loose at the top. A
        // complete copy therefore leaves four lines in the done list.
        src = fs::path(home) / "Dropbox/Fotos";
        dst = fs::path(home) / "HD";
        for (const char* file : {"2019/a.jpg", "2019/b.jpg", "2020/c.jpg", "solto.txt"}) {
            fs::create_directories((src / file).parent_path());
            std::ofstream(src / file) << "conteúdo de " << file;
        }
        fs::create_directories(dst);
    }
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Without the grant the engine program is started directly. The test of the keep-awake
        // program turns this on for itself.
        app->keepAwakeGranted = [] { return false; };
        platform::setClock(&clock);
    }
    void TearDown() override {
        ::unsetenv("HLV_TEST_ENGINE_DELAY");
        platform::setDialogHook(nullptr);
        // A worker left running would go on writing into a folder that is about to be removed.
        // Only jobs listed in `started` are covered, so a test that does not call workerOf adds
        // its job by hand.
        for (const auto& job : started) {
            for (int pid : platform::processesWith({"--job", job})) ::kill(pid, SIGKILL);
        }
        AppFixture::TearDown();
        activeJobFile = savedPointer_;
    }

    static void writeProgram(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    }
    // The worker of `job` once it runs (0 when it never did).
    int workerOf(const std::string& job) {
        // Listed before the wait, so a worker that shows up after the time limit is still killed
        // in TearDown.
        started.push_back(job);
        int pid = 0;
        testsupport::waitUntil(
            [&] {
                // The match may be the engine script during its delay or the worker it turns into.
                // exec keeps the process number, so the result holds for both, and both command
                // lines end with the same options.
                auto found = platform::processesWith({"--job", job});
                if (!found.empty()) pid = found.front();
                return pid != 0;
            },
            10000, 5ms);
        return pid;
    }
    // What the engine program was called with, one record per start.
    std::vector<std::vector<std::string>> engineCalls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& entry : fs::directory_iterator(records)) {
            std::string name = entry.path().filename().string();
            // The script writes its record as engine.tmp.PID and then renames it to engine.PID.
            // Leaving out the .tmp names means a half-written record is never read. The folder is
            // listed in no set order, so calls[0] need not be the first start.
            if (name.rfind("engine.", 0) == 0 && name.find(".tmp") == std::string::npos)
                calls.push_back(linesOf(*platform::readFile(entry.path())));
        }
        return calls;
    }
    // A job with no status file yet reads as an empty object, so callers get the default they pass
    // to value().
    json statusOf(const std::string& job) const {
        return json::parse(platform::readFile(job + "/status.json").value_or("{}"), nullptr, false);
    }
    // Waits for exactly "concluido". A run that ends as "concluido_com_problemas" does not count,
    // and the wait then runs to its limit and gives false.
    bool finished(const std::string& job, std::chrono::milliseconds limit = 20s) const {
        return testsupport::waitUntil([&] { return statusOf(job).value("state", "") == "concluido"; },
                                      int(limit.count()), 20ms);
    }

    // Job folders carry this time to the minute, in the UTC zone set in beforeApp: a job named
    // Fotos becomes Fotos-20260301-1234. The tests write such paths out by hand.
    platform::FakeClock clock{std::chrono::system_clock::from_time_t(1772368496)};  // 2026-03-01 12:34:56 UTC
    fs::path records, src, dst;
    std::vector<std::string> started;

private:
    std::string savedPointer_;
};

TEST_F(JobsTest, AStartMakesTheJobFolderAndItsFilesAndTheWorkerCopiesInASessionOfItsOwn) {
    ::setenv("HLV_TEST_ENGINE_DELAY", "1", 1);  // long enough to read its command line
    std::string destination = (dst / "Fotos").string();
    app->startJob(src.string(), destination, "a/b", 0);
    // The slash in "a/b" would make a nested folder, so the folder name has a dash in its place,
    // while job.json and the worker's --name keep the text as given. These files are checked with
    // no wait, so startJob must have written them before it returns.
    std::string job = baseDir + "/jobs/a-b-20260301-1234";
    ASSERT_TRUE(fs::is_directory(job));
    EXPECT_EQ(json::parse(*platform::readFile(job + "/job.json")),
              (json{{"args", {"--src", src.string(), "--dst", destination, "--name", "a/b"}}}));
    EXPECT_TRUE(fs::exists(job + "/stdout.txt"));
    EXPECT_EQ(platform::readFile(activeJobFile), job) << "the folder path, nothing else";
    EXPECT_EQ(app->model->jobDir, job) << "the model follows the new job at once";
    EXPECT_TRUE(app->model->samples.empty());

    int worker = workerOf(job);
    ASSERT_NE(worker, 0) << "the worker never started";
    std::vector<std::string> arguments = commandLine(worker);
    std::vector<std::string> ours = {"--src", src.string(), "--dst", destination, "--name", "a/b", "--job", job};
    // Only the tail is compared, because an interpreter or the free-space options may stand in
    // front of it. The size check has to come first: stepping back from the end past the beginning
    // would be undefined.
    ASSERT_GE(arguments.size(), ours.size());
    EXPECT_EQ(std::vector<std::string>(arguments.end() - long(ours.size()), arguments.end()), ours);
    auto stat = statOf(worker);
    ASSERT_EQ(stat.size(), 4u);
    // The fourth field is the session number, which equals the process number only for a session
    // leader. In its own session the worker is not reached by a hang-up of the application's
    // terminal.
    EXPECT_EQ(stat[3], std::to_string(worker)) << "it leads a session of its own";
    EXPECT_NE(::getsid(0), worker);

    ASSERT_TRUE(finished(job)) << platform::readFile(job + "/log.txt").value_or("");
    EXPECT_EQ(platform::readFile(dst / "Fotos/2019/a.jpg"), "conteúdo de 2019/a.jpg");
    auto calls = engineCalls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<std::string> called = {baseDir + "/engine/hlv-transfer"};
    called.insert(called.end(), ours.begin(), ours.end());
    EXPECT_EQ(calls[0], called) << "the resource folder's worker, with the options in their order";
    // A process that has ended but was not waited for keeps its /proc entry, so the entry going
    // away proves the reaping and not just the exit.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists("/proc/" + std::to_string(worker)); }, 10000))
        << "reaped once it ended";
}

TEST_F(JobsTest, ASecondStartInTheSameMinuteGetsItsOwnFolderAndATotalSize) {
    app->startJob(src.string(), (dst / "Fotos").string(), "Fotos", 0);
    // The last argument is the total size. A 1 here adds "--total-bytes 1" to the options, while
    // the 0 of the first start leaves that option out.
    app->startJob(src.string(), (dst / "Fotos2").string(), "Fotos", 1);
    // The name and the minute are the same for both starts, so the second folder gets the suffix
    // -2, and the active job pointer follows the latest start.
    std::string first = baseDir + "/jobs/Fotos-20260301-1234", second = first + "-2";
    EXPECT_EQ(platform::readFile(activeJobFile), second);
    auto args = json::parse(*platform::readFile(second + "/job.json"))["args"];
    EXPECT_EQ(args, (json{"--src", src.string(), "--dst", (dst / "Fotos2").string(), "--name", "Fotos", "--total-bytes",
                          "1"}));
    started = {first, second};
    EXPECT_TRUE(finished(first));
    EXPECT_TRUE(finished(second));
    // The worker got the same options, the job folder after them.
    auto calls = engineCalls();
    // Both workers run at the same time and their records come in no fixed order, so the second
    // job's call may be either of the two.
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> expected = {baseDir + "/engine/hlv-transfer"};
    for (const auto& option : args) expected.push_back(option.get<std::string>());
    expected.insert(expected.end(), {"--job", second});
    EXPECT_TRUE(calls[0] == expected || calls[1] == expected);
}

TEST_F(JobsTest, WhereLogindGrantsItTheWorkerRunsUnderTheKeepAwakeProgram) {
    // This program stands in for the real one: it records its arguments, drops the four keep-awake
    // options with "shift 4" and becomes the command that follows. The job therefore really runs,
    // and the record is in place before the worker can finish.
    writeProgram(folder / "bin/inhibit", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + records.string() +
                                             "/inhibit.tmp'\nmv '" + records.string() + "/inhibit.tmp' '" +
                                             records.string() + "/inhibit'\nshift 4\nexec \"$@\"\n");
    app->inhibitProgram = (folder / "bin/inhibit").string();
    app->keepAwakeGranted = [] { return true; };
    std::string destination = (dst / "Fotos").string();
    app->startJob(src.string(), destination, "Fotos", 0);
    std::string job = baseDir + "/jobs/Fotos-20260301-1234";
    started.push_back(job);
    ASSERT_TRUE(finished(job));
    EXPECT_EQ(
        linesOf(platform::readFile(records / "inhibit").value_or("")),
        (std::vector<std::string>{"--what=idle:sleep", "--who=HALVORA Cloud", "--why=Cópia para o HD em andamento",
                                  "--mode=block", baseDir + "/engine/hlv-transfer", "--src", src.string(), "--dst",
                                  destination, "--name", "Fotos", "--job", job}));
}

TEST_F(JobsTest, TheWorkerOutlivesTheApplication) {
    ::setenv("HLV_TEST_ENGINE_DELAY", "1", 1);
    // The one-second delay keeps the worker alive while the application object is destroyed.
    // Without it this small copy could be over first, and the test would prove nothing about
    // outliving.
    app->startJob(src.string(), (dst / "Fotos").string(), "Fotos", 0);
    std::string job = baseDir + "/jobs/Fotos-20260301-1234";
    int worker = workerOf(job);
    ASSERT_NE(worker, 0);
    app.reset();
    EXPECT_TRUE(platform::processRunsWith(worker, {"--job", job})) << "still there after the application went";
    EXPECT_TRUE(finished(job));
    EXPECT_EQ(platform::readFile(dst / "Fotos/2020/c.jpg"), "conteúdo de 2020/c.jpg");
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists("/proc/" + std::to_string(worker)); }, 10000));
}

TEST_F(JobsTest, ResumingStartsNothingWithoutAGoodRecordOrWhileTheWorkerRuns) {
    std::string job = baseDir + "/jobs/Fotos-20260301-1234";
    fs::create_directories(job);
    platform::atomicWrite(activeJobFile, job);
    struct Case {
        const char* what;
        std::optional<std::string> record;
    };
    // Each record breaks one demand: the file exists, parses, is an object, and has "args" as a
    // list of texts. A relaunch from a partial record would call the worker with the wrong
    // options, so the whole record is refused.
    const Case cases[] = {
        {"no job.json", std::nullopt},
        {"not JSON", "{\"args\": [\"--src\""},
        {"no args", "{\"argumentos\": []}"},
        {"args not a list", "{\"args\": \"--src /a\"}"},
        {"an argument not text", "{\"args\": [\"--src\", 5]}"},
        {"a list", "[\"--src\", \"/a\"]"},
    };
    for (const auto& c : cases) {
        // Removed on every round, or the case without a record would find the file of an earlier
        // one.
        fs::remove(job + "/job.json");
        if (c.record) platform::atomicWrite(job + "/job.json", *c.record);
        app->model->reload();
        app->resumeActive();
        EXPECT_TRUE(app->startingWorkers.empty()) << c.what;
    }
    // The record is good from here on, so the two checks that follow can only hold for their own
    // reasons: a live worker, then no active job.
    platform::atomicWrite(job + "/job.json", json{{"args", {"--src", src.string(), "--dst", dst.string()}}}.dump());
    {
        // A worker of this job runs (whatever its status says): no second one.
        pid_t running = ::fork();
        // The child copies nothing; "--job" and the folder on its command line are what make it
        // pass for the worker. It loops because some shells replace themselves with a lone last
        // command, which would lose those arguments. If exec fails, _exit ends the child without
        // running the test program's clean-up.
        if (running == 0) {
            ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "sh", "--job", job.c_str(), nullptr);
            ::_exit(127);
        }
        // Until exec has happened the child still shows the test program's own command line, so
        // resuming at once could miss it.
        testsupport::waitUntil([&] { return !platform::processesWith({"--job", job}).empty(); }, 5000);
        app->resumeActive();
        EXPECT_TRUE(app->startingWorkers.empty()) << "a live worker";
        ::kill(running, SIGKILL);
        ::waitpid(running, nullptr, 0);
    }
    fs::remove(activeJobFile);
    app->model->reload();
    app->resumeActive();
    EXPECT_TRUE(app->startingWorkers.empty()) << "no job";
    // Lets a launch that was only queued happen now, so that the empty list of calls below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(engineCalls().empty());
}

TEST_F(JobsTest, AfterAKillTheRelaunchedWorkerFinishesWithoutCopyingAnythingTwice) {
    // A file the cloud does not deliver holds the first run mid-tree, after 2019 is verified.
    fs::path stuck = src / "2020/c.jpg";
    // The attribute marks the file as not yet delivered. Some file systems refuse user attributes,
    // and then the worker cannot be held, so the test skips.
    if (::setxattr(stuck.c_str(), "user.com.dropbox.placeholder", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    std::string destination = (dst / "Fotos").string();
    app->startJob(src.string(), destination, "Fotos", 0);
    std::string job = baseDir + "/jobs/Fotos-20260301-1234";
    int first = workerOf(job);
    ASSERT_NE(first, 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Killing before this line appears could leave 2019 unverified, and copying it again
            // would then be right.
            return platform::readFile(job + "/log.txt").value_or("").find("parte 2019/(arquivos soltos): conferida") !=
                   std::string::npos;
        },
        20000, 20ms))
        << platform::readFile(job + "/log.txt").value_or("");
    // Its status says so every 3 s.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return statusOf(job).value("state", "iniciando") != "iniciando"; }, 10000, 20ms));
    // The look is drawn from the status file together with whether its process lives. Either look
    // will do, since the worker may be at any point of the tree.
    app->model->reload();
    EXPECT_TRUE(app->model->look == Look::copying || app->model->look == Look::verifying)
        << "the real worker runs: " << int(app->model->look);
    struct stat before {};
    ASSERT_EQ(::stat((dst / "Fotos/2019/a.jpg").c_str(), &before), 0);
    ::kill(first, SIGKILL);
    // A killed process can stay in /proc until it is reaped. The reload has to come after that to
    // find the process gone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !fs::exists("/proc/" + std::to_string(first)); }, 10000));
    app->model->reload();
    EXPECT_EQ(app->model->look, Look::stopped) << "its status stays, its process is gone";

    ::removexattr(stuck.c_str(), "user.com.dropbox.placeholder");
    app->resumeActive();
    EXPECT_EQ(app->startingWorkers.count(job), 1u);
    ASSERT_TRUE(finished(job)) << platform::readFile(job + "/log.txt").value_or("");
    EXPECT_EQ(platform::readFile(dst / "Fotos/2020/c.jpg"), "conteúdo de 2020/c.jpg");
    struct stat after {};
    ASSERT_EQ(::stat((dst / "Fotos/2019/a.jpg").c_str(), &after), 0);
    // Putting a new file in place of the old one would change the inode number, so the same number
    // before and after shows that the copy was left alone.
    EXPECT_EQ(after.st_ino, before.st_ino) << "a verified file is not copied again";
    auto done = linesOf(platform::readFile(job + "/done.tsv").value_or(""));
    EXPECT_EQ(done.size(), 4u) << "each file once in the done list";
    auto calls = engineCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], calls[1]) << "the relaunch has the first start's command line";
}

TEST_F(JobsTest, TheMarginIsLoweredOnlyWhenConfirmedAndForTheJobAskedAbout) {
    std::string job = baseDir + "/jobs/Fotos-20260301-1234", other = baseDir + "/jobs/Outro-20260301-1240";
    fs::create_directories(job);
    fs::create_directories(other);
    platform::atomicWrite(activeJobFile, job);
    platform::atomicWrite(job + "/control.json", R"({"paused":false})");
    app->model->reload();
    std::vector<platform::DialogRequest> asked;
    // The answer is an index into the request's buttons: 1 is "Cancelar", 0 is "Usar margem
    // menor". The hook stands in for the window, and `meanwhile` runs before it answers, as if
    // time passed with the question open.
    int answer = 1;
    std::function<void()> meanwhile;
    platform::setDialogHook([&](const platform::DialogRequest& request) {
        asked.push_back(request);
        if (meanwhile) meanwhile();
        platform::DialogAnswer reply;
        reply.button = answer;
        return reply;
    });
    app->lowerMargin();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::alert);
    EXPECT_EQ(asked[0].title, "Usar margem menor de espaço?");
    EXPECT_EQ(asked[0].text,
              "Hoje a cópia pausa quando o computador fica com menos de 80 GB livres. Com margem menor, ela continua "
              "até sobrar 20 GB. Ganha uns 60 GB de cópia, mas o computador fica mais apertado enquanto isso.");
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Usar margem menor", "Cancelar"}));
    EXPECT_EQ(platform::readFile(job + "/control.json"), R"({"paused":false})") << "cancelled: not touched";

    answer = 0;
    app->lowerMargin();
    // The two floors are added to what control.json already holds. Losing "paused" here would
    // change the state of a job the user had paused.
    EXPECT_EQ(json::parse(*platform::readFile(job + "/control.json")),
              (json{{"paused", false}, {"real_floor_gb", 15}, {"floor_gb", 20}}));

    // The poll goes on while the question is up, and another job becomes the active one.
    fs::remove(job + "/control.json");
    // Switching the active job inside the hook means lowerMargin must fix its job before asking.
    // If it read the model again after the answer, the smaller margin would land on the other job.
    meanwhile = [&] {
        platform::atomicWrite(activeJobFile, other);
        app->tick();
    };
    app->lowerMargin();
    EXPECT_EQ(app->model->jobDir, other);
    // The file was removed just before, so the new one starts empty and holds the two floors
    // without "paused".
    EXPECT_EQ(json::parse(*platform::readFile(job + "/control.json")), (json{{"real_floor_gb", 15}, {"floor_gb", 20}}));
    EXPECT_FALSE(fs::exists(other + "/control.json"));
}

TEST_F(JobsTest, TheMenuShowsTheJobLineAndTheNewTransferRow) {
    std::string job = baseDir + "/jobs/Fotos-20260301-1234";
    fs::create_directories(job);
    platform::atomicWrite(activeJobFile, job);
    // The line's percentage comes from the bytes: 4.2e9 of 10e9 is 42.0%. The file counts are 0
    // and the parts stand at 3 of 4, so using either of those would show a different number.
    json status = {{"name", "Fotos"},
                   {"src", src.string()},
                   {"dst", dst.string()},
                   {"pid", 0},
                   {"state", "concluido_com_problemas"},
                   {"message", ""},
                   {"part", ""},
                   {"parts_done", 3},
                   {"parts_total", 4},
                   {"files_total", 0},
                   {"files_done", 0},
                   {"bytes_done", 4.2e9},
                   {"total_bytes", 10e9},
                   {"failures", 2}};
    platform::atomicWrite(job + "/status.json", status.dump());
    app->model->reload();
    // Starts from a fresh MenuState on each call, so a job line from an earlier call cannot linger
    // once the job is gone.
    auto rowsOf = [&] {
        MenuState state;
        app->jobMenuState(state);
        return shownMenuRows(state);
    };
    auto rows = rowsOf();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].title, "Fotos · 42.0% · pendências");
    EXPECT_FALSE(rows[1].enabled);
    auto fresh =
        std::find_if(rows.begin(), rows.end(), [](const MenuRow& row) { return row.action == MenuAction::menuNew; });
    ASSERT_NE(fresh, rows.end());
    EXPECT_EQ(fresh->title, "Nova transferência…");

    fs::remove(activeJobFile);
    app->model->reload();
    rows = rowsOf();
    EXPECT_EQ(
        std::count_if(rows.begin(), rows.end(), [](const MenuRow& row) { return row.title.rfind("Fotos · ", 0) == 0; }),
        0)
        << "no job, no job line";
    app->showLauncher();
    ASSERT_TRUE(app->launcher->window);
    EXPECT_TRUE(app->launcher->window->isVisible());
}

// The desktop's notification service and file manager are stand-ins on the private bus.
class JobPollOnBus : public JobsTest {
protected:
    bool needsBus() const override { return true; }
    void SetUp() override {
        JobsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(notifications.running()) << notifications.problem();
        // Sounds are recorded by event name and not played. The lock lets the hook add one from
        // another thread while a test polls the list.
        platform::setSoundHook([this](const std::string& event) {
            std::lock_guard lock(soundsMutex);
            sounds.push_back(event);
            return true;
        });
        job = baseDir + "/jobs/Fotos-20260301-1234";
        fs::create_directories(job);
        platform::atomicWrite(activeJobFile, job);
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it goes before anything else is taken down.
        platform::setSoundHook(nullptr);
        JobsTest::TearDown();
    }
    // Writes the status a worker would write, in one atomic step so that a poll never reads half a
    // file. The process number matters: a copying state needs a live worker behind it, while a
    // finished one can be given 0.
    void status(const std::string& state, int pid, const std::string& message = "") {
        json record = {{"name", "Fotos"},  {"src", src.string()}, {"dst", (dst / "Fotos").string()},
                       {"pid", pid},       {"state", state},      {"message", message},
                       {"part", "2019"},   {"parts_done", 1},     {"parts_total", 3},
                       {"files_total", 4}, {"files_done", 2},     {"bytes_done", 1e6},
                       {"total_bytes", 0}, {"failures", 0}};
        platform::atomicWrite(job + "/status.json", record.dump());
    }
    // Reads the saved file anew each time, so it shows what was stored and not what the
    // application holds in memory. The newest entry comes first.
    std::vector<ActivityLog::Event> feed() const { return ActivityLog(baseDir + "/activity.json").events(); }
    std::vector<std::string> soundsPlayed(size_t count) {
        testsupport::waitUntil(
            [&] {
                // The lock is taken per check and not for the whole wait, or the hook could never
                // add the sound being waited for. The full list is returned, so callers also
                // notice an extra sound.
                std::lock_guard lock(soundsMutex);
                return sounds.size() >= count;
            },
            count == 0 ? 200 : 5000);
        std::lock_guard lock(soundsMutex);
        return sounds;
    }

    testsupport::RecordingNotifications notifications{"HALVORA Cloud", ::getpid()};
    std::string job;
    std::mutex soundsMutex;
    std::vector<std::string> sounds;
};

TEST_F(JobPollOnBus, ChangesAreReportedOnceWithEntryNotificationAndSound) {
    pid_t worker = ::fork();
    if (worker == 0) {
        ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "sh", "--job", job.c_str(), nullptr);
        ::_exit(127);
    }
    testsupport::waitUntil([&] { return platform::processRunsWith(worker, {"--job", job}); }, 5000);
    status("copiando", worker);
    app->loadJob();
    // tick() reports when the look differs from lastLook. Setting the starting point here keeps
    // the first poll from reporting the copying state itself.
    app->lastLook = app->model->look;  // as start-up leaves it
    ASSERT_EQ(app->lastLook, Look::copying);

    status("aguardando_espaco", worker, "12 GB livres no computador");
    app->tick();
    // The entry quotes the free space measured at that tick, not the "12 GB" in the worker's
    // message. It is read before the second tick, which may measure a different amount.
    std::string free = gbs(app->model->macFree);
    app->tick();
    auto entries = feed();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].icon, "exclamationmark.triangle");
    EXPECT_EQ(entries[0].title, "Fotos: Pouco espaço no computador");
    EXPECT_EQ(entries[0].detail, free + " livres · continua sozinha ao liberar");
    EXPECT_EQ(entries[0].path, (dst / "Fotos").string());
    auto notes = notifications.waitFor(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].summary, "HALVORA · Pouco espaço no computador");
    EXPECT_EQ(soundsPlayed(1), std::vector<std::string>{"dialog-warning"}) << "Funk";

    status("copiando", worker);
    app->tick();
    notes = notifications.waitFor(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].summary, "HALVORA · Cópia retomada");
    EXPECT_EQ(notes[1].body, "Fotos voltou a copiar.");
    EXPECT_EQ(feed().size(), 1u) << "no entry for the return";
    EXPECT_EQ(soundsPlayed(0).size(), 1u) << "and no sound";

    status("concluido", worker, "4 arquivos conferidos");
    app->tick();
    app->tick();
    entries = feed();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].icon, "checkmark.circle");
    EXPECT_EQ(entries[0].title, "Fotos: Cópia concluída ✓");
    EXPECT_EQ(entries[0].detail, "4 arquivos conferidos");
    notes = notifications.waitFor(3);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].summary, "HALVORA · Cópia concluída ✓");
    EXPECT_EQ(notes[2].body, "4 arquivos conferidos");
    EXPECT_EQ(soundsPlayed(2), (std::vector<std::string>{"dialog-warning", "complete"})) << "Glass";
    // Waits a moment for a fourth notification and must still come back with three, one for each
    // change over four ticks.
    EXPECT_EQ(notifications.waitFor(4, 300ms).size(), 3u) << "each change once";
    ::kill(worker, SIGKILL);
    ::waitpid(worker, nullptr, 0);
}

TEST_F(JobPollOnBus, AJobAlreadyDoneAtStartUpIsNotReported) {
    status("concluido", 0, "4 arquivos conferidos");
    app->loadJob();
    // The finished look becomes the starting point, so the tick sees no change. Otherwise each
    // start of the application would announce an old job again.
    app->lastLook = app->model->look;
    app->tick();
    EXPECT_TRUE(feed().empty());
    EXPECT_TRUE(notifications.waitFor(1, 300ms).empty());
    EXPECT_TRUE(soundsPlayed(0).empty());
}

TEST_F(JobPollOnBus, FreeingTheMacSelectsTheVerifiedFoldersAndExplains) {
    testsupport::RecordingFileManager fileManager;
    ASSERT_TRUE(fileManager.running()) << fileManager.problem();
    std::vector<platform::DialogRequest> asked;
    platform::setDialogHook([&](const platform::DialogRequest& request) {
        asked.push_back(request);
        return platform::DialogAnswer{};
    });
    app->revealDone();
    EXPECT_TRUE(asked.empty()) << "no verified folders: nothing at all";
    EXPECT_TRUE(fileManager.waitFor(1, 300ms).empty());

    // The verified folders are put straight into the model, so no worker or status file is needed.
    // Both go to the file manager in a single call, and the dialog names them by their last part:
    // "2019, 2020".
    app->model->st.tops_done = std::vector<std::string>{src.string() + "/2019", src.string() + "/2020"};
    app->revealDone();
    auto calls = fileManager.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[0].uris.size(), 2u);
    EXPECT_NE(calls[0].uris[0].find("/Dropbox/Fotos/2019"), std::string::npos) << calls[0].uris[0];
    EXPECT_NE(calls[0].uris[1].find("/Dropbox/Fotos/2020"), std::string::npos) << calls[0].uris[1];
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Liberar do computador o que já está no HD");
    EXPECT_EQ(asked[0].text,
              "Selecionei no gerenciador de arquivos as pastas que já foram copiadas e conferidas no HD (2019, "
              "2020).\n\nA cópia continua sozinha em seguida.");
    EXPECT_EQ(asked[0].buttons, std::vector<std::string>{"Entendi"});
}

}  // namespace
