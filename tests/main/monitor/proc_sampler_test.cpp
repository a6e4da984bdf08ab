// The process sampler over a fixture /proc and fixture desktop entries: display names, the
// processor, memory, disk and graphics figures of two passes on a fake clock, the rows' order,
// and the pass on the worker thread against the live /proc.

#include "main/monitor/proc_sampler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/host/processes.h"
#include "platform/task/task.h"
#include "tests/main/monitor/fixture_tree.h"
#include "tests/support/main_loop.h"

namespace {

using monitortest::Tree;
using namespace std::chrono_literals;

class SamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        proc.write("uptime", "1000.00 3000.00\n");
    }
    void TearDown() override { platform::setClock(nullptr); }

    static uint64_t ticks(double seconds) { return uint64_t(seconds * platform::clockTicksPerSecond() + 0.5); }

    // One process as the fixture /proc shows it: `exe` "" leaves the link out (another user's
    // process, a kernel thread); `unit` is the last component of its cgroup; `io` its read bytes.
    void add(int pid, const std::string& comm, const std::string& exe, const std::string& unit, double cpuSeconds = 0,
             double startSeconds = 0, long residentPages = 0, std::optional<uint64_t> io = std::nullopt,
             bool kernelThread = false) {
        std::string folder = std::to_string(pid) + "/";
        proc.write(folder + "stat", monitortest::statLine(pid, comm, ticks(cpuSeconds), ticks(startSeconds),
                                                          residentPages, kernelThread));
        proc.write(folder + "statm", "5000 " + std::to_string(residentPages) + " 100 10 0 200 0\n");
        proc.write(folder + "cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit + "\n");
        if (!exe.empty()) proc.link(folder + "exe", exe);
        if (io) {
            proc.write(folder + "io", "rchar: 1\nwchar: 1\nsyscr: 1\nsyscw: 1\nread_bytes: " + std::to_string(*io) +
                                          "\nwrite_bytes: 0\ncancelled_write_bytes: 0\n");
        } else {
            proc.remove(folder + "io");
        }
        proc.folder(folder + "fd");
    }
    // Descriptor `fd` of `pid` open on `target`, with a drm client id in its fdinfo when given.
    void descriptor(int pid, int fd, const std::string& target, std::optional<int> clientId) {
        std::string folder = std::to_string(pid) + "/";
        proc.link(folder + "fd/" + std::to_string(fd), target);
        std::string info = "pos:\t0\nflags:\t02100002\nmnt_id:\t25\n";
        if (clientId) info += "drm-driver:\tamdgpu\ndrm-client-id:\t" + std::to_string(*clientId) + "\n";
        proc.write(folder + "fdinfo/" + std::to_string(fd), info);
    }
    std::shared_ptr<ProcSampler> sampler() {
        return std::make_shared<ProcSampler>(proc.path(),
                                             std::vector<std::filesystem::path>{first.path(), second.path()});
    }
    static std::map<std::string, AppUse> byName(const std::vector<AppUse>& rows) {
        std::map<std::string, AppUse> named;
        for (const auto& row : rows) named[row.name] = row;
        return named;
    }

    platform::FakeClock clock{std::chrono::system_clock::now()};
    Tree proc{"hlv-proc"};
    Tree first{"hlv-data1"};   // the first data folder ($XDG_DATA_HOME)
    Tree second{"hlv-data2"};  // a later one ($XDG_DATA_DIRS)
};

