/*
 * Checks the process listing against a fixture /proc built on disk and against the machine's real
 * one. In the fixture tests a `ProcessReader` reads the tree, the test rewrites the files of some
 * process, and the same reader must then show what the files say now, whatever it kept from
 * before. Where whole records are compared, through `figures`, a fresh `listProcesses` serves as
 * the reference. The live tests use this process, a forked child and the kernel's own threads, and
 * some of them skip where the machine cannot show the behaviour.
 */
#include "platform/host/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <tuple>
#include <vector>

#include "tests/main/monitor/fixture_tree.h"

namespace {

using platform::ProcessReader;
using platform::ProcessRecord;

// The result points into `records`, so it is good only until that vector is assigned again or
// destroyed. Null means the reading has no such pid.
const ProcessRecord* recordOf(const std::vector<ProcessRecord>& records, int32_t pid) {
    auto found = std::find_if(records.begin(), records.end(), [pid](const auto& r) { return r.pid == pid; });
    return found == records.end() ? nullptr : &*found;
}

// What a reading says of a process, for comparing two readings.
auto figures(const ProcessRecord& r) {
    // `std::tie` holds references, not copies: both records must live until the comparison is
    // over.
    return std::tie(r.pid, r.comm, r.exe, r.kernelThread, r.cpuTicks, r.startTime, r.residentBytes, r.ioBytes,
                    r.gpuClients);
}

TEST(DesktopIdOfUnit, TheUnitsDesktopsLaunchApplicationsIn) {
    struct Case {
        const char* unit;
        std::optional<std::string> id;
    };
    // A scope loses its last "-" part, a service what follows "@", and a launcher part in front is
    // dropped when there is one. Only after that split does `\x2d` become "-", or an escaped dash
    // would cut the id. So `app-gnome-firefox\x2desr-2222.scope` loses `app-gnome-` and `-2222`,
    // and `firefox\x2desr` reads as `firefox-esr`.
    const Case cases[] = {
        {"app-gnome-org.gnome.Terminal-4021.scope", "org.gnome.Terminal"},
        {"app-org.kde.konsole-5a1b.scope", "org.kde.konsole"},
        {"app-gnome-firefox\\x2desr-2222.scope", "firefox-esr"},
        {"app-flatpak-org.mozilla.firefox-99.scope", "org.mozilla.firefox"},
        {"app-org.kde.dolphin@a1b2c3.service", "org.kde.dolphin"},
        {"app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify@autostart.service", "org.gnome.Evolution-alarm-notify"},
        {"app-gnome-xdg\\x2duser\\x2ddirs.service", "xdg-user-dirs"},
        {"app-noid.scope", std::nullopt},  // no "-" R part
        {"app--1.scope", std::nullopt},
        {"session-2.scope", std::nullopt},
        {"app.slice", std::nullopt},
        {"user@1000.service", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(platform::desktopIdOfUnit(test.unit), test.id) << test.unit;
}

TEST(ListProcesses, ThisProcessWithItsProgramAndMemory) {
    auto records = platform::listProcesses();
    auto self = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.pid == ::getpid(); });
    ASSERT_NE(self, records.end());
    EXPECT_EQ(self->exe, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(self->kernelThread);
    EXPECT_GT(self->residentBytes, 0);
    EXPECT_GT(self->startTime, 0u);
    // A process may read its own io counters, so here they cannot be missing.
    EXPECT_TRUE(self->ioBytes.has_value());
    EXPECT_TRUE(
        std::is_sorted(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    EXPECT_TRUE(platform::uptimeSeconds().value_or(0) > 0);
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(platform::listProcesses("/nonexistent-proc").empty());
}

// One `ProcessReader` reading a fixture /proc again and again: what it keeps between readings
// must never show a process other than the one there now.
class ProcessReaderTest : public ::testing::Test {
public:  // the cases' changes call them
    // One process: its stat line, its program, its io counters (none: they cannot be read) and
    // `descriptors` descriptors on /dev/null.
    void add(int pid, const std::string& comm, const std::string& exe, uint64_t start, std::optional<uint64_t> io,
             int descriptors = 1) {
        // Calling this again for the same pid rewrites its files, which is how a test shows a
        // process that changed, or another one that took its pid.
        std::string folder = std::to_string(pid) + "/";
        proc.write(folder + "stat", monitortest::statLine(pid, comm, 10, start, 100));
        proc.link(folder + "exe", exe);
        if (io) {
            proc.write(folder + "io", "rchar: 1\nread_bytes: " + std::to_string(*io) + "\nwrite_bytes: 0\n");
        } else {
            // A process added over an earlier one must not keep that one's counters, so the file
            // goes rather than being left alone.
            proc.remove(folder + "io");
        }
        proc.folder(folder + "fd");
        // Links are written for 0 up to `descriptors` - 1. A higher one left by an earlier call
        // stays, so a test that wants a clean process removes its folder first.
        for (int fd = 0; fd < descriptors; ++fd) proc.link(folder + "fd/" + std::to_string(fd), "/dev/null");
    }
    // Descriptor `fd` of `pid` on a graphics device, as client `clientId`.
    void graphics(int pid, int fd, int clientId) {
        // A client shows in two places that must agree on the number: the link in `fd` names the
        // device and the file in `fdinfo` gives the client's id. Two descriptors with the same id
        // are one client.
        std::string folder = std::to_string(pid) + "/";
        proc.link(folder + "fd/" + std::to_string(fd), "/dev/dri/renderD128");
        proc.write(folder + "fdinfo/" + std::to_string(fd),
                   "pos:\t0\ndrm-driver:\tamdgpu\ndrm-client-id:\t" + std::to_string(clientId) + "\n");
    }

    monitortest::Tree proc{"hlv-proc"};
};

TEST_F(ProcessReaderTest, ASecondReadingShowsTheProcessAsItIsNow) {
    struct Case {
        const char* what;
        // Applied to the fixture between the two readings. It takes the fixture as an argument
        // because the table is built once and used for both bounds.
        std::function<void(ProcessReaderTest&)> change;
        const char* exe;  // nullptr: no record
        std::optional<uint64_t> io;
        int64_t gpuClients;
    };
    // Each case starts from pid 500 with start time 100 and 1000 bytes read. The counters go to
    // 250000 and to 7 so that the io text becomes longer and shorter than the one first read: a
    // kept file must be read to its new end, with no digits of the old text left over.
    const Case cases[] = {
        {"nothing changed", [](auto&) {}, "/usr/bin/worker", 1000, 0},
        {"counters grew longer", [](auto& t) { t.add(500, "worker", "/usr/bin/worker", 100, 250000); },
         "/usr/bin/worker", 250000, 0},
        {"counters grew shorter", [](auto& t) { t.add(500, "worker", "/usr/bin/worker", 100, 7); }, "/usr/bin/worker",
         7, 0},
        // Same name, another start time: nothing the reader learnt of the first one holds.
        {"pid taken by another process", [](auto& t) { t.add(500, "worker", "/usr/bin/other", 200, std::nullopt); },
         "/usr/bin/other", std::nullopt, 0},
        {"exec of another program", [](auto& t) { t.add(500, "other", "/usr/bin/other", 100, 1000); }, "/usr/bin/other",
         1000, 0},
        {"a graphics client opened", [](auto& t) { t.graphics(500, 1, 7); }, "/usr/bin/worker", 1000, 1},
        {"ended", [](auto& t) { t.proc.remove("500"); }, nullptr, std::nullopt, 0},
    };
    // Unbounded, and with no descriptor kept (each file opened for each reading): the same.
    for (std::optional<size_t> bound : {std::optional<size_t>(), std::optional<size_t>(0)}) {
        for (const auto& test : cases) {
            SCOPED_TRACE(std::string(test.what) + (bound ? ", nothing kept" : ", kept"));
            // Drops what the case before left behind, such as the graphics descriptor, which `add`
            // alone would not take away.
            proc.remove("500");
            add(500, "worker", "/usr/bin/worker", 100, 1000);
            add(501, "bystander", "/usr/bin/bystander", 50, 5);
            // A new reader for each case, so that what it knows comes from the first reading below
            // and from no earlier case.
            ProcessReader reader(proc.path(), bound);
            auto first = reader.read();
            ASSERT_NE(recordOf(first, 500), nullptr);
            EXPECT_EQ(recordOf(first, 500)->exe, "/usr/bin/worker");
            // Taken after the first reading, when the unbounded reader has opened what it means to
            // keep.
            size_t heldBefore = reader.descriptorsHeld();

            test.change(*this);
            auto second = reader.read();
            ASSERT_NE(recordOf(second, 501), nullptr);
            // The process no case touches must come through unharmed, also when its neighbour
            // ends.
            EXPECT_EQ(recordOf(second, 501)->ioBytes, 5u);
            const ProcessRecord* record = recordOf(second, 500);
            if (!test.exe) {
                EXPECT_EQ(record, nullptr);
                // Its kept files were closed with it.
                if (!bound) {
                    // Asked of the unbounded reader alone: one with a bound of 0 holds nothing to
                    // begin with, and 0 is not less than 0.
                    EXPECT_LT(reader.descriptorsHeld(), heldBefore);
                }
                continue;
            }
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->exe, test.exe);
            EXPECT_EQ(record->ioBytes, test.io);
            EXPECT_EQ(record->gpuClients, test.gpuClients);
            // The fields above are checked one by one for a clear message; this compares the whole
            // record with a reading that had nothing kept. The temporary list lives to the end of
            // the comparison, so the references in `figures` stay valid.
            EXPECT_EQ(figures(*record), figures(*recordOf(platform::listProcesses(proc.path()), 500)));
            if (bound) {
                EXPECT_EQ(reader.descriptorsHeld(), 0u);
            }
        }
    }
}

TEST_F(ProcessReaderTest, GraphicsClientsAreLookedForWheneverTheyCanHaveChanged) {
    add(600, "plain", "/usr/bin/plain", 100, 0);
    // No plain descriptors, so the two graphics ones are all it has.
    add(601, "drawer", "/usr/bin/drawer", 100, 0, 0);
    graphics(601, 3, 7);
    graphics(601, 4, 8);
    ProcessReader reader(proc.path());
    auto records = reader.read();
    EXPECT_EQ(recordOf(records, 600)->gpuClients, 0);
    EXPECT_EQ(recordOf(records, 601)->gpuClients, 2);

    // As many descriptors as before: one that had a graphics client open is looked at again...
    graphics(601, 4, 7);
    // ...and one that had none shows its new client within the readings that refresh everything.
    graphics(600, 0, 9);
    // Descriptors 3 and 4 of pid 601 now both name client 7, so its count falls from 2 to 1
    // although it still has two descriptors open.
    records = reader.read();
    EXPECT_EQ(recordOf(records, 601)->gpuClients, 1);
    // The reading above was the first since the change and these are `refreshEvery` - 1 more. That
    // makes `refreshEvery` in a row, so one of them refreshes everything, wherever in its round
    // the reader was.
    for (unsigned reading = 1; reading < ProcessReader::refreshEvery; ++reading) records = reader.read();
    EXPECT_EQ(recordOf(records, 600)->gpuClients, 1);
}

TEST_F(ProcessReaderTest, KernelThreadsAreTimedByTheirSchedstatWhereTheKernelKeepsIt) {
    // With 100 ticks a second a tick is 10,000,000 ns.
    double nanosecondsPerTick = 1e9 / platform::clockTicksPerSecond();
    // The first figure is the time spent running, in nanoseconds: 7 ticks at 100 a second give
    // "70000000 5 3". The other two are filler.
    auto schedstat = [&](uint64_t ticks) { return std::to_string(uint64_t(ticks * nanosecondsPerTick)) + " 5 3\n"; };
    struct Case {
        const char* what;
        std::optional<std::string> first, second;  // the schedstat lines; none: no such file
        uint64_t firstTicks, secondTicks;
    };
    // The stat line says 5 and then 6 ticks in every case, so 7 and 9 can only have come from
    // schedstat, and 5 and 6 only from the stat line.
    const Case cases[] = {
        {"schedstat", schedstat(7), schedstat(9), 7, 9},
        {"figures not kept", "0 0 0\n", "0 0 0\n", 5, 6},  // the stat line's, as the kernel writes none
        {"no schedstat", std::nullopt, std::nullopt, 5, 6},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Without this the last case would still find the schedstat file of the one before it.
        proc.remove("2");
        proc.write("2/stat", monitortest::statLine(2, "kthreadd", 5, 0, 0, true));
        if (test.first) proc.write("2/schedstat", *test.first);
        ProcessReader reader(proc.path());
        auto records = reader.read();
        // Pid 2 is the only process in this tree, so `records[0]` is it.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].kernelThread);
        EXPECT_EQ(records[0].cpuTicks, test.firstTicks);

        proc.write("2/stat", monitortest::statLine(2, "kthreadd", 6, 0, 0, true));
        if (test.second) proc.write("2/schedstat", *test.second);
        records = reader.read();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].cpuTicks, test.secondTicks);
        // A start time of 0 is a real value for a thread as old as the system, not a sign of a
        // failed reading.
        EXPECT_EQ(records[0].startTime, 0u);
        EXPECT_EQ(records[0].residentBytes, 0);
    }
}

// Between the readings that refresh everything, a process of one thread whose schedstat says it
// has not run is taken as it was, but for its memory: the kernel can take pages back from a
// process that sleeps.
TEST_F(ProcessReaderTest, AProcessThatHasNotRunShowsItsMemoryAndNothingElseChanges) {
    double nanosecondsPerTick = 1e9 / platform::clockTicksPerSecond();
    struct State {
        // `ticks` goes to the stat line and `runtime` to schedstat. They are set apart so that a
        // case can let them disagree, as with several threads, where the stat line moves on and
        // schedstat does not.
        uint64_t ticks = 10;
        long pages = 100;
        int threads = 1;
        uint64_t start = 100;
        std::string runtime;  // the schedstat line
        std::optional<uint64_t> io = 1000;
        bool graphics = false;
        std::string exe = "/usr/bin/idle";
    };
    // Rewrites the files in place, as the kernel shows a process's files anew to a descriptor
    // kept on them.
    auto show = [&](const State& state) {
        // `add` writes a stat line of its own with 10 ticks and 100 pages, so the state's line has
        // to be written after it.
        add(800, "idle", state.exe, state.start, state.io);
        proc.write("800/stat",
                   monitortest::statLine(800, "idle", state.ticks, state.start, state.pages, false, state.threads));
        proc.write("800/schedstat", state.runtime);
        // The second figure is the resident pages, the same number as in the stat line, so the
        // expected memory does not depend on which file the reader takes it from.
        proc.write("800/statm", "5000 " + std::to_string(state.pages) + " 10 1 0 200 0\n");
        if (state.graphics) graphics(800, 1, 7);
    };
    auto ran = [&](uint64_t ticks) { return std::to_string(uint64_t(ticks * nanosecondsPerTick)) + " 77 12\n"; };
    State slept;
    // Matches the 10 ticks of the stat line. A case that leaves `runtime` alone says that the
    // process has not run since.
    slept.runtime = ran(10);
    struct Case {
        const char* what;
        State before, now;
    };
    // Each changed state is a copy of `slept` with only the differences written out. In the first
    // case schedstat stands still and only the pages fall, from 100 to 60; in the second it moves
    // from 10 to 11 ticks, which must make the reader look at the counters again.
    const Case cases[] = {
        {"memory taken back while it slept", slept,
         [&] {
             auto s = slept;
             s.pages = 60;
             return s;
         }()},
        {"it ran, read and wrote", slept,
         [&] {
             auto s = slept;
             s.runtime = ran(11), s.ticks = 11, s.io = 1500;
             return s;
         }()},
        {"it ran and opened a graphics client", slept,
         [&] {
             auto s = slept;
             s.runtime = ran(11), s.graphics = true;
             return s;
         }()},
        // Its first thread's time says nothing of the others'.
        {"several threads, the first one asleep",
         [&] {
             auto s = slept;
             s.threads = 3;
             return s;
         }(),
         [&] {
             auto s = slept;
             s.threads = 3, s.ticks = 40, s.pages = 120, s.io = 9000;
             return s;
         }()},
        {"pid taken by another process", slept,
         [&] {
             auto s = slept;
             s.start = 300, s.runtime = ran(1), s.ticks = 1, s.io = std::nullopt, s.exe = "/usr/bin/new";
             return s;
         }()},
        {"schedstat without figures",
         [&] {
             auto s = slept;
             s.runtime = "0 0 0\n";
             return s;
         }(),
         [&] {
             auto s = slept;
             s.runtime = "0 0 0\n", s.ticks = 30, s.io = 4000;
             return s;
         }()},
    };
    // With pages of 4096 bytes, 60 pages are 245760 bytes. Sizes like these are exact in a double,
    // so comparing for equality is sound.
    double page = double(::sysconf(_SC_PAGESIZE));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Clears the files of the case before, among them a graphics descriptor that `show` adds
        // but never takes away.
        proc.remove("800");
        show(test.before);
        ProcessReader reader(proc.path());
        reader.read();
        reader.read();  // from here on, what schedstat said before this reading is known

        show(test.now);
        auto records = reader.read();
        const ProcessRecord* record = recordOf(records, 800);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->cpuTicks, test.now.ticks);
        // Must follow the new pages even where the rest of the record is taken as it was.
        EXPECT_EQ(record->residentBytes, double(test.now.pages) * page);
        EXPECT_EQ(record->ioBytes, test.now.io);
        EXPECT_EQ(record->gpuClients, test.now.graphics ? 1 : 0);
        EXPECT_EQ(record->exe, test.now.exe);
        EXPECT_EQ(record->startTime, test.now.start);
    }
}

