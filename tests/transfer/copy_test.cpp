/*
 * Runs a real Job over real files, named pipes and extended attributes, and checks what copyOne
 * returns, what it leaves in the destination, what it adds to the done list and how long it
 * sleeps. A typical test writes a source file, sets up an obstacle or an earlier copy, calls
 * copyOne and compares the disk with the expected result. The fixture's clock records sleeps
 * instead of waiting them out, so the recorded list shows which failures are followed by a pause.
 * That list keeps growing within a test, and a second check of the pauses needs clearSleeps first.
 */
#include <sys/time.h>

#include <atomic>

#include "fixture.h"

namespace {

class CopyTest : public WorkerTest {
protected:
    void SetUp() override {
        // The base must run first because it assigns dst; it creates only the source folder, and
        // destinationNames throws on a folder that does not exist.
        WorkerTest::SetUp();
        fs::create_directories(dst);
    }
    std::string source(const std::string& rel, const std::string& content) {
        writeText(src / rel, content);
        return (src / rel).string();
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // Subfolders appear as plain names and are not entered.
    std::vector<std::string> destinationNames(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<double> sleeps() const { return clock.sleeps(); }
};

TEST_F(CopyTest, AFileAlreadyCopiedReturnsAtOnceEvenWhilePaused) {
    auto job = makeJob();
    auto path = source("a/b.txt", "cinco");
    // Five bytes like the source but in capitals: the size agrees with the done list, while a
    // fresh copy would show up in the content check below.
    writeText(dst / "a" / "b.txt", "CINCO");
    job->recordDone("a/b.txt", 5);
    // The pause is set before the call, so an empty sleep list shows that the finished copy is
    // recognised without waiting for it to end.
    writeControl(R"({"paused": true})");
    CopyResult result = job->copyOne(path);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.bytes, 5);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(sleeps().empty());
    EXPECT_EQ(readText(dst / "a" / "b.txt"), "CINCO") << "nothing written";
    EXPECT_EQ(readText(jobDir / "done.tsv"), "a/b.txt\t5\n") << "no new done line";
}

TEST_F(CopyTest, DestinationStatesBeforeTheCopy) {
    struct Case {
        const char* what;
        std::optional<std::string> destination;  // what the destination holds first
        std::optional<int64_t> recorded;         // what the done list says
        std::string expected;                    // destination afterwards
        std::string doneList;
    };
    // The source is 8 bytes. In the second row "curto" has 5, so the recorded 8 does not count as
    // a finished copy: the file is copied again and a second line joins the one recordDone wrote.
    // In the last row the 8 bytes already there are kept, capitals included, and only the line is
    // added.
    const std::vector<Case> cases = {
        {"nothing there", std::nullopt, std::nullopt, "conteudo", "f.txt\t8\n"},
        {"recorded, but the copy has another size", "curto", 8, "conteudo", "f.txt\t8\nf.txt\t8\n"},
        {"recorded, but the copy is gone", std::nullopt, 8, "conteudo", "f.txt\t8\nf.txt\t8\n"},
        {"a same-sized file not in the list is taken as it is", "CONTEUDO", std::nullopt, "CONTEUDO", "f.txt\t8\n"},
    };
    for (const auto& c : cases) {
        // Removed before makeJob because the constructor reads done.tsv; lines from the previous
        // case would otherwise count as finished copies.
        fs::remove_all(jobDir);
        fs::remove_all(dst);
        fs::create_directories(dst);
        auto job = makeJob();
        auto path = source("f.txt", "conteudo");
        if (c.destination) writeText(dst / "f.txt", *c.destination);
        if (c.recorded) job->recordDone("f.txt", *c.recorded);
        CopyResult result = job->copyOne(path);
        EXPECT_TRUE(result.ok) << c.what;
        EXPECT_EQ(result.bytes, 8) << c.what;
        EXPECT_EQ(readText(dst / "f.txt"), c.expected) << c.what;
        EXPECT_EQ(readText(jobDir / "done.tsv"), c.doneList) << c.what;
        EXPECT_EQ(job->done.at("f.txt"), 8) << c.what;
        // The exact list also proves that no partial file stays beside the copy.
        EXPECT_EQ(destinationNames(dst), std::vector<std::string>{"f.txt"}) << c.what;
    }
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(CopyTest, ZeroLengthFilesAndPipesWithoutWriters) {
    auto job = makeJob();
    auto empty = source("vazio", "");
    // Opening a pipe for reading normally blocks until a writer appears. None does here, so a copy
    // that waited for one would hang the test.
    ASSERT_EQ(::mkfifo((src / "cano").c_str(), 0600), 0);
    for (const auto& path : {empty, (src / "cano").string()}) {
        CopyResult result = job->copyOne(path);
        EXPECT_TRUE(result.ok) << path;
        EXPECT_EQ(result.bytes, 0) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(dst / "vazio"));
    EXPECT_EQ(fs::file_size(dst / "vazio"), 0u);
    EXPECT_EQ(destinationNames(dst), (std::vector<std::string>{"cano", "vazio"}));
}

TEST_F(CopyTest, AStalePartialFileIsReplacedAndNoneIsLeft) {
    auto job = makeJob();
    auto path = source("x/grande.bin", std::string(300000, 'g'));
    // These 19 bytes contain other letters than g, so appending to the old partial file or
    // resuming after it would break the content comparison.
    writeText(dst / "x" / "grande.bin.part", "restos de uma queda");
    CopyResult result = job->copyOne(path);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(readText(dst / "x" / "grande.bin"), std::string(300000, 'g'));
    EXPECT_EQ(destinationNames(dst / "x"), std::vector<std::string>{"grande.bin"});
}

TEST_F(CopyTest, ThingsInTheWayFailEveryTryAndAreLeftAlone) {
    struct Case {
        const char* what;
        std::string rel;       // the source file
        std::string obstacle;  // a file in the destination that stands in the way
        std::string error;     // empty: any system text
        std::string partial;   // the partial file the last try leaves, if any
    };
    // The cases fail at different steps. With a folder at x.part the partial file cannot be
    // written. With a folder at pasta all the data reaches pasta.part and only the rename fails,
    // so that partial file stays. With a file at a, the folder for a/b.txt cannot be made.
    const std::vector<Case> cases = {
        {"a folder holds the partial name", "x", "x.part/importante.txt",
         "\"x.part\" no destino não é um arquivo e está no caminho da cópia", ""},
        {"a folder holds the final name, so the rename fails", "pasta", "pasta/dentro.txt",
         platform::errnoText(EISDIR), "pasta.part"},
        {"a file holds the name of the destination folder", "a/b.txt", "a", "", ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(dst);
        fs::remove_all(src);
        fs::remove_all(jobDir);
        // Each case is compared with its own five pauses, so those of the case before must go.
        clock.clearSleeps();
        auto job = makeJob();
        auto path = source(c.rel, "dados");
        // Also brings back the destination folder removed above, since writeText creates the
        // parent folders.
        writeText(dst / c.obstacle, "não apague");
        CopyResult result = job->copyOne(path);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.bytes, 0) << c.what;
        if (c.error.empty()) {
            EXPECT_FALSE(result.error.empty()) << c.what;
        } else {
            EXPECT_EQ(result.error, c.error) << c.what;
        }
        EXPECT_EQ(readText(dst / c.obstacle), "não apague") << c.what;
        EXPECT_EQ(sleeps(), (std::vector<double>{10, 20, 30, 40, 50})) << c.what;
        // A failed copy must not enter the done list, or a later run would take it as finished.
        EXPECT_TRUE(job->done.empty()) << c.what;
        if (!c.partial.empty()) {
            EXPECT_EQ(readText(dst / c.partial), "dados") << c.what << ": left for the next try";
        }
    }
}

TEST_F(CopyTest, SourceFilesNamedLikePartialFilesKeepTheirCopies) {
    auto job = makeJob();
    auto partial = source("x.part", "sou um arquivo de verdade");
    auto plain = source("x", "outro");
    ASSERT_TRUE(job->copyOne(partial).ok);
    // The destination's x.part is now the finished copy of a real source file. Using that name for
    // the partial data of x would destroy it.
    ASSERT_TRUE(job->copyOne(plain).ok);
    // The done list holds 5 bytes for x and this text is longer, so the next call has to copy
    // again instead of returning early.
    writeText(dst / "x", "velho, de outro tamanho");
    ASSERT_TRUE(job->copyOne(plain).ok) << "copied again over an older copy";
    EXPECT_EQ(readText(dst / "x.part"), "sou um arquivo de verdade");
    EXPECT_EQ(readText(dst / "x"), "outro");
    EXPECT_EQ(destinationNames(dst), (std::vector<std::string>{"x", "x.part"}));
    auto v = job->verify({partial, plain}, dst.string(), false);
    EXPECT_TRUE(v.missing.empty());
    EXPECT_EQ(v.dst.size(), 2u);
}

TEST_F(CopyTest, ASourceThatChangesSizeIsRetriedWithoutPause) {
    // A pipe reports size 0 but delivers bytes: the size at the start of each try is wrong.
    ASSERT_EQ(::mkfifo((src / "cresce").c_str(), 0600), 0);
    // On Linux, opening a pipe for both directions does not wait for a reader. The descriptor has
    // to stay open across the copy, because the queued bytes are discarded once the last one
    // closes.
    int writer = ::open((src / "cresce").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, std::string(100, 'c').data(), 100), 100);
    auto job = makeJob();
    CopyResult result = job->copyOne((src / "cresce").string());
    ::close(writer);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "tamanho diferente após copiar");
    // Unlike a missing source or a blocked destination, a size mismatch leads to no sleep between
    // the tries.
    EXPECT_TRUE(sleeps().empty());
    EXPECT_TRUE(destinationNames(dst).empty()) << "no partial file left";
}

TEST_F(CopyTest, AVanishedSourceFailsAfterPausesOf150Seconds) {
    auto job = makeJob();
    // The file was never created, so the call goes through the whole series of pauses before it
    // gives up.
    CopyResult result = job->copyOne((src / "sumiu.txt").string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.bytes, 0);
    EXPECT_EQ(result.error, "sumiu da origem");
    auto pauses = sleeps();
    EXPECT_EQ(pauses, (std::vector<double>{10, 20, 30, 40, 50}));
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0.0), 150);
}