TEST(AppName, CommandsAndBundles) {
    struct Case {
        const char* comm;
        const char* name;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/Applications/Foo Bar.app/Contents/MacOS/Foo Bar", "Foo Bar", "/Applications/Foo Bar.app"},
        {"/Applications/Foo.app/Contents/Frameworks/Foo Renderer (GPU).app/Contents/MacOS/Foo Renderer (GPU)", "Foo",
         "/Applications/Foo.app"},
        {"/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder", "Finder",
         "/System/Library/CoreServices/Finder.app"},
        {"/Applications/Foo.app/Contents/MacOS/com.apple.WebKit.WebContent", "Foo", "/Applications/Foo.app"},
        {"/usr/libexec/com.apple.WebKit.WebContent", "Páginas web (Safari/apps)", std::nullopt},
        {"/Applications/VTDecoderXPCService.app/Contents/MacOS/VTDecoderXPCService", "Vídeo do sistema (decodificador)",
         std::nullopt},
        {"/System/Library/Frameworks/Web.app/Contents/MacOS/trustd", "Segurança do sistema",
         "/System/Library/Frameworks/Web.app"},
        {"kernel_task", "Sistema (kernel)", std::nullopt},
        {"/usr/local/bin/node", "Node.js", std::nullopt},
        {"/usr/sbin/somed", "somed", std::nullopt},
        {"/usr/bin/mdworker_shared", "Indexação de arquivos", std::nullopt},
        {"mdworker_other", "Indexação de arquivos", std::nullopt},
        // Linux's programs under the names of the programs they stand for.
        {"/usr/bin/python3.11", "Python (scripts)", std::nullopt},
        {"/usr/lib/xorg/Xorg", "Tela e janelas (servidor gráfico)", std::nullopt},
        {"/usr/bin/gnome-shell", "Tela e janelas (servidor gráfico)", std::nullopt},
        {"/usr/lib/systemd/systemd", "Sistema (serviços)", std::nullopt},
        {"/usr/bin/wireplumber", "Áudio do sistema", std::nullopt},
        {"/usr/libexec/tracker-miner-fs-3", "Indexação de arquivos", std::nullopt},
        {"/usr/bin/systemd-inhibit", "Café (não dormir)", std::nullopt},
        {"/opt/dropbox/dropbox", "Dropbox", std::nullopt},
        {"/usr/bin/node.js", "node.js", std::nullopt},  // only digits after the final dot are dropped
    };
    for (const auto& test : cases) {
        auto [name, path] = ProcSampler::appName(test.comm);
        EXPECT_EQ(name, test.name) << test.comm;
        EXPECT_EQ(path, test.path) << test.comm;
    }
    EXPECT_EQ(ProcSampler::friendly().size(), 35u);
}

TEST_F(SamplerTest, ApplicationsAreNamedByTheirDesktopEntryOrTheirProgram) {
    const std::string terminal = "app-gnome-org.gnome.Terminal-4021.scope";
    first.write("applications/org.gnome.Terminal.desktop",
                "[Desktop Entry]\nName[pt_BR]=Terminal em português\nName=Terminal\nExec=gnome-terminal\n");
    second.write("applications/org.gnome.Terminal.desktop", "[Desktop Entry]\nName=Not this one\n");
    second.write("applications/firefox-esr.desktop",
                 "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nName=Firefox ESR\n");
    second.write("applications/org.kde.dolphin.desktop", "[Desktop Entry]\nName=Dolphin\n");
    add(100, "gnome-terminal-", "/usr/libexec/gnome-terminal-server", terminal, 0, 0, 1000);
    add(101, "bash", "/usr/bin/bash", terminal, 0, 0, 500);
    add(102, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "app-gnome-firefox\\x2desr-2222.scope", 0, 0, 100);
    add(103, "dolphin", "/usr/bin/dolphin", "app-org.kde.dolphin@a1b2c3.service", 0, 0, 100);
    add(104, "missingd", "/usr/bin/missingd", "app-gnome-org.example.Missing-3333.scope", 0, 0, 100);
    add(105, "systemd-inhibit", "/usr/bin/systemd-inhibit", terminal, 0, 0, 100);
    add(106, "kworker/0:1", "", "", 0, 0, 0, std::nullopt, true);
    add(107, "ksoftirqd/0", "", "", 0, 0, 0, std::nullopt, true);
    add(108, "python3.11", "/usr/bin/python3.11", "session-2.scope", 0, 0, 100);
    add(109, "my) prog (x", "", "session-2.scope", 30, 700, 100);
    add(110, std::string("bad\xff") + "name", "", "session-2.scope", 0, 0, 100);
    add(111, "gedit", "/usr/bin/gedit (deleted)", "session-2.scope", 0, 0, 100);

    auto rows = byName(sampler()->pass());
    const std::string entries1 = (first / "applications/").string(), entries2 = (second / "applications/").string();
    struct Expected {
        const char* name;
        std::optional<std::string> path;
        double pages;
    };
    const Expected expected[] = {
        {"Terminal", entries1 + "org.gnome.Terminal.desktop", 1500},  // the server and its shell, first folder wins
        {"Firefox ESR", entries2 + "firefox-esr.desktop", 100},
        {"Dolphin", entries2 + "org.kde.dolphin.desktop", 100},
        {"missingd", std::nullopt, 100},
        {"Café (não dormir)", std::nullopt, 100},  // a program of the table keeps its own name in an app
        {"Sistema (kernel)", std::nullopt, 0},
        {"Python (scripts)", std::nullopt, 100},
        {"my) prog (x", std::nullopt, 100},
        {"bad\xEF\xBF\xBDname", std::nullopt, 100},
        {"gedit", std::nullopt, 100},
    };
    EXPECT_EQ(rows.size(), std::size(expected));
    double page = double(::sysconf(_SC_PAGESIZE));
    for (const auto& row : expected) {
        SCOPED_TRACE(row.name);
        auto found = rows.find(row.name);
        ASSERT_NE(found, rows.end());
        EXPECT_EQ(found->second.path, row.path);
        EXPECT_DOUBLE_EQ(found->second.mem, row.pages * page);
    }
    // The name holding ") " did not shift the numbers after it: 30 s over 300 s of life.
    EXPECT_NEAR(rows["my) prog (x"].cpu, 10, 0.01);
}

