// The transfer details' part list: parts from the source tree and "state.json", the counts and
// the cached sizes, the ready folders and their selection in the file manager, the refresh
// cycle, and the real worker's own files read back.

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/json_text.h"
#include "platform/task/task.h"
#include "platform/ui/window.h"
#include "tests/main/transfer/details_fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"

namespace {

using namespace detailstest;
using namespace std::chrono_literals;

// Builds small source trees and state files in a job folder and checks what the transfer details
// make of them. Most list tests go through compute, which joins the folders on disk, the state
// entries and the current part into PartInfo rows; namesOf checks their order and named picks one
// out. The ready-folder tests skip the disk and assign the parts directly, then look at the groups
// or at the calls a file manager receives. The refresh tests need the main loop to run, so they
// wait through waitUntil, and the worker test replaces handwritten state with files from a real
// run.
std::vector<std::string> namesOf(const std::vector<PartInfo>& parts) {
    std::vector<std::string> names;
    for (const auto& part : parts) names.push_back(part.name);
    return names;
}

// Returns a reference into the given list, so the list must live as long as the result is used. A
// temporary list is enough when the result is read within the same expression.
const PartInfo& named(const std::vector<PartInfo>& parts, const std::string& name) {
    for (const auto& part : parts)
        if (part.name == name) return part;
    // Static, so the reference stays valid after the return. Its fields match no expected part, so
    // a missing name shows up as failed comparisons instead of a bad access.
    static const PartInfo none{"<missing>", "", "", 0, 0, -1};
    return none;
}

class PartList : public DetailsTest {};

TEST_F(PartList, StatusesCountsAndBytesFollowTheStateFileAndTheCurrentPart) {
    for (const char* folder : {"A/ok", "A/bad", "A/odd", "A/now", "A/done-now", "A/walked", ".hidden/h1", "B"})
        fs::create_directories(src / folder);
    // Loose files at the root and inside a top folder, neither of which may appear as a part.
    writeFile(src / "solto.txt", "x");
    writeFile(src / "A/solto.txt", "x");
    writeFile(src / "A/walked/one.txt", "1");
    // Of the files under A/walked, one.txt and .folder/two.txt count and .dot does not, which
    // gives the 2 expected below. Its state entry has no count, so the files have to be walked.
    writeFile(src / "A/walked/.dot", "1");
    writeFile(src / "A/walked/.folder/two.txt", "2");
    // 5000 bytes on disk against 1500 in the state file, so the test can tell the two sizes apart:
    // bytes comes from the state entry and localBytes from the disk.
    writeFile(src / "A/ok/data.bin", std::string(5000, 'x'));
    // A/done-now is an empty folder with a stated count of 1, so a count in the entry wins over
    // what is on disk. A/now and .hidden/h1 get no entry at all.
    writeState({{"A/ok", {{"status", "conferida"}, {"arquivos", 3}, {"bytes", 1500}}},
                {"A/bad", {{"status", "com problemas"}, {"arquivos", 7}, {"bytes", 2.5}}},
                {"A/odd", {{"status", 5}, {"arquivos", "3"}, {"bytes", "9"}}},
                {"A/done-now", {{"status", "conferida"}, {"arquivos", 1}}},
                {"A/walked", {{"status", "conferida"}}}});

    std::vector<PartInfo> parts = details().compute(job.string(), statusOf("A/now"));
    // Top folders in code-point order ("." before "A"), sub-folders by name; loose files and a
    // top folder without sub-folders give none.
    EXPECT_EQ(namesOf(parts),
              (std::vector<std::string>{".hidden/h1", "A/bad", "A/done-now", "A/now", "A/odd", "A/ok", "A/walked"}));
    struct Case {
        const char* name;
        const char* status;
        int64_t files;
        double bytes;
        // Whether localBytes is expected to hold a size from disk. In this table that is so for
        // the verified parts, and the others keep -1.
        bool measured;
    };
    const Case cases[] = {
        {".hidden/h1", "fila", 0, 0, false},
        {"A/bad", "problemas", 7, 2.5, false},
        {"A/done-now", "conferida", 1, 0, true},
        {"A/now", "copiando", 0, 0, false},  // current, no entry
        {"A/odd", "fila", 0, 0, false},      // a number for a status, a text for a count and bytes
        {"A/ok", "conferida", 3, 1500.0, true},
        {"A/walked", "conferida", 2, 0, true},  // hidden names skipped, hidden folders entered
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        const PartInfo& part = named(parts, expected.name);
        EXPECT_EQ(part.path, src.string() + "/" + expected.name);
        EXPECT_EQ(part.status, expected.status);
        EXPECT_EQ(part.files, expected.files);
        EXPECT_EQ(part.bytes, expected.bytes);
        if (expected.measured) {
            EXPECT_EQ(part.localBytes, Scan::allocated(part.path));
        } else {
            EXPECT_EQ(part.localBytes, -1);
        }
    }
    // The comparison in the loop would also hold if both sides were 0, so one size is checked to
    // be real.
    EXPECT_GT(named(parts, "A/ok").localBytes, 0);
    // The current part already verified stays verified.
    EXPECT_EQ(named(details().compute(job.string(), statusOf("A/done-now")), "A/done-now").status, "conferida");
}

TEST_F(PartList, WithoutAJobOrAUsableStateFileEveryPartWaits) {
    fs::create_directories(src / "A/x");
    fs::create_directories(src / "A/y");
    // No job gives an empty list, unlike a job with a bad state file, which still lists its
    // folders.
    EXPECT_TRUE(details().compute(std::nullopt, statusOf("")).empty());
    // In the last text A/x has a good entry, yet it is expected to wait: one entry of the wrong
    // kind discards the whole table of parts.
    const char* damaged[] = {
        "not json", R"([1, 2])", R"({"parts": []})",
        R"({"parts": {"A/x": {"status": "conferida"}, "A/y": "conferida"}})",  // one entry not an object
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        writeFile(job / "state.json", text);
        std::vector<PartInfo> parts = details().compute(job.string(), statusOf("A/y"));
        // Stops here on a wrong size, since the checks below index the list.
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].status, "fila");
        EXPECT_EQ(parts[1].status, "copiando");
        EXPECT_EQ(parts[0].bytes, 0);
    }
}

