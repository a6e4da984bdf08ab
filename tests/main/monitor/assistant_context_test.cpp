// The assistant's context, to the character, from services the test fills: statistics of an
// empty fixture tree with the figures set, sampled applications, junk items, keep-awake on a fake
// clock, and the job model over a job folder of the test's own.

#include "main/monitor/assistant_context.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <string>

#include "main/app/entry.h"
#include "main/monitor/caffeine.h"
#include "main/monitor/care_scan.h"
#include "main/monitor/proc_sampler.h"
#include "main/monitor/system_stats.h"
#include "main/transfer/model.h"
#include "platform/task/task.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The text these tests expect for the figures set in SetUp, rounded to nearest: 0.123 becomes 12%,
// 0.456 becomes 46%, 7.26e9 bytes become 7.3 and 123.4e9 become 123. A gigabyte here is 1e9 bytes.
// Changing a figure in SetUp means changing this line too.
const std::string macLine =
    "Computador: Intel Core i7-8700, Radeon RX 580, 16 GB de RAM. CPU 12%, GPU 46% (61°C), memória 7.3 de 16 GB (swap "
    "0.5 "
    "GB), disco: 123 GB livres de 500 GB.";
const std::string cafeOff = "Café (não dormir): desligado.";
// Matches copying(): 1.6e9 of 10.4e9 bytes round to "2 de 10 GB", so the job's sizes are rounded
// to nearest and not cut.
const std::string jobLine =
    "Transferência Fotos: /home/ana/Dropbox/Fotos → /media/ana/HD/Fotos. Estado: COPIANDO (copiando a parte 3). 2 "
    "de 10 GB, 120 de 400 arquivos, parte 3/9, falhas 1.";

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// "é" as e + combining acute accent: one character the user sees, two code points, three bytes.
const std::string accented = "e\xCC\x81";

// A final report with blank lines between its sections and a long list of missing files.
std::string report() {
    std::string text = "RELATÓRIO FINAL\n\nOrigem: /home/ana/Dropbox/Fotos\nDestino: /media/ana/HD/Fotos\n\n";
    for (int i = 1; i <= 12; ++i) text += "Parte " + std::to_string(i) + ": ok\n\n";
    return text + "Faltando (até 100):\n" + repeated(accented, 1980) + "\nFim.\n";
}
// Blank lines are dropped and the first twelve of the rest are kept: the title, the two folders
// and parts 1 to 9. Parts 10 to 12 are left out, and the missing files follow separately.
const std::string reportLines =
    "Relatório final:\nRELATÓRIO FINAL\nOrigem: /home/ana/Dropbox/Fotos\nDestino: /media/ana/HD/Fotos\nParte 1: "
    "ok\nParte 2: ok\nParte 3: ok\nParte 4: ok\nParte 5: ok\nParte 6: ok\nParte 7: ok\nParte 8: ok\nParte 9: ok";
// 600 characters from the heading on: its 19, the line feed and 580 accented letters.
const std::string missingLine = "Faltando (até 100):\n" + repeated(accented, 580);

class AssistantContext : public ::testing::Test {
protected:
    void SetUp() override {
        // The remaining keep-awake time is measured against this clock, so it stands still between
        // setting the end time and building the text.
        platform::setClock(&clock);
        // The card's name lookup of the statistics publishes once; let it land before the figures.
        testsupport::waitUntil([] { return false; }, 100);
        stats.cpuName = "Intel Core i7-8700";
        stats.gpuName = "Radeon RX 580";
        stats.memTotal = 16e9;
        stats.cpu = 0.123;
        stats.gpu = 0.456;
        stats.gpuTemp = 61.4;
        stats.memUsed = 7.26e9;
        stats.swapUsed = 0.5e9;
        stats.diskFree = 123.4e9;
        stats.diskTotal = 500.1e9;
    }
    void TearDown() override {
        // The clock is a member of this fixture, so the platform must let go of its address before
        // the fixture is destroyed.
        platform::setClock(nullptr);
        // activeJobFile is a global. A test that points it at its own folder would otherwise leave
        // the next one reading a deleted path.
        activeJobFile = savedJobFile;
    }

