/*
 * Checks the files a Job keeps in its folder: the done list, the saved state, the status and the
 * log. Some tests put a file in place, build a Job and look at what it loaded; others change the
 * Job and compare the text it wrote. The constructor loads done.tsv and state.json, so those must
 * exist before makeJob is called. Changes to state and st go through sync, and reach the disk when
 * saveState or writeStatus is called. One test runs the real program instead of a Job inside the
 * test process.
 */
#include <regex>

#include "fixture.h"
#include "platform/fs/json_text.h"

namespace {

using JobFilesTest = WorkerTest;

TEST_F(JobFilesTest, DoneListLinesReadBackByTheirLastTab) {
    struct Case {
        const char* what;
        std::string text;
        std::map<std::string, int64_t> expected;
    };
    // The split is at the last tab, so "x\ty\t5" is the path "x\ty" with size 5. A line whose size
    // is empty, has other characters after the digits or does not fit 64 bits is dropped, and the
    // lines around it still load. A leading slash, which a relative path does not have, marks an
    // escaped path: backslash and n become a line feed, a doubled backslash becomes one.
    const std::vector<Case> cases = {
        {"plain lines", "a.txt\t10\nb/c.txt\t3\n", {{"a.txt", 10}, {"b/c.txt", 3}}},
        {"a later line for a path wins", "a\t10\na\t12\n", {{"a", 12}}},
        {"a tab inside the path", "x\ty\t5\n", {{"x\ty", 5}}},
        {"blank lines and no trailing line feed", "\n\na\t1\n\n\nb\t2", {{"a", 1}, {"b", 2}}},
        {"nothing after the tab", "a\t\nb\t2\n", {{"b", 2}}},
        {"a blank after the digits", "a\t3 \n", {}},
        {"letters for the size", "a\t12kb\nb\tdoze\n", {}},
        {"no tab", "just a name\n", {}},
        {"a signed size", "a\t-4\nb\t+6\n", {{"a", -4}, {"b", 6}}},
        {"a size beyond 64 bits", "a\t99999999999999999999\n", {}},
        {"an escaped path with a line feed", "/dois\\nnomes\\\\x\t7\n", {{"dois\nnomes\\x", 7}}},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left before the new file is written; the job has to be
        // built after that, since it reads the list once at construction.
        fs::remove_all(jobDir);
        writeText(jobDir / "done.tsv", c.text);
        auto job = makeJob();
        std::map<std::string, int64_t> found(job->done.begin(), job->done.end());
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

TEST_F(JobFilesTest, DoneListSurvivesNamesWithLineFeedsAndTabs) {
    // The third name holds both a backslash followed by n and a real line feed. If the writer did
    // not escape the backslash as well, both would read back as line feeds.
    const std::vector<std::pair<std::string, int64_t>> copies = {
        {"linha\nquebrada.txt", 4}, {"com\ttab", 5}, {"barra\\n\nfinal", 6}, {"normal.txt", 7}};
    {
        // This job is gone before the list is read, so the second one can know the names only from
        // the file.
        auto job = makeJob();
        for (const auto& [path, size] : copies) job->recordDone(path, size);
    }
    std::string text = readText(jobDir / "done.tsv");
    EXPECT_NE(text.find("normal.txt\t7\n"), std::string::npos) << "plain names keep the plain form";
    auto job = makeJob();
    for (const auto& [path, size] : copies) {
        ASSERT_TRUE(job->done.count(path)) << path;
        EXPECT_EQ(job->done[path], size) << path;
    }
    // A name broken across two lines could add a stray entry, which the lookups above would miss.
    EXPECT_EQ(job->done.size(), copies.size());
}

TEST_F(JobFilesTest, EachCopyIsInTheDoneListAtOnceAndAfterALaterRunAppends) {
    // A crash right after a copy must find its line: nothing is held back in the worker.
    auto first = makeJob();
    first->recordDone("a.txt", 1);
    // Read while the job is still alive, so a line held in a buffer until destruction would be
    // missing here.
    EXPECT_EQ(readText(jobDir / "done.tsv"), "a.txt\t1\n");
    first->recordDone("b.txt", 2);
    EXPECT_EQ(readText(jobDir / "done.tsv"), "a.txt\t1\nb.txt\t2\n");
    first.reset();
    auto second = makeJob();
    second->recordDone("a.txt", 3);
    EXPECT_EQ(readText(jobDir / "done.tsv"), "a.txt\t1\nb.txt\t2\na.txt\t3\n") << "appended, never rewritten";
    // The file now has two lines for a.txt, sizes 1 and 3; the later one wins on loading.
    EXPECT_EQ(makeJob()->done["a.txt"], 3);
}

TEST_F(JobFilesTest, BrokenStateReadsAsNoPartsAndUnknownKeysSurvive) {
    // Valid JSON of the wrong kind, plain text and a cut-off object must all end in the same empty
    // state, without an exception from the constructor.
    for (const std::string text : {"[1, 2]", "não é json", "\"texto\"", "{\"parts\": "}) {
        writeText(jobDir / "state.json", text);
        auto job = makeJob();
        EXPECT_EQ(job->state, json({{"parts", json::object()}})) << text;
    }
    writeText(jobDir / "state.json", R"({"parts": {"A/x": {"status": "conferida"}}, "versao": [1, "dois"]})");
    {
        auto job = makeJob();
        EXPECT_EQ(job->partStatus("A/x"), "conferida");
        job->sync([&] { job->state["parts"]["B/y"] = {{"status", "com problemas"}}; });
        job->saveState();
    }
    json saved = json::parse(readText(jobDir / "state.json"));
    // The job does not use this key, yet saving must write it back: the file is loaded, changed
    // and saved as a whole.
    EXPECT_EQ(saved["versao"], json({1, "dois"}));
    EXPECT_EQ(saved["parts"]["B/y"]["status"], "com problemas");
    EXPECT_NE(readText(jobDir / "state.json").find("\n  "), std::string::npos) << "pretty-printed";
}

TEST_F(JobFilesTest, PartStatusNeedsATextStatus) {
    // Here a has a status that is a number and b is a bare text instead of an object. Both must
    // read as no status, just like d, which is absent.
    writeText(jobDir / "state.json",
              R"({"parts": {"a": {"status": 1}, "b": "conferida", "c": {"status": "conferida"}}})");
    auto job = makeJob();
    EXPECT_EQ(job->partStatus("a"), std::nullopt);
    EXPECT_EQ(job->partStatus("b"), std::nullopt);
    EXPECT_EQ(job->partStatus("c"), "conferida");
    EXPECT_EQ(job->partStatus("d"), std::nullopt);
}

TEST_F(JobFilesTest, StatusStartsWithIniciandoAndThisProcess) {
    auto job = makeJob();
    EXPECT_TRUE(fs::is_directory(jobDir)) << "construction creates the job folder";
    EXPECT_FALSE(fs::exists(jobDir / "status.json"));
    job->startStatusThread();
    // The file is written by another thread, so the test polls in real time rather than expecting
    // it at once.
    ASSERT_TRUE(eventually([&] { return fs::exists(jobDir / "status.json"); }));
    json status = json::parse(readText(jobDir / "status.json"));
    EXPECT_EQ(status["state"], "iniciando");
    EXPECT_EQ(status["pid"], ::getpid());
    EXPECT_EQ(status["name"], "Teste");
    EXPECT_EQ(status["src"], src.string());
    EXPECT_EQ(status["bytes_known"], 0);
    EXPECT_TRUE(status["updated"].is_number());
    // Counts every key of the status, so adding or removing one means changing this number too.
    EXPECT_EQ(status.size(), 17u);
    EXPECT_FALSE(fs::exists(jobDir / "state.json"));
    EXPECT_FALSE(fs::exists(jobDir / "done.tsv"));
}

TEST_F(JobFilesTest, BinaryWritesStatusWithItsOwnPid) {
    // HOME is set to the temporary root for the same reason makeJob sets home: the destination
    // then counts as present. The source folder is empty, so the run has nothing to copy and ends
    // with 0.
    auto run = runWorker({"--src", src.string(), "--dst", dst.string(), "--job", jobDir.string(), "--floor-gb",
                          "0", "--real-floor-gb", "0"},
                         {"HOME=" + root.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    json status = json::parse(readText(jobDir / "status.json"));
    // execve keeps the process id, so the pid that fork returned is the one the program must
    // report.
    EXPECT_EQ(status["pid"], run.pid);
}

TEST_F(JobFilesTest, AnOlderStatusSnapshotNeverReplacesTheFinalOne) {
    auto job = makeJob();
    std::atomic<bool> stop = false;
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            // Four threads write up to 40 snapshots each, and some are likely to be under way when
            // the final state is set.
            for (int n = 0; n < 40 && !stop; ++n) job->writeStatus();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    job->sync([&] { job->st["state"] = "concluido"; });
    job->writeStatus();
    // Raised only after the final write, so that the other threads still compete with it. A
    // snapshot taken before the change must not reach the file after the final one.
    stop = true;
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(json::parse(readText(jobDir / "status.json"))["state"], "concluido");
}

TEST_F(JobFilesTest, NamesThatAreNotUtf8StillGiveValidStatus) {
    struct Case {
        std::string bytes, text;
    };
    // Each byte that is not part of valid UTF-8 becomes one character of its own, U+F700 plus the
    // byte: 0xE9 gives U+F7E9, written EF 9F A9. The surrogate ED A0 80 therefore gives three
    // characters. Valid text, emoji included, passes unchanged.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"acentuação", "acentuação"},
        {"\xff", "\xef\x9f\xbf"},
        {"a\xe9z", "a\xef\x9f\xa9z"},           // Latin-1 é
        {"\xc3", "\xef\x9f\x83"},               // a cut sequence
        {"\xed\xa0\x80", "\xef\x9f\xad\xef\x9e\xa0\xef\x9e\x80"},  // an encoded surrogate
        {"\xc0\xaf", "\xef\x9f\x80\xef\x9e\xaf"},                  // an overlong slash
        {"😀", "😀"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::jsonText(c.bytes), c.text) << c.text;
    EXPECT_NE(platform::jsonText("a\xfe"), platform::jsonText("a\xff")) << "distinct names keep distinct keys";

    auto a = args();
    a.name = "Fotos \xff";
    auto job = makeJob(a);
    // The part is converted by the caller before it is stored, whereas the name is passed raw in
    // the arguments and converted by the job.
    job->sync([&] { job->st["part"] = platform::jsonText("pasta\xe9/sub"); });
    job->writeStatus();
    json status = json::parse(readText(jobDir / "status.json"));
    EXPECT_EQ(status["name"], platform::jsonText("Fotos \xff"));
    EXPECT_EQ(status["part"], platform::jsonText("pasta\xe9/sub"));
}

TEST_F(JobFilesTest, LogEntriesCarryTheLocalTime) {
    auto job = makeJob();
    job->log("primeira");
    job->log("duas\nlinhas");
    std::string log = readText(jobDir / "log.txt");
    // regex_match must cover the whole log, so exactly two entries are allowed. The line feed
    // inside the second message stays as it is, and "linhas" gets no time of its own.
    std::regex entry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d primeira\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d duas\nlinhas\n)");
    EXPECT_TRUE(std::regex_match(log, entry)) << log;
}

TEST_F(JobFilesTest, AJobFolderThatCannotBeCreatedLosesOnlyItsFiles) {
    // A regular file as the parent makes creating the folder fail even for root, which missing
    // permissions would not.
    writeText(root / "arquivo", "x");
    auto a = args();
    a.job = (root / "arquivo" / "job").string();
    Job job(a);
    job.log("nada");
    job.recordDone("a", 1);
    job.writeStatus();
    job.saveState();
    // The copy is still remembered in memory although its line could not be written.
    EXPECT_EQ(job.done.at("a"), 1);
    EXPECT_TRUE(fs::is_regular_file(root / "arquivo"));
}

}  // namespace

namespace {

TEST_F(JobFilesTest, SavedStateReadsBackAsItWas) {
    // One job through every state in turn: a part's saved text is reused only while its
    // result stays the same, so each write must still be what a whole rewrite gives.
    auto job = makeJob();
    // The order of the rows matters, since each save follows the one before. Between the fourth
    // and fifth only bytes changes, from 5 to 6, so reusing the text of "a" would be wrong. Later
    // rows drop a part and bring it back, and turn "parts" into a text and back into an object.
    const std::vector<json> states = {
        json::object(),
        {{"parts", json::object()}},
        {{"parts", {{"a", {{"status", "conferida"}, {"faltando", json::array()}, {"bytes", 5}}}}}},
        {{"parts", {{"a", {{"status", "com problemas"}, {"faltando", {"x\ny", "ç"}}, {"bytes", 5}}}}}},
        {{"parts", {{"a", {{"status", "com problemas"}, {"faltando", {"x\ny", "ç"}}, {"bytes", 6}}},
                    {"b/(arquivos soltos)", {{"falhas", {{"p", "erro \"x\""}}}}}}},
         {"versao", {1, {{"k", "v"}}}},
         {"zz", nullptr}},
        {{"parts", {{"b/(arquivos soltos)", "texto"}}}, {"aa", json::object()}},
        {{"parts", {{"a", {{"status", "conferida"}}}, {"b/(arquivos soltos)", "texto"}, {"c", json::array()}}}},
        {{"parts", {{"a", {{"status", "conferida"}, {"bytes", 1.5}}}, {"c", json::array()}}}},
        {{"parts", "nao objeto"}},
        {{"parts", {{"a", {{"status", "conferida"}, {"bytes", 1.5}}}}}},
    };
    for (const auto& state : states) {
        job->sync([&] { job->state = state; });
        job->saveState();
        std::string text = readText(jobDir / "state.json");
        EXPECT_EQ(json::parse(text), state);
        // Stricter than the parsed comparison: indentation and key order must also match a whole
        // dump.
        EXPECT_EQ(text, state.dump(2)) << state.dump();
    }
    // Changed in place between two writes.
    job->sync([&] { job->state["parts"]["a"]["status"] = "com problemas"; });
    // The part was edited inside the existing object rather than replaced, and the save must still
    // notice it.
    job->saveState();
    EXPECT_EQ(json::parse(readText(jobDir / "state.json"))["parts"]["a"]["status"], "com problemas");

    // The run loop's form names the one part it stored: new, replaced, or gone.
    const std::vector<std::pair<std::string, json>> stored = {
        {"b/(arquivos soltos)", {{"status", "conferida"}, {"bytes", 7}}},
        {"a", {{"status", "conferida"}, {"faltando", {"x"}}}},
        {"0 antes de todos", {{"status", "com problemas"}}},
        {"a", nullptr},
    };
    // The steps add a part, replace "a", add one that sorts before the others, and erase "a", for
    // which the null result stands. The name passed to saveState must be that of the part changed
    // since the last save.
    for (const auto& [name, result] : stored) {
        job->sync([&] {
            if (result.is_null()) {
                job->state["parts"].erase(name);
            } else {
                job->state["parts"][name] = result;
            }
        });
        job->saveState(name);
        EXPECT_EQ(readText(jobDir / "state.json"), job->state.dump(2)) << name;
    }
    // A stray byte in a stored text is written as U+FFFD rather than losing the file.
    job->sync([&] { job->state["parts"]["x\xff"] = {{"faltando", {"y\xfe"}}}; });
    job->saveState();
    // A plain dump throws on invalid UTF-8, so the expected text needs the replacing error handler
    // too.
    EXPECT_EQ(readText(jobDir / "state.json"), job->state.dump(2, ' ', false, json::error_handler_t::replace));
}

}  // namespace
