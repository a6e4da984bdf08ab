/*
 * Pins down the final check of a copy: which files count as missing, different, extra or not
 * downloaded, and how that result is written. Most tests lay out a source and a destination tree,
 * build a job and call finalReport(), then read back the report, the JSON files or the recorded
 * notifications. The others call verify(), reportColumn() and updateTopsDone() directly. Part
 * results belong to the job's shared state, so the tests set them inside sync().
 */
#include "fixture.h"

namespace {

class ReportTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        fs::create_directories(dst);
    }
    void setParts(Job& job, const json& results) {
        job.sync([&] { job.state["parts"] = results; });
    }
    // getline drops the final newline without adding an empty line, so lines.back() is the last
    // line of text and the newline needs a check of its own.
    std::vector<std::string> reportLines() const {
        std::vector<std::string> lines;
        std::istringstream text(readText(jobDir / "relatorio.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(ReportTest, GoldenReport) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    writeText(src / "a.txt", "aaaaa");
    writeText(src / "Fotos" / "b.jpg", "bbb");
    writeText(src / "Fotos" / "2019" / "c.jpg", "cccc");
    writeText(src / "Fotos" / "2019" / ("d" + emoji + ".jpg"), "dddddd");
    writeText(src / "Nuvem" / "x" / "y.bin", "nunca baixado");
    writeText(src / "Nuvem" / "x" / "z.bin", "");
    if (!markCloudOnly(src / "Nuvem" / "x" / "y.bin") || !markCloudOnly(src / "Nuvem" / "x" / "z.bin")) {
        GTEST_SKIP() << "no user attributes here";
    }
    writeText(dst / "a.txt", "aaaaa");
    writeText(dst / "Fotos" / "b.jpg", "bbb");
    writeText(dst / "Fotos" / "2019" / "c.jpg", "cc");
    writeText(dst / "Nuvem" / "x" / "z.bin", "zzzzzzz");
    writeText(dst / "sobra.txt", "mais");
    writeText(dst / ".DS_Store", "x");
    writeText(dst / "._a.txt", "x");
    writeText(dst / "Fotos" / "c.jpg.part", "x");

    // Both names overflow the 60-wide column. In the first, 59 characters precede an emoji that
    // counts as two, so the emoji is dropped whole and a space fills the gap.
    const std::string longCut = "Nuvem/" + std::string(53, 'n') + emoji + "fim";
    const std::string longAscii = "L/" + std::string(68, 'l');
    // The second round adds a cloud size and with it two lines: the size itself and the
    // difference, 60000000000 - 25 = 59999999975.
    for (int64_t total : {int64_t(0), int64_t(60000000000)}) {
        auto a = args();
        a.totalBytes = total;
        auto job = makeJob(a);
        // The recorded size stands for a source that is only a placeholder: 7 bytes match the
        // destination although the source file is empty.
        job->recordDone("Nuvem/x/z.bin", 7);
        // Fotos/2019 starts as conferida and must be downgraded, since the missing and the
        // different file both lie in it. The status 3 is not text and prints as nothing.
        setParts(*job, {{"(arquivos soltos na raiz)", {{"status", "conferida"}}},
                        {"Fotos/(arquivos soltos)", {{"status", "conferida"}}},
                        {"Fotos/2019", {{"status", "conferida"}}},
                        {"Nuvem/x", {{"status", "com problemas"}}},
                        {longCut, {{"status", "conferida"}}},
                        {longAscii, {{"status", 3}}}});
        clock.clearSleeps();
        job->finalReport();

        std::vector<std::string> expected = {
            "CONFERÊNCIA GERAL — Teste — 2026-03-01 12:34",
            "Origem:  " + src.string(),
            "Destino: " + dst.string(),
        };
        if (total) expected.push_back("Tamanho informado pela nuvem: 60000000000 bytes (60.0 GB)");
        expected.insert(expected.end(), {
            "Arquivos na origem: 6  |  conferidos com tamanho conhecido: 5 (25 bytes = 0.0 GB)",
            "Ainda não baixados (só na nuvem, sem cópia registrada): 1",
            "No destino: 5 arquivos (21 bytes = 0.0 GB)",
            "Faltando no destino: 1  |  Tamanho diferente: 1  |  Sobrando no destino: 1",
        });
        if (total) expected.push_back("Diferença para o tamanho da nuvem: 59999999975 bytes");
        expected.insert(expected.end(), {
            "",
            "Partes:",
            "  (arquivos soltos na raiz)" + std::string(35, ' ') + " conferida",
            "  Fotos/(arquivos soltos)" + std::string(37, ' ') + " conferida",
            "  Fotos/2019" + std::string(50, ' ') + " com problemas",
            "  L/" + std::string(58, 'l') + " ",
            "  Nuvem/" + std::string(53, 'n') + "  conferida",
            "  Nuvem/x" + std::string(53, ' ') + " com problemas",
            "",
            "Faltando (até 100):",
            "  Fotos/2019/d" + emoji + ".jpg",
            "",
            "Tamanho diferente (até 100):",
            "  Fotos/2019/c.jpg",
            "",
            "Não baixados (até 100):",
            "  Nuvem/x/y.bin",
        });
        EXPECT_EQ(reportLines(), expected) << total;
        std::string report = readText(jobDir / "relatorio.txt");
        EXPECT_EQ(report.back(), '\n');
        std::string log = readText(jobDir / "log.txt");
        EXPECT_NE(log.find(" === fim ===\n" + report), std::string::npos) << "the whole report under one time";

        json status = json::parse(readText(jobDir / "status.json"));
        EXPECT_EQ(status["state"], "concluido_com_problemas");
        EXPECT_EQ(status["message"], "5 arquivos · 0.0 GB conferidos");
        json state = json::parse(readText(jobDir / "state.json"));
        EXPECT_EQ(state["parts"]["Fotos/2019"]["status"], "com problemas") << "reopened for the next run";
        EXPECT_EQ(state["parts"]["Fotos/(arquivos soltos)"]["status"], "conferida");
        EXPECT_TRUE(clock.sleeps().empty()) << "the notification went out at once: nothing to wait for";
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].title, "Cópia terminou com pendências");
    EXPECT_EQ(notes[0].body, "1 faltando, 1 diferentes, 1 não baixados. Veja o relatório.");
}

// Extra files alone are not a problem. Without a cloud size the differences stand at index 6,
// after three heading lines and three lines of totals; with no parts and nothing to list, the
// report ends at Partes:.
TEST_F(ReportTest, ACleanCopyWithExtraFilesEndsConcluido) {
    writeText(src / "um.txt", "1");
    writeText(src / "A" / "dois.txt", "22");
    writeText(dst / "um.txt", "1");
    writeText(dst / "A" / "dois.txt", "22");
    writeText(dst / "A" / "extra.txt", "333");
    auto job = makeJob();
    job->finalReport();
    auto lines = reportLines();
    EXPECT_EQ(lines[6], "Faltando no destino: 0  |  Tamanho diferente: 0  |  Sobrando no destino: 1");
    EXPECT_EQ(lines.back(), "Partes:");
    json status = json::parse(readText(jobDir / "status.json"));
    EXPECT_EQ(status["state"], "concluido");
    EXPECT_EQ(status["message"], "2 arquivos · 0.0 GB conferidos");
    EXPECT_EQ(noteTitles(), std::vector<std::string>{"Cópia concluída ✓"});
    EXPECT_EQ(notes[0].body, "Teste: 2 arquivos, 0.0 GB, tudo conferido.");
}

TEST_F(ReportTest, AMissingDestinationMakesEveryFileMissing) {
    writeText(src / "um.txt", "1");
    // Undoes the folder made by SetUp(): an absent destination is reported like an empty one, not
    // as an error.
    fs::remove_all(dst);
    auto job = makeJob();
    job->finalReport();
    EXPECT_EQ(reportLines()[6], "Faltando no destino: 1  |  Tamanho diferente: 0  |  Sobrando no destino: 0");
    EXPECT_EQ(json::parse(readText(jobDir / "status.json"))["state"], "concluido_com_problemas");
}

// Files are created from 149 down, so creation order cannot pass for sorted order. Byte order puts
// capitals first: the list takes all 75 Z names, then the 25 from a000 to a048, while the count
// line still says 150.
TEST_F(ReportTest, ManyMissingFilesListTheFirstHundredInTextOrder) {
    std::vector<std::string> names;
    for (int i = 149; i >= 0; --i) {
        std::string name = format("%s%03d.txt", i % 2 ? "Z" : "a", i);
        writeText(src / name, "x");
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    auto job = makeJob();
    job->finalReport();
    auto lines = reportLines();
    EXPECT_EQ(lines[6], "Faltando no destino: 150  |  Tamanho diferente: 0  |  Sobrando no destino: 0");
    auto section = std::find(lines.begin(), lines.end(), "Faltando (até 100):");
    ASSERT_NE(section, lines.end());
    std::vector<std::string> listed(section + 1, lines.end());
    ASSERT_EQ(listed.size(), 100u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(listed[i], "  " + names[i]);
}

TEST_F(ReportTest, ReportColumnCutsAtCharacterBoundaries) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    struct Case {
        std::string name, expected;
    };
    // The emoji takes two of the 60 units, the accented letter one. After 59 letters the emoji no
    // longer fits and a space replaces it; after 58 it ends exactly at 60 and the y is cut.
    const std::vector<Case> cases = {
        {"curto", "curto" + std::string(55, ' ')},
        {std::string(70, 'x'), std::string(60, 'x')},
        {std::string(59, 'x') + emoji, std::string(59, 'x') + " "},
        {std::string(58, 'x') + emoji + "y", std::string(58, 'x') + emoji},
        {std::string(59, 'x') + "\xc3\xa9" + "z", std::string(59, 'x') + "\xc3\xa9"},
        {"", std::string(60, ' ')},
    };
    for (const auto& c : cases) EXPECT_EQ(Job::reportColumn(c.name), c.expected) << c.name;
}

// Names such as k.txt.part or Thumbs.db are skipped in the destination unless the source has a
// file at that same path. Skipping them regardless would hide the loss of a real x.part; counting
// them all would report leftovers as extra. So dst ends with three entries, not six.
TEST_F(ReportTest, VerificationIgnoresOurOwnNamesOnlyWhenTheSourceHasNone) {
    writeText(src / "x.part", "parcial de verdade");
    writeText(src / "._y", "companheiro");
    writeText(src / "k.txt", "k");
    auto job = makeJob();
    auto files = job->listFiles(src.string(), false);
    auto v = job->verify(files, dst.string(), false);
    EXPECT_EQ(v.missing, (std::vector<std::string>{"._y", "k.txt", "x.part"}));
    writeText(dst / "x.part", "parcial de verdade");
    writeText(dst / "._y", "companheiro");
    writeText(dst / "k.txt", "k");
    writeText(dst / "k.txt.part", "resto");
    writeText(dst / "._k.txt", "resto");
    writeText(dst / "Thumbs.db", "resto");
    v = job->verify(files, dst.string(), false);
    EXPECT_TRUE(v.missing.empty());
    EXPECT_TRUE(v.extra.empty());
    EXPECT_EQ(v.dst.size(), 3u);
}

TEST_F(ReportTest, CompleteTopFolders) {
    for (const char* file : {"A/a.txt", "A/sub/s.txt", "B/b.txt", "B/x/x.txt", "(C)/c.txt", "D/d.txt", "raiz.txt"}) {
        writeText(src / file, "x");
    }
    auto job = makeJob();
    auto list = job->buildParts();
    // A top is done when each of its parts is conferida, so B waits for B/x. (C) stays out
    // although its only part is conferida. The text in D's bytes counts as zero: D is listed but
    // adds nothing. A gives 12000000000 + 345678901 bytes, shown as 12.3.
    setParts(*job, {{"(arquivos soltos na raiz)", {{"status", "conferida"}, {"bytes", 100}}},
                    {"A/(arquivos soltos)", {{"status", "conferida"}, {"bytes", 12000000000}}},
                    {"A/sub", {{"status", "conferida"}, {"bytes", 345678901}}},
                    {"B/(arquivos soltos)", {{"status", "conferida"}, {"bytes", 5}}},
                    {"B/x", {{"status", "com problemas"}, {"bytes", 5}}},
                    {"(C)/(arquivos soltos)", {{"status", "conferida"}, {"bytes", 7}}},
                    {"D/(arquivos soltos)", {{"status", "conferida"}, {"bytes", "muitos"}}}});
    job->updateTopsDone(list);
    json status = job->sync([&] { return job->st; });
    EXPECT_EQ(status["tops_done"], json({(src / "A").string(), (src / "D").string()}));
    EXPECT_EQ(status["tops_done_gb"], 12.3);

    // The run loop's form after one part got its result: only that part's top changes.
    auto part = std::find_if(list.begin(), list.end(), [](const Part& p) { return p.name == "B/x"; });
    ASSERT_NE(part, list.end());
    // B now adds 100000005 bytes, 12445678906 in total, shown as 12.4.
    job->sync([&] { job->state["parts"]["B/x"] = {{"status", "conferida"}, {"bytes", 100000000}}; });
    job->updateTopsDone(*part);
    status = job->sync([&] { return job->st; });
    EXPECT_EQ(status["tops_done"], json({(src / "A").string(), (src / "B").string(), (src / "D").string()}));
    EXPECT_EQ(status["tops_done_gb"], 12.4);
    // A finished top can also fall back: A leaves the list with its bytes, and B's 100000005
    // remain, shown as 0.1.
    job->sync([&] { job->state["parts"]["A/sub"]["status"] = "com problemas"; });
    job->updateTopsDone(*std::find_if(list.begin(), list.end(), [](const Part& p) { return p.name == "A/sub"; }));
    status = job->sync([&] { return job->st; });
    EXPECT_EQ(status["tops_done"], json({(src / "B").string(), (src / "D").string()}));
    EXPECT_EQ(status["tops_done_gb"], 0.1);
}

}  // namespace