TEST_F(PartList, LinkedTopFoldersAreLeftOutAsTheWorkerDoesButLinkedSubFoldersStay) {
    // The link target holds a sub-folder, so following the linked top folder would add Linked/Sub
    // to the list.
    fs::create_directories(folder / "elsewhere/Sub");
    fs::create_directories(src / "Real/Own");
    fs::create_symlink(folder / "elsewhere", src / "Linked");
    fs::create_symlink(folder / "elsewhere/Sub", src / "Real/Pointer");
    EXPECT_EQ(namesOf(details().compute(job.string(), statusOf(""))),
              (std::vector<std::string>{"Real/Own", "Real/Pointer"}));
}

TEST_F(PartList, AVerifiedPartIsMeasuredAgainOnlyOnceItsSizeIsAMinuteOld) {
    platform::FakeClock clock{std::chrono::system_clock::from_time_t(1772368496)};
    // The age of a cached size is read from this clock, so a minute can pass without waiting.
    platform::setClock(&clock);
    writeFile(src / "A/ok/a.bin", std::string(4096, 'a'));
    writeState({{"A/ok", {{"status", "conferida"}, {"arquivos", 1}}}});
    double first = details().compute(job.string(), statusOf(""))[0].localBytes;
    // Adds 1 MiB while the cached size is still fresh, so a new measurement cannot be mistaken for
    // the old one.
    writeFile(src / "A/ok/b.bin", std::string(1 << 20, 'b'));
    clock.advance(platform::Seconds(59));
    EXPECT_EQ(details().compute(job.string(), statusOf(""))[0].localBytes, first) << "reused at 59 s";
    // 59 + 1 = 60 s since the first measurement, and the border counts as old. The reuse at 59 s
    // must not have renewed the age, or the size would be only one second old here.
    clock.advance(platform::Seconds(1));
    double again = details().compute(job.string(), statusOf(""))[0].localBytes;
    EXPECT_EQ(again, Scan::allocated((src / "A/ok").string())) << "measured again at 60 s";
    EXPECT_GT(again, first);
}

TEST_F(PartList, FolderCountsAreKeptForGoodZeroIncluded) {
    writeFile(src / "A/x/one", "1");
    writeFile(src / "A/x/sub/two", "2");
    EXPECT_EQ(details().countFiles((src / "A/x").string()), 3);  // one, sub, sub/two
    // The count stays 3 although a fourth entry now exists, because the first answer for a path is
    // kept.
    writeFile(src / "A/x/three", "3");
    EXPECT_EQ(details().countFiles((src / "A/x").string()), 3);
    std::string later = (src / "later").string();
    // The folder does not exist yet and counts as 0. That 0 is kept like any other count, so the
    // file added next does not change it.
    EXPECT_EQ(details().countFiles(later), 0);
    writeFile(src / "later/file", "1");
    EXPECT_EQ(details().countFiles(later), 0);
}

