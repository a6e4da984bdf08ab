// The job model: the strict reading of "status.json", the look from state and liveness, the
// pointer file, the speed samples, and the control file the worker reads.

#include "main/transfer/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/task/task.h"
#include "platform/volumes/volumes.h"
#include "tests/main/transfer/job_fixture.h"

namespace {

using namespace jobtest;
using namespace std::chrono_literals;

// Checks how the job model turns files on disk into what the window shows, and how it writes the
// control file back. A typical test writes a status into the job folder, calls `reload()` and
// reads the model's public fields. The setup points the active-job file at that folder, because
// the model finds its job only through this pointer. Time comes from a fake clock where speeds are
// measured, and real child processes play the workers where liveness matters. The last test runs a
// reader thread against the writer.
class ModelTest : public JobTest {
protected:
    void SetUp() override {
        // The base setup comes first, since it decides where the pointer file and the job folder
        // lie.
        JobTest::SetUp();
        pointAt(job.string());
    }
    void TearDown() override {
        // The fake clock is a local variable of one test; without this reset the global would keep
        // pointing at it in the tests that follow.
        platform::setClock(nullptr);
        JobTest::TearDown();
    }
    Model model;
};

TEST_F(ModelTest, AStatusDecodesOnlyWithEveryRequiredKeyOfItsType) {
    // Fourteen keys. Each is removed in turn below, and the status has to be refused as a whole
    // every time.
    const char* required[] = {"name",       "src",        "dst",         "pid",         "state",
                              "message",    "part",       "parts_done",  "parts_total", "files_total",
                              "files_done", "bytes_done", "total_bytes", "failures"};
    struct Case {
        std::string what;
        std::function<void(json&)> change;
    };
    std::vector<Case> broken;
    for (const char* key : required)
        broken.push_back({std::string("without ") + key, [key](json& s) { s.erase(key); }});
    // Values that a lenient conversion would let through: the JSON library's number conversion
    // does no range check and cuts off fractions. 2147483648 is one more than a 32-bit signed
    // integer holds, and 18446744073709551615 is the largest unsigned 64-bit value, too big for a
    // signed one.
    broken.insert(broken.end(),
                  {
                      {"pid as text", [](json& s) { s["pid"] = "5"; }},
                      {"pid beyond 32 bits", [](json& s) { s["pid"] = 2147483648LL; }},
                      {"pid below 32 bits", [](json& s) { s["pid"] = -2147483649LL; }},
                      {"files_done with a fraction", [](json& s) { s["files_done"] = 5.5; }},
                      {"parts_done as a flag", [](json& s) { s["parts_done"] = true; }},
                      {"failures beyond 64 bits", [](json& s) { s["failures"] = 18446744073709551615ULL; }},
                      {"bytes_done as text", [](json& s) { s["bytes_done"] = "1"; }},
                      {"name as a number", [](json& s) { s["name"] = 5; }},
                      {"state null", [](json& s) { s["state"] = nullptr; }},
                      {"tops_done as text", [](json& s) { s["tops_done"] = "2019"; }},
                      {"tops_done holding a number", [](json& s) { s["tops_done"] = {1}; }},
                      {"need_gb as text", [](json& s) { s["need_gb"] = "3"; }},
                      {"a list", [](json& s) { s = json::array({s}); }},
                  });
    for (const auto& c : broken) {
        // Each case starts from a good status that gives `Look::error`. The broken one says
        // "concluido", so the three outcomes can be told apart: done would mean it was accepted,
        // error that the old look was kept, none that it was refused.
        writeStatus(workerStatus("erro"));
        model.reload();
        ASSERT_EQ(model.look, Look::error) << c.what;
        // Taken after the good reload, so the comparisons below show that a refused status changes
        // the look and nothing else here.
        JobStatus before = model.st;
        size_t samples = model.samples.size();
        json status = workerStatus("concluido");
        c.change(status);
        writeStatus(status);
        model.reload();
        EXPECT_EQ(model.look, Look::none) << c.what;
        EXPECT_EQ(model.st, before) << c.what << ": the last status stays";
        EXPECT_EQ(model.samples.size(), samples) << c.what << ": no sample";
    }
    // An empty file, one cut inside a string, plain text, and bytes that are not valid UTF-8: the
    // reload has to survive them without throwing.
    for (const char* text : {"", "{\"name\": \"Fo", "not json", "\xff\xfe"}) {
        writeStatusText(text);
        model.reload();
        EXPECT_EQ(model.look, Look::none) << text;
    }
}

TEST_F(ModelTest, OptionalKeysMayBeMissingOrNullAndOtherKeysAreIgnored) {
    json status = workerStatus("concluido");
    status.erase("tops_done");
    status.erase("tops_done_gb");
    status["need_gb"] = nullptr;
    // Written to the file as 120.0, a floating-point number. It is accepted because its value is
    // whole, while 5.5 is refused in the test above.
    status["files_done"] = 120.0;  // a whole number written with a point
    // A negative id still decodes, and the look is done all the same, because a finished state
    // does not depend on a living worker.
    status["pid"] = -7;
    writeStatus(status);
    model.reload();
    EXPECT_EQ(model.look, Look::done);
    EXPECT_FALSE(model.st.tops_done);
    EXPECT_FALSE(model.st.tops_done_gb);
    EXPECT_FALSE(model.st.need_gb);
    EXPECT_EQ(model.st.files_done, 120);
    EXPECT_EQ(model.st.pid, -7);
    EXPECT_EQ(model.st.name, "Fotos");

    writeStatus(workerStatus("concluido"));
    model.reload();
    EXPECT_EQ(model.st.tops_done, std::vector<std::string>{"/origem/Fotos/2018"});
    EXPECT_EQ(model.st.tops_done_gb, 4.5);
    // The round trip covers both kinds of optional key: the two "tops" keys hold values here,
    // while `need_gb` is null.
    EXPECT_EQ(JobStatus::decode(model.st.encode()), model.st) << "encodes with the same keys";
}

TEST_F(ModelTest, TheLookFollowsTheStateAndWhetherThisJobsWorkerRuns) {
    StandIn worker(job.string());
    StandIn otherJobsWorker((folder / "data/jobs/Outro").string());
    const int gone = endedPid();
    enum Liveness { running, reaped, zero, notThisJob, ourselves };
    // Only the first id belongs to a living process with this job's folder in its command line.
    // The other four must all read as not running, the test's own living process included.
    const std::pair<Liveness, int> pids[] = {{running, worker.pid()},
                                             {reaped, gone},
                                             {zero, 0},
                                             {notThisJob, otherJobsWorker.pid()},
                                             {ourselves, int(::getpid())}};
    // Eleven states times five ids gives 55 reloads. An active state turns to stopped without its
    // worker, the three finished ones look the same either way, and an unknown state counts as
    // starting while the worker runs.
    struct Case {
        const char* state;
        Look whileRunning;
        Look otherwise;
    };
    const Case cases[] = {
        {"copiando", Look::copying, Look::stopped},
        {"conferindo", Look::verifying, Look::stopped},
        {"aguardando_espaco", Look::waitingSpace, Look::stopped},
        {"aguardando_hd", Look::waitingHD, Look::stopped},
        {"pausado", Look::paused, Look::stopped},
        {"concluido", Look::done, Look::done},
        {"concluido_com_problemas", Look::doneIssues, Look::doneIssues},
        {"erro", Look::error, Look::error},
        {"iniciando", Look::starting, Look::stopped},
        {"Copiando", Look::starting, Look::stopped},  // exact, case-sensitive
        {"", Look::starting, Look::stopped},
    };
    for (const auto& c : cases) {
        for (auto [liveness, pid] : pids) {
            writeStatus(workerStatus(c.state, pid));
            model.reload();
            EXPECT_EQ(model.look, liveness == running ? c.whileRunning : c.otherwise)
                << c.state << " with liveness " << liveness;
        }
    }
}

TEST_F(ModelTest, ThePointerIsTrimmedAndAnEmptyOrRelativeOneNamesNoJob) {
    writeStatus(workerStatus("concluido"));
    struct Case {
        const char* what;
        std::optional<std::string> text;
        std::optional<std::string> jobDir;
    };
    const Case cases[] = {
        {"a line break after the path", job.string() + "\n", job.string()},
        {"blanks around it", "  \t" + job.string() + " \r\n", job.string()},
        {"empty", "", std::nullopt},
        {"only a line break", "\n", std::nullopt},
        {"relative", "data/jobs/Fotos-20260301-1234", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Cleared first because the "missing" case writes nothing and would otherwise read the
        // pointer of the case before.
        fs::remove(activeJobFile);
        if (c.text) pointAt(*c.text);
        model.reload();
        EXPECT_EQ(model.jobDir, c.jobDir) << c.what;
        EXPECT_EQ(model.look, c.jobDir ? Look::done : Look::none) << c.what;
        // With no job the write has to be dropped. Joining an empty folder with the file name
        // would give /control.json at the root of the disk, which is what the next line looks for.
        model.writeControl(json{{"paused", true}});
        EXPECT_FALSE(fs::exists("/control.json")) << c.what;
    }
}

TEST_F(ModelTest, FreeSpaceIsTheHomeFileSystemsAndMeasuredWithoutAJobToo) {
    // Without the pointer there is no job, yet the free space must still be measured on reload.
    fs::remove(activeJobFile);
    model.reload();
    EXPECT_GT(model.macFree, 0);
    // The two measures are taken at different moments while other programs may write to the disk,
    // hence the tolerance of 1e9 bytes.
    EXPECT_NEAR(model.macFree, platform::availableBytes(home).value_or(0), 1e9);
    // The value was above 0 a moment ago, so a 0 now shows that a failed measure replaces the old
    // figure instead of leaving it.
    home = (folder / "nowhere").string();
    model.reload();
    EXPECT_EQ(model.macFree, 0) << "a failed measure gives 0";
}

TEST_F(ModelTest, SamplesGiveRatesAfterAMinuteAndLeaveAfterFifteen) {
    platform::FakeClock clock;
    platform::setClock(&clock);
    // Writes a status, moves the clock and only then reloads, so `seconds` is the gap between this
    // sample and the one before. The worker id stays 0, so samples are taken even though the look
    // is stopped.
    auto at = [&](double seconds, double bytes, int64_t files, double totalBytes = 0, int64_t totalFiles = 0) {
        json status = workerStatus("copiando");
        status["bytes_done"] = bytes;
        status["files_done"] = files;
        status["total_bytes"] = totalBytes;
        status["files_total"] = totalFiles;
        writeStatus(status);
        clock.advance(platform::Seconds(seconds));
        model.reload();
    };
    at(0, 0, 0);
    at(59, 59e6, 59);
    EXPECT_FALSE(model.rates()) << "59 s apart";
    EXPECT_FALSE(model.eta());
    model.samples.clear();
    at(0, 0, 0, 0, 100);
    // 6e6 bytes in 60 s give 1e5 B/s, and 30 files give 0.5 per second. The total size is 0, so
    // the time left is counted in files: (100 - 30) / 0.5 = 140 s.
    at(60, 6e6, 30, 0, 100);
    ASSERT_TRUE(model.rates()) << "60 s apart";
    EXPECT_DOUBLE_EQ(model.rates()->bytes, 1e5);
    EXPECT_DOUBLE_EQ(model.rates()->files, 0.5);
    EXPECT_DOUBLE_EQ(*model.eta(), 140) << "70 files at 0.5 per second";

    // Exactly 100000 B/s on a job of known size: no time left, and never a file-based one.
    model.samples.clear();
    at(0, 0, 0, 100e9, 100);
    // The same progress as before, but with a known size. The rate sits exactly on the limit and
    // does not pass it, and the 140 s that the file count would give must not appear in its place.
    at(60, 6e6, 30, 100e9, 100);
    EXPECT_DOUBLE_EQ(model.rates()->bytes, 100000);
    EXPECT_FALSE(model.eta());
    // The reload left the look at stopped, as no worker runs, so it is set by hand to get the line
    // of a running copy: 0.5 files per second times 60 is 30 a minute.
    model.look = Look::copying;
    EXPECT_EQ(model.line(false), "30 arq/min");

    // The window: exactly 900 s stays, 900.001 s goes.
    model.samples.clear();
    at(0, 0, 0);
    at(900, 1, 1);
    EXPECT_EQ(model.samples.size(), 2u);
    // The size is 2 again because one sample came in and one left; the front one holding 1 byte
    // shows that it was the oldest that went.
    at(0.001, 2, 2);
    EXPECT_EQ(model.samples.size(), 2u);
    EXPECT_EQ(model.samples.front().bytes, 1);
}

TEST_F(ModelTest, FractionCountsBytesOrFilesAndStopsAtOne) {
    struct Case {
        double bytesDone, totalBytes;
        int64_t filesDone, filesTotal;
        double fraction;
    };
    // A known total size wins over the files: 5e9 of 10e9 gives 0.5 although only 1 of 1000 files
    // is done. Both totals at 0 give 0 rather than a division by zero, and 11e9 of 10e9, or 9
    // files of 3, is held at 1.
    const Case cases[] = {
        {5e9, 10e9, 1, 1000, 0.5}, {0, 0, 30, 120, 0.25}, {0, 0, 0, 0, 0}, {11e9, 10e9, 0, 0, 1}, {0, 0, 9, 3, 1},
    };
    for (const auto& c : cases) {
        // The fields are set directly, without a reload, since the fraction depends only on the
        // status held in memory.
        model.st.bytes_done = c.bytesDone;
        model.st.total_bytes = c.totalBytes;
        model.st.files_done = c.filesDone;
        model.st.files_total = c.filesTotal;
        EXPECT_DOUBLE_EQ(model.fraction(), c.fraction) << c.bytesDone << " " << c.filesDone;
        EXPECT_EQ(model.usesBytes(), c.totalBytes > 0);
    }
}

TEST_F(ModelTest, ControlWritesMergeAndADamagedFileGivesWayToTheNewKeys) {
    // Needed for the model to learn the job folder from the pointer. There is no status file in
    // this test, so control writes work without a readable status.
    model.reload();
    auto control = job / "control.json";
    EXPECT_EQ(model.control(), json::object()) << "no file";
    // "outra" is a key foreign to this test's writes; a merge has to carry it over, along with the
    // two numbers.
    platform::atomicWrite(control, R"({"floor_gb": 20, "real_floor_gb": 15, "outra": "fica"})");
    model.writeControl(json{{"paused", true}});
    EXPECT_EQ(json::parse(*platform::readFile(control)),
              (json{{"floor_gb", 20}, {"real_floor_gb", 15}, {"outra", "fica"}, {"paused", true}}));
    EXPECT_EQ(model.control()["paused"], true);
    model.writeControl(json{{"paused", false}});
    EXPECT_EQ(model.control()["paused"], false) << "a key is replaced";

    // The second text is valid JSON but a list, so parsing alone is not enough: anything but an
    // object has to count as empty, or the new key could not be merged in.
    for (const char* damaged : {"not json", "[1, 2]", "{\"paused\": tr"}) {
        platform::atomicWrite(control, damaged);
        EXPECT_EQ(model.control(), json::object()) << damaged;
        model.writeControl(json{{"paused", true}});
        EXPECT_EQ(json::parse(*platform::readFile(control)), (json{{"paused", true}})) << damaged;
    }

    // The reload makes the model forget the folder. The old control file is then removed, so a
    // file found afterwards could only come from the write below.
    fs::remove(activeJobFile);
    model.reload();
    fs::remove(control);
    model.writeControl(json{{"paused", true}});
    EXPECT_FALSE(fs::exists(control)) << "no job, no write";
    EXPECT_EQ(model.control(), json::object());
}

// The worker reads the file whenever it checks: it must never see half of one.
TEST_F(ModelTest, AReaderNeverSeesAPartialControlFile) {
    model.reload();
    auto control = (job / "control.json").string();
    // Puts three keys in place before the reader starts. Later writes replace just one of them, so
    // each complete version has exactly three, and another count betrays a torn file or a lost
    // key.
    model.writeControl(json{{"paused", false}, {"floor_gb", 20}, {"real_floor_gb", 15}});
    // Shared by both threads, hence atomic: the reader polls the flag and counts while the main
    // thread writes.
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (writing) {
            auto text = platform::readFile(control);
            if (!text) continue;
            ++reads;
            // With exceptions turned off, bad text gives a discarded value that can be counted; a
            // throw would leave the thread's function and end the whole test program.
            json parsed = json::parse(*text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 3) ++torn;
        }
    });
    for (int i = 0; i < 1000; ++i) model.writeControl(json{{"paused", i % 2 == 0}});
    // Has to come before the join, since the reader loops until the flag falls.
    writing = false;
    reader.join();
    // Guards the next check: with no reads at all, a count of 0 torn files would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