TEST_F(CopyTest, CloudOnlyFiles) {
    auto path = source("nuvem.bin", "conteúdo baixado");
    if (!markCloudOnly(path)) GTEST_SKIP() << "no user attributes here";
    // The link target is relative to the link's own folder. The target carries the mark and the
    // link does not, which is what the second check below relies on.
    fs::create_symlink("nuvem.bin", src / "atalho");
    EXPECT_TRUE(isCloudOnly(path));
    EXPECT_FALSE(isCloudOnly((src / "atalho").string())) << "links are not followed";
    EXPECT_FALSE(isCloudOnly((src / "nenhum").string()));
    auto job = makeJob();
    // Never delivered: the read went through but the file is still only in the cloud.
    CopyResult never = job->copyOne(path);
    EXPECT_FALSE(never.ok);
    EXPECT_EQ(never.error, "download não aconteceu: ?");
    // Twice the pauses of an ordinary failure, 300 seconds in all instead of 150.
    EXPECT_EQ(sleeps(), (std::vector<double>{20, 40, 60, 80, 100}));
    EXPECT_FALSE(fs::exists(dst / "nuvem.bin"));
    // The provider's own text when it cannot even be opened.
    job->hydrator = [](const std::string&) { return std::optional<std::string>("não abriu"); };
    EXPECT_EQ(job->copyOne(path).error, "download não aconteceu: não abriu");
    // Delivered during the read.
    clock.clearSleeps();
    int hydrations = 0;
    // Plays the provider: the real hydrate reads the file, then the mark is removed as a finished
    // download would do. Without the removal the copy would fail as in the first call.
    job->hydrator = [&](const std::string& file) {
        ++hydrations;
        auto result = hydrate(file);
        ::removexattr(file.c_str(), placeholderAttribute);
        return result;
    };
    CopyResult delivered = job->copyOne(path);
    EXPECT_TRUE(delivered.ok);
    EXPECT_EQ(hydrations, 1);
    EXPECT_EQ(readText(dst / "nuvem.bin"), "conteúdo baixado");
    EXPECT_TRUE(sleeps().empty());
}