TEST_F(SamplerTest, ProcessorAndDiskFromTwoPasses) {
    add(200, "steady", "/usr/bin/steady", "session-2.scope", 50, 500, 10, 1000);  // 50 s over 500 s of life
    add(201, "shrinks", "/usr/bin/shrinks", "session-2.scope", 0, 900, 10, 5000);
    add(202, "reused", "/usr/bin/reused", "session-2.scope", 10, 800, 10, 100);  // 10 s over 200 s
    add(203, "private", "/usr/bin/private", "session-2.scope", 0, 900, 10, std::nullopt);
    auto sampler = this->sampler();
    auto rows = byName(sampler->pass());
    EXPECT_NEAR(rows["reused"].cpu, 5, 0.01);
    EXPECT_NEAR(rows["steady"].cpu, 10, 0.01);  // first sight: the average over its life, as ps prints it
    EXPECT_EQ(rows["steady"].disk, 0);          // first sight: no rate yet

    clock.advance(0.2s);
    proc.write("uptime", "1000.20 3000.00\n");
    add(200, "steady", "/usr/bin/steady", "session-2.scope", 50.1, 500, 10, 1500);
    add(201, "shrinks", "/usr/bin/shrinks", "session-2.scope", 0, 900, 10, 4000);
    add(202, "reused", "/usr/bin/reused", "session-2.scope", 20, 900.2, 10, 900);  // another process, same pid
    add(203, "private", "/usr/bin/private", "session-2.scope", 0, 900, 10, std::nullopt);
    rows = byName(sampler->pass());
    EXPECT_NEAR(rows["steady"].cpu, 50, 0.01);    // 0.1 s of processor in 0.2 s, as top shows it
    EXPECT_DOUBLE_EQ(rows["steady"].disk, 1000);  // 500 bytes over at least 0.5 s
    EXPECT_EQ(rows["shrinks"].disk, 0);           // a counter that went down
    EXPECT_EQ(rows["reused"].disk, 0);
    EXPECT_NEAR(rows["reused"].cpu, 20, 0.01);  // 20 s over its 100 s of life: a new process
    EXPECT_EQ(rows["private"].disk, 0);         // counters that cannot be read
}

TEST_F(SamplerTest, GraphicsClientsAreCountedOncePerClient) {
    add(300, "two", "/usr/bin/two", "session-2.scope");
    descriptor(300, 3, "/dev/dri/renderD128", 7);
    descriptor(300, 4, "/dev/dri/card0", 8);
    descriptor(300, 5, "/dev/null", std::nullopt);
    add(301, "dup", "/usr/bin/dup", "session-2.scope");
    descriptor(301, 3, "/dev/dri/renderD128", 9);
    descriptor(301, 7, "/dev/dri/renderD128", 9);  // the same client through a second descriptor
    add(302, "old", "/usr/bin/old", "session-2.scope");
    descriptor(302, 3, "/dev/dri/card0", std::nullopt);  // a driver that gives no client id
    descriptor(302, 4, "/dev/dri/card0", std::nullopt);
    add(303, "none", "/usr/bin/none", "session-2.scope", 1, 900);
    auto sampler = this->sampler();
    sampler->apps = sampler->pass();
    auto rows = byName(sampler->apps);
    EXPECT_EQ(rows["two"].gpuClients, 2);
    EXPECT_EQ(rows["dup"].gpuClients, 1);
    EXPECT_EQ(rows["old"].gpuClients, 2);
    EXPECT_EQ(rows["none"].gpuClients, 0);
    std::vector<std::string> names;
    for (const auto& row : sampler->topGPU()) names.push_back(row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"two", "old", "dup"}));  // most first, equal ones in list order
}