TEST_F(ProcessReaderTest, KeepsNoMoreThanItsBoundAndLetsGoWhenReleased) {
    // Each process gets its pid as its io counter, so a record mixed up with a neighbour's would
    // not compare equal.
    for (int pid = 700; pid < 705; ++pid) add(pid, "p" + std::to_string(pid), "/usr/bin/p", 100, uint64_t(pid));
    proc.write("2/stat", monitortest::statLine(2, "kthreadd", 5, 0, 0, true));
    auto expected = platform::listProcesses(proc.path());
    ASSERT_EQ(expected.size(), 6u);
    // A failed ASSERT leaves only this lambda, which is enough to keep the loop from running past
    // the shorter list. Records are compared by position, as both lists are in order of pid.
    auto same = [&](const std::vector<ProcessRecord>& records) {
        ASSERT_EQ(records.size(), expected.size());
        for (size_t at = 0; at < records.size(); ++at) EXPECT_EQ(figures(records[at]), figures(expected[at]));
    };

    // A bound below the six processes: some files have to be opened anew at each reading, and the
    // records must not show which.
    ProcessReader bounded(proc.path(), 3);
    for (int reading = 0; reading < 3; ++reading) {
        same(bounded.read());
        EXPECT_LE(bounded.descriptorsHeld(), 3u);
    }

    ProcessReader reader(proc.path());
    same(reader.read());
    // More than five for six processes: without a bound the reader keeps files open between
    // readings.
    EXPECT_GT(reader.descriptorsHeld(), 5u);
    reader.release();
    EXPECT_EQ(reader.descriptorsHeld(), 0u);
    // Releasing costs only the kept files. The reader goes on working and opens them again.
    same(reader.read());
}