TEST_F(CopyTest, ModificationTimeIsCarriedToTheNanosecond) {
    auto job = makeJob();
    auto path = source("foto.jpg", std::string(5000, 'f'));
    // The first entry is the access time, left untouched by UTIME_OMIT; the second sets the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(job->copyOne(path).ok);
    struct stat copy {};
    ASSERT_EQ(::stat((dst / "foto.jpg").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1500000000);
    // A copy that kept only microseconds would give 123456000 here.
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
}

TEST_F(CopyTest, SourceSizeOfCloudOnlyFilesComesFromTheDoneList) {
    auto path = source("n.bin", "123");
    if (!markCloudOnly(path)) GTEST_SKIP() << "no user attributes here";
    auto job = makeJob();
    // Three bytes are on disk, yet the size stays unknown while the file is marked and its path is
    // not in the done list.
    EXPECT_EQ(job->sourceSize(path), std::nullopt);
    job->recordDone("n.bin", 3);
    EXPECT_EQ(job->sourceSize(path), 3);
    // An unmarked file needs no entry in the done list: its own 2 bytes are the answer.
    EXPECT_EQ(job->sourceSize(source("local.txt", "12")), 2);
    EXPECT_EQ(job->sourceSize((src / "nenhum").string()), std::nullopt);
}

}  // namespace