TEST(ProcSamplerTop, LargestFirstStableAndBounded) {
    auto sampler = std::make_shared<ProcSampler>("/nonexistent-proc");
    sampler->apps = {{"a", std::nullopt, 5, 0, 0, 0},
                     {"b", std::nullopt, 9, 0, 0, 0},
                     {"c", std::nullopt, 5, 0, 0, 0},
                     {"d", std::nullopt, 0, 0, 0, 0},
                     {"e", std::nullopt, 1, 0, 0, 0}};
    auto names = [](const std::vector<AppUse>& rows) {
        std::vector<std::string> list;
        for (const auto& row : rows) list.push_back(row.name);
        return list;
    };
    EXPECT_EQ(names(sampler->top(&AppUse::cpu)), (std::vector<std::string>{"b", "a", "c", "e"}));
    EXPECT_EQ(names(sampler->top(&AppUse::cpu, 2)), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(sampler->top(&AppUse::cpu, 0).empty());
    EXPECT_TRUE(sampler->top(&AppUse::mem).empty());  // nothing above 0
    EXPECT_TRUE(sampler->topGPU().empty());
}

TEST_F(SamplerTest, ARequestWhileAPassRunsIsDroppedAndNeverCallsBack) {
    add(400, "one", "/usr/bin/one", "session-2.scope", 1, 900, 10);
    auto sampler = this->sampler();
    int first = 0, second = 0;
    sampler->refresh([&] { ++first; });
    sampler->refresh([&] { ++second; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return first == 1; }));
    testsupport::waitUntil([] { return false; }, 200);  // time for a second pass that must not come
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(sampler->lastUpdate, clock.now());
    EXPECT_EQ(sampler->apps.size(), 1u);
    // Once published, the next request runs.
    sampler->refresh([&] { ++second; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return second == 1; }));
}

// The descriptors of this test process that are open on a file below `folder`.
int descriptorsBelow(const std::filesystem::path& folder) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(folder.string() + "/")) ++count;
    }
    return count;
}

TEST_F(SamplerTest, WhatThePassesKeepOpenIsClosedOnceNoRequestCame) {
    add(500, "one", "/usr/bin/one", "session-2.scope", 1, 900, 10, 100);
    add(501, "two", "/usr/bin/two", "session-2.scope", 1, 900, 10, 100);
    auto sampler = this->sampler();
    sampler->keepSeconds = 0.3;
    for (int request = 0; request < 2; ++request) {
        bool done = false;
        sampler->refresh([&] { done = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
        EXPECT_GT(descriptorsBelow(proc.path()), 0);
        EXPECT_TRUE(testsupport::waitUntil([&] { return descriptorsBelow(proc.path()) == 0; }, 10000));
        // The next pass opens them again and reads the same.
        EXPECT_EQ(byName(sampler->apps)["two"].mem, 10 * double(::sysconf(_SC_PAGESIZE)));
    }
}

TEST(ProcSamplerLive, APassListsThisProcessWithItsMemory) {
    // No desktop entries: this test's own program names its row, wherever it was started from.
    auto sampler = std::make_shared<ProcSampler>("/proc", std::vector<std::filesystem::path>{});
    bool done = false;
    sampler->refresh([&] { done = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done; }));
    std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    auto row =
        std::find_if(sampler->apps.begin(), sampler->apps.end(), [&](const AppUse& use) { return use.name == self; });
    ASSERT_NE(row, sampler->apps.end()) << self;
    EXPECT_GT(row->mem, 0);
    EXPECT_GE(row->cpu, 0);
    EXPECT_GT(sampler->apps.size(), 1u);
}

}  // namespace