// ---- Ready folders

PartInfo part(const std::string& name, const char* status, double bytes, double localBytes) {
    // PartInfo takes the bytes before the file count, which is fixed at 1 here because the groups
    // do not carry it.
    return {name, "/src/" + name, status, bytes, 1, localBytes};
}

TEST_F(PartList, ReadyGroupsAreWholeTopFoldersOrSingleVerifiedPartsLargestOccupierFirst) {
    struct Case {
        const char* what;
        std::vector<PartInfo> parts;
        std::vector<ReadyGroup> groups;
    };
    // In the first row the stated bytes add up to 1 + 2 + 4 = 7, and the sizes on disk to 3e7 + 0
    // + 2.5e7 = 5.5e7, with -1 taken as 0. A top folder with a single verified part also counts as
    // whole, as A to E in the last row show.
    const Case cases[] = {
        {"a whole top folder, local sizes summed with unmeasured ones as 0",
         {part("T/a", "conferida", 1, 3e7), part("T/b", "conferida", 2, -1), part("T/c", "conferida", 4, 2.5e7)},
         {{"T  (pasta inteira)", "/src/T", 7, 5.5e7}}},
        {"a top folder in progress gives its verified parts",
         {part("T/a", "conferida", 1, 1e8), part("T/b", "fila", 2, -1), part("T/c", "conferida", 4, -1)},
         {{"T/a", "/src/T/a", 1, 1e8}, {"T/c", "/src/T/c", 4, 0}}},
        {"no verified part, no group", {part("T/a", "copiando", 1, -1), part("T/b", "problemas", 1, -1)}, {}},
        {"above the threshold first, largest first; 5e7 is not above; ties keep the name order",
         {part("A/x", "conferida", 0, 0), part("B/x", "conferida", 0, 5e7), part("C/x", "conferida", 0, 2e8),
          part("D/x", "conferida", 0, 6e7), part("E/x", "conferida", 0, 5e7)},
         {{"C  (pasta inteira)", "/src/C", 0, 2e8},
          {"D  (pasta inteira)", "/src/D", 0, 6e7},
          {"B  (pasta inteira)", "/src/B", 0, 5e7},
          {"E  (pasta inteira)", "/src/E", 0, 5e7},
          {"A  (pasta inteira)", "/src/A", 0, 0}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        details().parts = test.parts;
        // Compares the lists in order, so the sorting is checked together with the sums.
        EXPECT_EQ(details().readyGroups(), test.groups);
    }
}

class ReadyRevealOnBus : public DetailsTest {
protected:
    // A suite of its own keeps the need for a session bus away from the PartList tests.
    bool needsBus() const override { return true; }
};

TEST_F(ReadyRevealOnBus, SelectingSendsOnlyTheOccupyingFoldersInOrderAndNothingWhenNoneIs) {
    // Has to be on the bus before revealReady is called, since it records the calls that reach it.
    testsupport::RecordingFileManager fileManager;
    // A sits exactly at the 5e7 threshold and D occupies nothing, so both are left out; C with 2e8
    // comes before B with 6e7.
    details().parts = {part("A/x", "conferida", 0, 5e7), part("B/x", "conferida", 0, 6e7),
                       part("C/x", "conferida", 0, 2e8), part("D/x", "conferida", 0, 0)};
    details().revealReady(true);
    auto calls = fileManager.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[0].uris, (std::vector<std::string>{"file:///src/C", "file:///src/B"}));

    details().parts = {part("A/x", "conferida", 0, 5e7), part("D/x", "conferida", 0, 0)};
    details().revealReady(true);
    // Waits up to a second for a second call that must not come, so the recorded list still holds
    // the first one alone.
    EXPECT_EQ(fileManager.waitFor(2, 1s).size(), 1u) << "nothing at all was asked";
    // Not only the occupying ones: every ready folder.
    details().revealReady(false);
    calls = fileManager.waitFor(2);
    // Calls add up across the test, so the new one is at index 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].uris, (std::vector<std::string>{"file:///src/A", "file:///src/D"}));
}

// ---- The refresh cycle

TEST_F(PartList, ShowRefreshesAtOnceAndOnEveryTickUntilClosedAndPublishesInOrder) {
    fs::create_directories(src / "A/x");
    activate();
    std::vector<uint64_t> published;
    details().onPublish = [&](uint64_t sequence) { published.push_back(sequence); };
    // The wait below is 250 ms, shorter than this 0.3 s period, so the first result cannot come
    // from a tick.
    details().period = 0.3;
    details().show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() == 1; }, 250)) << "computed at once";
    EXPECT_EQ(namesOf(details().parts), std::vector<std::string>{"A/x"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() >= 3; }, 5000)) << "and on every tick";
    details().window->close();
    EXPECT_FALSE(details().window->isVisible());
    EXPECT_FALSE(details().timer.active());
    // A condition that is never true just runs the main loop for the given time.
    testsupport::waitUntil([] { return false; }, 100);  // a refresh already on its way lands
    size_t closed = published.size();
    // 900 ms covers three periods, long enough for a timer still running to show itself.
    testsupport::waitUntil([] { return false; }, 900);
    EXPECT_EQ(published.size(), closed) << "no refresh while closed";
    details().show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() == closed + 1; }, 250)) << "again at once";
    // Stops the ticks, so the count of two below comes from the two direct calls.
    details().window->close();

    // Two refreshes asked back to back come back in the order they were asked.
    published.clear();
    details().refresh();
    details().refresh();
    ASSERT_TRUE(testsupport::waitUntil([&] { return published.size() == 2; }, 5000));
    EXPECT_LT(published[0], published[1]);
}