TEST(ProcessReaderLive, FollowsThisProcessAndForgetsAChildThatEnded) {
    // The child only waits to be killed. Should it wake, `_exit` ends it without running the test
    // program's exit handlers a second time.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ProcessReader reader;
    auto first = reader.read();
    ASSERT_NE(recordOf(first, child), nullptr);
    const ProcessRecord* self = recordOf(first, ::getpid());
    ASSERT_NE(self, nullptr);
    // Copied, because `self` is pointed at the second reading further down.
    uint64_t ticks = self->cpuTicks;
    size_t held = reader.descriptorsHeld();
    EXPECT_GT(held, 0u);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Processor time the kept stat file must show.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // Spins instead of sleeping, since only running adds processor time: 100 ms are about 10 ticks
    // at 100 a second.
    while (std::chrono::steady_clock::now() < until) {
    }
    // The child has been waited for by now. Without that it would remain as a zombie and still
    // have a folder in /proc.
    auto second = reader.read();
    EXPECT_EQ(recordOf(second, child), nullptr);
    self = recordOf(second, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_GT(self->cpuTicks, ticks);
    EXPECT_EQ(self->exe, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(self->ioBytes.has_value());
}

// utime + stime of a process's stat line; 0 when it cannot be read.
uint64_t statTicks(int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself hold spaces or a ")", so fields are counted
    // from the last ")", past it and the space behind it.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // With pid and name cut off, `field[0]` is the state, the third field of the line. Indexes 11
    // and 12 are therefore the 14th and 15th, user and system time.
    return field.size() > 12 ? std::stoull(field[11]) + std::stoull(field[12]) : 0;
}

TEST(ProcessReaderLive, AKernelThreadsTimeIsTheOneItsStatLineGives) {
    ProcessReader reader;
    auto records = reader.read();
    const ProcessRecord* busiest = nullptr;
    for (const auto& record : records) {
        // The thread with the most time is taken because figures near 0 would agree whatever their
        // source.
        if (record.kernelThread && (!busiest || record.cpuTicks > busiest->cpuTicks)) busiest = &record;
    }
    if (!busiest) GTEST_SKIP() << "no kernel threads in this /proc";
    // Copied before `records` is assigned again, which leaves `busiest` pointing at nothing.
    int32_t pid = busiest->pid;
    uint64_t before = statTicks(pid);
    records = reader.read();  // the second reading, from what it kept
    // The stat line is read before and after the reading, as the thread may run meanwhile: the
    // reader's figure has to fall between the two, give or take the rounding.
    uint64_t after = statTicks(pid);
    const ProcessRecord* record = recordOf(records, pid);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->kernelThread);
    // The stat line rounds user and system time down each, so it may read up to 2 ticks less.
    EXPECT_GE(record->cpuTicks + 2, before);
    EXPECT_LE(record->cpuTicks, after + 2);
}

TEST(ProcessReaderLive, RaisesTheSoftDescriptorLimitWhenItNeedsMore) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 4096) GTEST_SKIP() << "hard descriptor limit too low to show the raise";
    rlimit low = before;
    // Only the soft limit goes down. The hard one stays, and up to it a process may raise its soft
    // limit without privilege.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    size_t processes = 0, held = 0;
    rlimit after{};
    {
        // The reader ends with this block and closes its files before the old limit comes back.
        // Results are kept in variables and judged after that, so no failed check or skip leaves
        // the limit changed.
        ProcessReader reader;
        processes = reader.read().size();
        held = reader.descriptorsHeld();
        ::getrlimit(RLIMIT_NOFILE, &after);
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    if (processes < 40) GTEST_SKIP() << "too few processes here to need more than 32 descriptors";
    // It goes straight up to the hard limit, not by steps.
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_GT(held, 32u);
}

}  // namespace