    // The job as the model holds it while the worker copies.
    void copying() {
        // The folder starts empty, so the context has a report only after writeReport() puts one
        // there.
        model.jobDir = job.path().string();
        model.look = Look::copying;
        model.st.name = "Fotos";
        model.st.src = "/home/ana/Dropbox/Fotos";
        model.st.dst = "/media/ana/HD/Fotos";
        model.st.message = "copiando a parte 3";
        model.st.bytes_done = 1.6e9;
        model.st.total_bytes = 10.4e9;
        model.st.files_done = 120;
        model.st.files_total = 400;
        model.st.parts_done = 3;
        model.st.parts_total = 9;
        model.st.failures = 1;
    }
    // Binary mode keeps the bytes as given, invalid ones included. The temporary stream closes at
    // the end of the statement, so the file is complete before context() reads it.
    void writeReport(const std::string& text) { std::ofstream(job / "relatorio.txt", std::ios::binary) << text; }
    std::string context() const { return assistantContext(stats, procs, care, caffeine, model); }

    platform::FakeClock clock{std::chrono::system_clock::now()};
    // Members are built in the order of declaration: the tree must come before the statistics,
    // sampler and store that take paths in it, and the store before the keep-awake service that
    // uses it.
    testsupport::TempFolder tree{"hlv-context-tree"};
    testsupport::TempFolder job{"hlv-context-job"};
    SystemStats stats{SystemStats::Sources{tree / "proc", tree / "sys", tree / "pci.ids", tree.path().string()}};
    ProcSampler procs{tree / "proc"};
    CareScan care;
    platform::Defaults store{(tree / "settings.json").string()};
    Caffeine caffeine{store};
    Model model;
    // Copied while the fixture is built, before a test body can change the global.
    std::string savedJobFile = activeJobFile;
};

// Lines without data disappear whole, with no empty heading left behind.
TEST_F(AssistantContext, WithoutSamplesJunkOrJobIsTheMachineAndKeepAwake) {
    EXPECT_EQ(context(), macLine + "\n" + cafeOff);
}

TEST_F(AssistantContext, CarriesEveryLineOfAJobWithItsReport) {
    // Each list takes four applications in falling order. Editor, at 0.6% CPU, is fifth there and
    // left out, but its 80 MB make it fourth by memory, ahead of Firefox.
    procs.apps = {
        {"Firefox", std::nullopt, 35.6, 1999999, 0, 0},  {"Slack", std::nullopt, 12.4, 2.5e9, 0, 0},
        {"Sincronizador", std::nullopt, 0, 3.9e8, 0, 0}, {"Terminal", std::nullopt, 4.6, 0, 0, 0},
        {"Música", std::nullopt, 1.2, 9e7, 0, 0},        {"Editor", std::nullopt, 0.6, 8e7, 0, 0},
    };
    // Junk sizes are cut, not rounded: 12.7e9 bytes show as 12 GB. Below a gigabyte the unit
    // changes, so 0.9e9 shows as 900 MB.
    care.items = {{"Caches", "dos apps", 12.7e9, "/c"}, {"Lixeira", "", 0.9e9, "/t"}};
    // 125 minutes and 30 seconds show as "2h05": the spare seconds are dropped and the minutes
    // padded to two digits.
    caffeine.until = clock.now() + std::chrono::minutes(125) + std::chrono::seconds(30);
    copying();
    writeReport(report());

    EXPECT_EQ(context(),
              macLine +
                  "\nMais CPU: Firefox 36%, Slack 12%, Terminal 5%, Música 1%. Mais memória: Slack 2500 MB, "
                  "Sincronizador 390 MB, Música 90 MB, Editor 80 MB." +
                  "\nAcumulado limpável: Caches 12 GB, Lixeira 900 MB\nCafé (não dormir): ligado, faltam 2h05.\n" +
                  jobLine + "\n" + reportLines + "\n" + missingLine);
}