// ---- The real worker's files

TEST_F(PartList, AfterTheWorkerEndsEveryPartIsVerifiedWithItsBytesAndCountsWhateverItsName) {
    const std::string decomposed = "Cafe\xCC\x81";  // "Café" with a combining accent
    // The byte FF never occurs in valid UTF-8, so this name cannot stand in JSON as it is and is
    // listed by its jsonText form.
    const std::string notUtf8 = "foto\xFF";
    writeFile(src / "Top" / decomposed / "a.txt", "abc");
    writeFile(src / "Top" / decomposed / "b.txt", "defg");
    writeFile(src / "Top" / notUtf8 / "c.txt", "hijkl");
    writeFile(src / "Top/Plain/d.txt", "m");
    // The worker's log is added to the message, since the exit status alone would not say what
    // went wrong.
    ASSERT_EQ(runWorker(), 0) << platform::readFile(job / "log.txt").value_or("");
    auto st = JobStatus::decode(platform::readFile(job / "status.json").value_or(""));
    ASSERT_TRUE(st);
    std::vector<PartInfo> parts = details().compute(job.string(), *st);
    ASSERT_EQ(parts.size(), 3u);
    struct Case {
        std::string name;
        int64_t files;
        double bytes;
    };
    // The first part holds abc and defg, 3 + 4 = 7 bytes in 2 files. Its name must come back with
    // the combining accent as written, not joined into one character.
    const Case cases[] = {
        {"Top/" + decomposed, 2, 7}, {"Top/Plain", 1, 1}, {"Top/" + platform::jsonText(notUtf8), 1, 5}};
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        const PartInfo& found = named(parts, expected.name);
        EXPECT_EQ(found.status, "conferida");
        EXPECT_EQ(found.files, expected.files);
        EXPECT_EQ(found.bytes, expected.bytes);
        EXPECT_GT(found.localBytes, 0) << "measured on disk by its real name";
    }
    // The name is text for display while the path keeps the raw bytes; a path built from the name
    // would not exist on disk.
    EXPECT_EQ(named(parts, "Top/" + platform::jsonText(notUtf8)).path, src.string() + "/Top/" + notUtf8);
}

}  // namespace

namespace {

using namespace detailstest;

TEST_F(PartList, TheMenuRowOpensTheDetailsOfTheJobElseTheNewTransferWindow) {
    app->menuTransfer();
    ASSERT_TRUE(app->launcher->window);
    EXPECT_TRUE(app->launcher->window->isVisible()) << "no job: a new transfer";
    // The details window is not created until it is first opened, so here it is absent rather than
    // hidden.
    EXPECT_FALSE(details().window);
    // Closed first, so the check at the end shows that the second menu call did not open it again.
    app->launcher->window->close();
    activate();
    ASSERT_TRUE(app->model->jobDir);
    app->menuTransfer();
    ASSERT_TRUE(details().window);
    EXPECT_TRUE(details().window->isVisible());
    EXPECT_FALSE(app->launcher->window->isVisible());
    details().window->close();
}

}  // namespace
