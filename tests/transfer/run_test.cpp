/*
 * Runs whole copies from start to finish, either as the real program in a child process or as a
 * Job inside the test, in some cases with its hydrator replaced. makeTree() fills the source and
 * keeps the file count that expectCopied() relies on; afterwards the tests compare the
 * destination, the status, the stored parts and the log with that tree. The tests of resuming and
 * repair start the program again over the same job folder, because what is stored there decides
 * which parts a later run leaves alone.
 */
#include <signal.h>

#include <atomic>

#include "fixture.h"

namespace {

class RunTest : public WorkerTest {
protected:
    // Loose files at the root, top folders with loose files and sub-folders: `count` files.
    int64_t makeTree(int tops, int subs, int perFolder) {
        int64_t bytes = 0;
        auto add = [&](const fs::path& path, int n) {
            // Size and letter depend on n, so mixed-up copies tend to show: n = 1000 gives 37000 %
            // 5000 = 2000 bytes of 'm'. Zero gives an empty file, which must be copied too.
            std::string content(static_cast<size_t>(n * 37 % 5000), static_cast<char>('a' + n % 26));
            writeText(path, content);
            bytes += static_cast<int64_t>(content.size());
            ++files;
        };
        for (int f = 0; f < perFolder; ++f) add(src / format("solto%02d.txt", f), f);
        for (int t = 0; t < tops; ++t) {
            fs::path top = src / format("Top%02d", t);
            for (int f = 0; f < perFolder; ++f) add(top / format("f%02d.bin", f), t * 100 + f);
            for (int s = 0; s < subs; ++s) {
                // Odd files go one folder deeper, into fundo, yet still belong to the part of
                // their sub-folder.
                for (int f = 0; f < perFolder; ++f) {
                    add(top / format("sub%d", s) / (f % 2 ? "fundo" : ".") / format("g%02d.dat", f),
                        t * 1000 + s * 10 + f);
                }
            }
        }
        return bytes;
    }
    std::vector<std::string> workerArgs(std::vector<std::string> more = {}) const {
        // Both floors are zero so that the free space of the machine running the tests does not
        // hold up a copy.
        std::vector<std::string> all{"--src",           src.string(), "--dst", dst.string(), "--job",
                                     jobDir.string(),   "--name",     "Teste", "--floor-gb", "0",
                                     "--real-floor-gb", "0"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    RunResult runBinary(std::vector<std::string> more = {}) const {
        return runWorker(workerArgs(std::move(more)), {"HOME=" + root.string()});
    }
    json status() const { return json::parse(readText(jobDir / "status.json")); }
    json state() const { return json::parse(readText(jobDir / "state.json")); }
    // Every source file at its place in the destination, with the same bytes.
    void expectCopied() const {
        int count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(src)) {
            if (!entry.is_regular_file()) continue;
            auto copy = dst / fs::relative(entry.path(), src);
            EXPECT_EQ(readText(copy), readText(entry.path())) << copy;
            ++count;
        }
        // Also fails when a test writes its files without makeTree() and does not set the count.
        EXPECT_EQ(count, files);
    }
    std::string logOfLastRun() const {
        // The log grows from run to run, so it is cut at its last start line. Some run must have
        // begun: without that line substr() throws.
        std::string log = readText(jobDir / "log.txt");
        return log.substr(log.rfind("=== inicio: "));
    }
    int files = 0;
};

// 12 loose files at the root plus 6 tops with 4 groups of 12 make 300 files. The parts are the
// root's loose files and, for each top, its loose files and three sub-folders: 1 + 6 * 4 = 25.
TEST_F(RunTest, BinaryCopiesAWholeTreeAndVerifiesEveryPart) {
    int64_t bytes = makeTree(6, 3, 12);
    auto run = runBinary();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    expectCopied();
    json finalStatus = status();
    EXPECT_EQ(finalStatus["state"], "concluido");
    EXPECT_EQ(finalStatus["files_total"], files);
    EXPECT_EQ(finalStatus["files_done"], files);
    EXPECT_EQ(finalStatus["bytes_done"], bytes);
    EXPECT_EQ(finalStatus["parts_total"], 1 + 6 * 4);
    EXPECT_EQ(finalStatus["parts_done"], 1 + 6 * 4);
    EXPECT_EQ(finalStatus["failures"], 0);
    EXPECT_EQ(finalStatus["tops_done"].size(), 6u);
    EXPECT_EQ(finalStatus["pid"], run.pid);
    json parts = state()["parts"];
    EXPECT_EQ(parts.size(), 25u);
    for (const auto& [name, result] : parts.items()) EXPECT_EQ(result["status"], "conferida") << name;
    std::string done = readText(jobDir / "done.tsv");
    EXPECT_EQ(std::count(done.begin(), done.end(), '\n'), files);
    EXPECT_NE(readText(jobDir / "relatorio.txt").find("Faltando no destino: 0  |"), std::string::npos);
    std::string log = readText(jobDir / "log.txt");
    EXPECT_NE(log.find("=== inicio: " + src.string() + " -> " + dst.string() + " ===\n"), std::string::npos);
    EXPECT_NE(log.find("parte Top00/sub1: conferida | 12 arquivos"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(dst)) {
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
}

// Parts stored before the kill must be neither logged nor copied again, while the counters still
// end at the totals of the whole tree, with nothing counted twice.
TEST_F(RunTest, AKilledRunResumesWithExactCountersAndLeavesVerifiedPartsAlone) {
    int64_t bytes = makeTree(4, 2, 10);
    // A file that the cloud does not deliver holds the run in its pause, mid-tree.
    fs::path stuck = src / "Top02" / "sub0" / "g00.dat";
    if (!markCloudOnly(stuck)) GTEST_SKIP() << "no user attributes here";
    pid_t worker = ::fork();
    if (worker == 0) {
        int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hlv-no-bus", 1);  // as runWorker does
        // These strings own the text that argv points to, so they must live until execv; a null
        // pointer ends the list. If execv fails, _exit ends the child at once, before it could go
        // on running tests as a second copy of this process.
        auto arguments = workerArgs({"--workers", "2"});
        std::vector<char*> argv{const_cast<char*>(HLV_TRANSFER_BIN)};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(HLV_TRANSFER_BIN, argv.data());
        ::_exit(127);
    }
    // The stuck part is logged with its 10 files before it has a result. The further 300 ms let
    // other copies move on, so the kill lands in the middle of the tree.
    ASSERT_TRUE(
        eventually([&] { return readText(jobDir / "log.txt").find("parte Top02/sub0: 10") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(worker, SIGKILL);
    ::waitpid(worker, nullptr, 0);

    // Parsing succeeds only if the kill left state.json whole. Parts are stored in list order:
    // eight come before the stuck one, which cannot have a result yet.
    json verified = state()["parts"];
    ASSERT_GE(verified.size(), 5u);
    EXPECT_FALSE(verified.contains("Top02/sub0"));
    std::map<std::string, ino_t> inodes;
    for (const auto& entry : fs::recursive_directory_iterator(dst)) {
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        // A file that is replaced normally gets another inode; comparing contents alone would not
        // show a needless second copy.
        inodes[entry.path().string()] = info.st_ino;
    }
    ::removexattr(stuck.c_str(), placeholderAttribute);

    // With the placeholder mark gone the stuck file reads as delivered, so this run can finish.
    auto run = runBinary();
    ASSERT_EQ(run.status, 0) << run.output;
    expectCopied();
    json finalStatus = status();
    EXPECT_EQ(finalStatus["state"], "concluido");
    EXPECT_EQ(finalStatus["files_done"], files);
    EXPECT_EQ(finalStatus["bytes_done"], bytes);
    EXPECT_EQ(finalStatus["failures"], 0);
    EXPECT_EQ(finalStatus["parts_done"], finalStatus["parts_total"]);
    // Only the newest run counts here, since the first one logged these same parts.
    std::string log = logOfLastRun();
    for (const auto& [name, result] : verified.items()) {
        EXPECT_EQ(log.find("parte " + name + ":"), std::string::npos) << name << " was verified before";
        EXPECT_EQ(state()["parts"][name], result) << name;
    }
    for (const auto& [path, inode] : inodes) {
        struct stat info {};
        // Partial files are exempt, because the second run may finish or drop them.
        if (::stat(path.c_str(), &info) == 0 && path.find(".part") == std::string::npos) {
            EXPECT_EQ(info.st_ino, inode) << path << " was rewritten";
        }
    }
}

// The first run copies everything. The second skips the verified parts, but its final check finds
// the gap and reopens that one part; the third copies the file again. The second still exits with
// 0, so the outcome has to be read from status.json.
TEST_F(RunTest, AFileLostFromAVerifiedPartIsFlaggedAndThenRepaired) {
    makeTree(2, 2, 5);
    ASSERT_EQ(runBinary().status, 0);
    fs::path lost = dst / "Top01" / "sub1" / "g00.dat";
    ASSERT_TRUE(fs::remove(lost));
    ASSERT_EQ(runBinary().status, 0);
    EXPECT_EQ(status()["state"], "concluido_com_problemas");
    EXPECT_NE(readText(jobDir / "relatorio.txt").find("Faltando (até 100):\n  Top01/sub1/g00.dat\n"),
              std::string::npos);
    EXPECT_EQ(state()["parts"]["Top01/sub1"]["status"], "com problemas");
    EXPECT_EQ(state()["parts"]["Top01/sub0"]["status"], "conferida");
    ASSERT_EQ(runBinary().status, 0);
    EXPECT_TRUE(fs::exists(lost));
    EXPECT_EQ(status()["state"], "concluido");
    EXPECT_EQ(state()["parts"]["Top01/sub1"]["status"], "conferida");
    expectCopied();
}

TEST_F(RunTest, WorkersBoundHowManyFilesAreCopiedAtOnce) {
    // Three parts, so the bound holds across parts in flight too.
    auto file = [&](int i) { return src / "A" / std::string(1, static_cast<char>('b' + i / 4)) / format("n%02d", i); };
    for (int i = 0; i < 12; ++i) writeText(file(i), "conteudo");
    if (!markCloudOnly(file(0))) GTEST_SKIP() << "no user attributes here";
    struct Case {
        int64_t workers;
        int most;
    };
    // Zero and negative values act as one worker, and a huge one is limited by the 12 files there
    // are to copy.
    for (Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{4, 4}, Case{1000000000, 12}}) {
        fs::remove_all(dst);
        fs::remove_all(jobDir);
        // The round before cleared these marks; without them the files would not go through the
        // hydrator, where the count is taken.
        for (int i = 0; i < 12; ++i) markCloudOnly(file(i));
        auto a = args();
        a.workers = c.workers;
        auto job = makeJob(a);
        std::atomic<int> inside = 0, most = 0;
        job->hydrator = [&](const std::string& file) {
            int now = ++inside;
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop
            // repeats only while this thread's count is still the higher one.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps each file inside long enough for others to overlap with it.
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            ::removexattr(file.c_str(), placeholderAttribute);
            --inside;
            return std::optional<std::string>();
        };
        job->run();
        if (c.most == 1) {
            EXPECT_EQ(most, 1) << c.workers;
        } else {
            EXPECT_GT(most, 1) << c.workers;
            EXPECT_LE(most, c.most) << c.workers;
        }
        EXPECT_EQ(job->sync([&] { return job->st["files_done"]; }), 12) << c.workers;
    }
}

TEST_F(RunTest, LaterPartsCopyWhileAnEarlierOneFinishesYetPartsAreStoredInOrder) {
    // The first part's files arrive slowly from the cloud; the next parts' are quick.
    const std::vector<std::string> names = {"A/a", "A/b", "B/c", "B/d"};
    for (const auto& name : names) {
        for (int i = 0; i < 4; ++i) writeText(src / name / format("f%d", i), name + std::to_string(i));
    }
    // makeTree() did not write these files, so expectCopied() needs the count by hand: 4 folders
    // of 4.
    files = 16;
    if (!markCloudOnly(src / "A/a/f0")) GTEST_SKIP() << "no user attributes here";
    for (const auto& name : names) {
        for (int i = 0; i < 4; ++i) markCloudOnly(src / name / format("f%d", i));
    }
    auto a = args();
    a.workers = 4;
    auto job = makeJob(a);
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    // Both start at the extremes, so the comparison after the run fails if no quick file ever
    // arrives.
    Clock::time_point slowEnded{}, quickStarted = Clock::time_point::max();
    job->hydrator = [&](const std::string& path) {
        bool slow = path.find("/A/a/") != std::string::npos;
        if (!slow) {
            std::lock_guard guard(mutex);
            quickStarted = std::min(quickStarted, Clock::now());
        }
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ::removexattr(path.c_str(), placeholderAttribute);
        if (slow) {
            std::lock_guard guard(mutex);
            slowEnded = std::max(slowEnded, Clock::now());
        }
        return std::optional<std::string>();
    };
    job->run();
    EXPECT_LT(quickStarted, slowEnded) << "the later parts waited for the first one";

    // Each part verified only once its own copies were all done, and stored in list order.
    json parts = state()["parts"];
    for (const auto& name : names) EXPECT_EQ(parts[name]["status"], "conferida") << name;
    std::string log = logOfLastRun();
    size_t previous = 0;
    // The two loose-file parts hold no files and are stored all the same; with the root's they
    // bring the total to 7.
    for (const auto& name : {"A/(arquivos soltos)", "A/a", "A/b", "B/(arquivos soltos)", "B/c", "B/d"}) {
        size_t at = log.find(std::string("parte ") + name + ": conferida");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, previous) << name << " stored out of order";
        previous = at;
    }
    EXPECT_EQ(status()["parts_done"], 7);
    expectCopied();
}

// A plain file sits where the folder B/x should be, so each of its 250 copies fails. The stored
// lists stop at 200 entries, while arquivos, the failure counter and the log give the full number.
TEST_F(RunTest, APartWhereEveryFileFailsKeepsTheFirst200AndCountsAll) {
    for (int i = 0; i < 250; ++i) writeText(src / "B" / "x" / format("f%03d", i), "x");
    writeText(src / "B" / "ok.txt", "ok");
    writeText(dst / "B" / "x", "um arquivo no lugar da pasta");
    auto job = makeJob();
    job->run();
    json result = state()["parts"]["B/x"];
    EXPECT_EQ(result["status"], "com problemas");
    EXPECT_EQ(result["falhas"].size(), 200u);
    for (const auto& failure : result["falhas"]) {
        EXPECT_EQ(failure[0].get<std::string>().rfind("B/x/f", 0), 0u);
        EXPECT_FALSE(failure[1].get<std::string>().empty());
    }
    EXPECT_EQ(result["faltando"].size(), 200u);
    EXPECT_EQ(result["arquivos"], 250);
    EXPECT_EQ(state()["parts"]["B/(arquivos soltos)"]["status"], "conferida");
    EXPECT_EQ(state()["parts"]["(arquivos soltos na raiz)"]["arquivos"], 0);
    json finalStatus = job->sync([&] { return job->st; });
    EXPECT_EQ(finalStatus["failures"], 250);
    EXPECT_EQ(finalStatus["files_done"], 1);
    EXPECT_EQ(finalStatus["state"], "concluido_com_problemas");
    EXPECT_EQ(logCount("  FALHA B/x/f"), 250);
    EXPECT_EQ(logCount("| faltando 250, tamanho diferente 0, nao baixados 0"), 1);
    auto titles = noteTitles();
    ASSERT_GE(titles.size(), 1u);
    EXPECT_EQ(notes[0].title, "Parte com problemas");
    // 500 is 250 failed plus 250 missing: the same files count in both.
    EXPECT_EQ(notes[0].body, "B/x: 500 arquivos para refazer. Rode de novo no fim.");
}

// The file and byte counters must come from what earlier runs stored, as nothing is copied here. A
// key the job does not use, outro, has to survive when state.json is written again.
TEST_F(RunTest, EveryPartVerifiedBeforeOnlyRunsTheFinalCheck) {
    writeText(src / "A" / "a.txt", "a");
    writeText(dst / "A" / "a.txt", "a");
    // The js delimiter is needed because the text contains )" and that would end a plain raw
    // string.
    writeText(jobDir / "state.json", R"js({"parts": {"(arquivos soltos na raiz)": {"status": "conferida"},
        "A/(arquivos soltos)": {"status": "conferida", "bytes": 1}}, "outro": 1})js");
    writeText(jobDir / "done.tsv", "A/a.txt\t1\n");
    auto job = makeJob();
    job->run();
    json finalStatus = job->sync([&] { return job->st; });
    EXPECT_EQ(finalStatus["parts_done"], 2);
    EXPECT_EQ(finalStatus["parts_total"], 2);
    EXPECT_EQ(finalStatus["files_done"], 1);
    EXPECT_EQ(finalStatus["bytes_done"], 1);
    EXPECT_EQ(finalStatus["state"], "concluido");
    EXPECT_EQ(logCount("parte "), 0);
    EXPECT_EQ(state()["outro"], 1);
}

}  // namespace