TEST_F(AssistantContext, ListsOneMegabyteForAlmostTwoAndAnEmptyMemoryList) {
    // An application using no memory is not listed, yet the memory heading stays, which gives the
    // bare "Mais memória: .".
    procs.apps = {{"Firefox", std::nullopt, 2.4, 0, 0, 0}};
    EXPECT_EQ(context(), macLine + "\nMais CPU: Firefox 2%. Mais memória: .\n" + cafeOff);
    // 1999999 bytes show as 1 MB because memory is cut to whole megabytes, while 2.6% CPU rounds
    // up to 3%.
    procs.apps = {{"Firefox", std::nullopt, 2.6, 1999999, 0, 0}};
    EXPECT_EQ(context(), macLine + "\nMais CPU: Firefox 3%. Mais memória: Firefox 1 MB.\n" + cafeOff);
}

TEST_F(AssistantContext, LeavesOutAReportThatIsMissingOrNotText) {
    copying();
    EXPECT_EQ(context(), macLine + "\n" + cafeOff + "\n" + jobLine) << "no report while the job runs";
    // One undecodable line discards the whole report, including the valid list of missing files
    // after it.
    writeReport("RELATÓRIO\n\xFF\xFE quebrado\nFaltando (até 100):\nx\n");
    EXPECT_EQ(context(), macLine + "\n" + cafeOff + "\n" + jobLine);
    writeReport("\n\nTudo certo.\n");
    EXPECT_EQ(context(), macLine + "\n" + cafeOff + "\n" + jobLine + "\nRelatório final:\nTudo certo.")
        << "no missing files: no last line";
}

TEST_F(AssistantContext, JobWithoutStatusFileUsesTheDefaultRecord) {
    std::ofstream(tree / "active_job.txt") << job.path().string() << "\n";
    // reload() finds the job folder through this file, whose closing line feed must not end up in
    // the path.
    activeJobFile = (tree / "active_job.txt").string();
    model.reload();
    ASSERT_EQ(model.jobDir, job.path().string());
    // With no status, the empty name becomes "-" while the empty folders leave only the spaces
    // around the arrow.
    EXPECT_EQ(context(), macLine + "\n" + cafeOff + "\n" +
                             "Transferência -:  → . Estado: SEM TAREFA. 0 de 0 GB, 0 de 0 arquivos, parte 0/0, "
                             "falhas 0.");
}

TEST_F(AssistantContext, AMachineNameNotKnownIsLeftOutWithItsSeparator) {
    struct Case {
        std::string cpu, gpu, start;
    };
    for (const Case& c : {Case{"AMD EPYC", "", "Computador: AMD EPYC, 16 GB de RAM. CPU"},
                          Case{"", "Radeon RX 580", "Computador: Radeon RX 580, 16 GB de RAM. CPU"},
                          Case{"", "", "Computador: 16 GB de RAM. CPU"}}) {
        stats.cpuName = c.cpu;
        stats.gpuName = c.gpu;
        std::string text = context();
        EXPECT_EQ(text.substr(0, c.start.size()), c.start) << text;
        // An empty name that kept its separator would leave two commas with only a space between
        // them.
        EXPECT_EQ(text.find(", ,"), std::string::npos) << text;
    }
}

TEST_F(AssistantContext, NumbersIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string the pointer refers to.
    std::string saved = previous ? previous : "C";
    bool found = false;
    for (const char* name : {"pt_BR.UTF-8", "pt_BR.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            found = true;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
    std::string text = context();
    // The text is already built under the comma locale, where 7.3 could have come out as "7,3".
    // The old locale returns before the check.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, macLine + "\n" + cafeOff);
}

}  // namespace
