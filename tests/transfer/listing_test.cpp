/*
 * Checks how a Job divides a source tree into parts, lists the files of each, and turns a source
 * path into its key and its destination path. One fixture tree holds the awkward entries: hidden
 * files, system litter, links, a pipe and a name with a separate accent. Results are compared as
 * whole ordered lists, so both a missing entry and a wrong order fail.
 */
#include "fixture.h"

namespace {

class ListingTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        for (const char* file : {"root.txt", ".hidden_root", "Thumbs.db", "thumbs.db", "desktop.ini", ".DS_Store",
                                 "Icon\r", "cafe\xcc\x81.txt", "T/t1.txt", "U/u.txt", "U/b/x.txt", "U/b/deep/y.txt",
                                 "U/b/.DS_Store", "U/A/a.txt", "U/A/desktop.ini/inner.txt", ".dot/d.txt",
                                 "Zeta/z/z.txt", "alfa/f.txt"}) {
            writeText(src / file, file);
        }
        // The target is resolved from the link's own folder, so "../T" inside U leads to the T at
        // the top of the source.
        fs::create_symlink("../T", src / "U" / "linkdir");
        fs::create_symlink("T", src / "linktop");
        fs::create_symlink("root.txt", src / "U" / "link.txt");
        ASSERT_EQ(::mkfifo((src / "U" / "b" / "pipe").c_str(), 0600), 0);
    }
    std::vector<std::string> full(std::vector<std::string> relative) const {
        for (auto& path : relative) path = src.string() + "/" + path;
        return relative;
    }
};

TEST_F(ListingTest, PartsInTextOrder) {
    auto job = makeJob();
    std::string s = src.string();
    // Each top folder gives one part for its loose files, even Zeta, which has none, and each
    // folder one level below gives a recursive part. The link inside U counts as such a folder,
    // while the one at the top gives no part. Capitals sort before small letters, so Zeta precedes
    // alfa.
    std::vector<Part> expected = {
        {"(arquivos soltos na raiz)", s, false},
        {".dot/(arquivos soltos)", s + "/.dot", false},
        {"T/(arquivos soltos)", s + "/T", false},
        {"U/(arquivos soltos)", s + "/U", false},
        {"U/A", s + "/U/A", true},
        {"U/b", s + "/U/b", true},
        {"U/linkdir", s + "/U/linkdir", true},
        {"Zeta/(arquivos soltos)", s + "/Zeta", false},
        {"Zeta/z", s + "/Zeta/z", true},
        {"alfa/(arquivos soltos)", s + "/alfa", false},
    };
    EXPECT_EQ(job->buildParts(), expected);
}

TEST_F(ListingTest, ListingsByPart) {
    auto job = makeJob();
    struct Case {
        std::string folder;
        bool recursive;
        std::vector<std::string> expected;
    };
    // Litter names match by exact case, so thumbs.db is listed and Thumbs.db is not, and they
    // apply to files only: the folder desktop.ini is entered. A link is followed when it is the
    // starting folder, but not when met on the way, so the full listing has no U/linkdir/t1.txt.
    const std::vector<Case> cases = {
        {"", false, {".hidden_root", "cafe\xcc\x81.txt", "root.txt", "thumbs.db"}},
        {"U", false, {"U/u.txt"}},
        {"U/b", true, {"U/b/deep/y.txt", "U/b/pipe", "U/b/x.txt"}},
        {"U/A", true, {"U/A/a.txt", "U/A/desktop.ini/inner.txt"}},
        {"U/linkdir", true, {"U/linkdir/t1.txt"}},
        {"Zeta", false, {}},
        {"Zeta", true, {"Zeta/z/z.txt"}},
        {"missing", true, {}},
        {"missing", false, {}},
        {"",
         true,
         {".dot/d.txt", ".hidden_root", "T/t1.txt", "U/A/a.txt", "U/A/desktop.ini/inner.txt", "U/b/deep/y.txt",
          "U/b/pipe", "U/b/x.txt", "U/u.txt", "Zeta/z/z.txt", "alfa/f.txt", "cafe\xcc\x81.txt", "root.txt",
          "thumbs.db"}},
    };
    for (const auto& c : cases) {
        std::string folder = c.folder.empty() ? src.string() : (src / c.folder).string();
        EXPECT_EQ(job->listFiles(folder, c.recursive), full(c.expected)) << c.folder << " " << c.recursive;
    }
}

TEST_F(ListingTest, DecomposedNamesAreKeyedComposedButWrittenAsTheyAre) {
    auto job = makeJob();
    std::string decomposed = src.string() + "/Fotos/cafe\xcc\x81/n\xcc\x83.jpg";
    // The key joins e and the accent CC 81 into C3 A9, so both spellings of a name share one
    // entry; the destination path below keeps the original bytes.
    EXPECT_EQ(job->rel(decomposed), "Fotos/caf\xc3\xa9/\xc3\xb1.jpg");
    EXPECT_EQ(job->dstOf(decomposed), dst.string() + "/Fotos/cafe\xcc\x81/n\xcc\x83.jpg");
    EXPECT_EQ(job->rel(src.string() + "/a/b.txt"), "a/b.txt");
}

TEST_F(ListingTest, TextOrderIsByCodePointWithEquivalentFormsEqual) {
    std::vector<std::string> names = {"alfa", "Zeta", "\xc3\xa9", "e\xcc\x81", "f", "E", "_", "\xf0\x9f\x98\x80"};
    sortText(names);
    // The spelling with a separate accent sorts as U+00E9, after f, although its first byte is a
    // plain e. The two equal spellings keep their input order.
    std::vector<std::string> expected = {"E", "Zeta", "_", "alfa", "f", "\xc3\xa9", "e\xcc\x81", "\xf0\x9f\x98\x80"};
    EXPECT_EQ(names, expected);
}

TEST_F(ListingTest, AnEmptyOrUnreadableRootGivesOnlyTheRootPart) {
    for (bool exists : {true, false}) {
        auto a = args();
        a.src = (root / (exists ? "vazia" : "nenhuma")).string();
        if (exists) fs::create_directories(a.src);
        auto job = makeJob(a);
        EXPECT_EQ(job->buildParts(), (std::vector<Part>{{"(arquivos soltos na raiz)", a.src, false}}));
        EXPECT_TRUE(job->listFiles(a.src, true).empty());
        EXPECT_TRUE(job->listFiles(a.src, false).empty());
    }
}

}  // namespace

namespace {

TEST_F(ListingTest, AnUnreadableFolderContributesNothing) {
    // Root ignores permission bits, so the folder closed below would still be readable.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::permissions(src / "U" / "b", fs::perms::none);
    auto job = makeJob();
    auto files = job->listFiles(src.string(), true);
    // Restored before the checks, because the teardown reopens only the root folder and could not
    // delete the contents of a closed one.
    fs::permissions(src / "U" / "b", fs::perms::owner_all);
    // The rest of the tree must still be listed; without this an empty result would pass the loop
    // below.
    EXPECT_EQ(std::count(files.begin(), files.end(), (src / "U" / "u.txt").string()), 1);
    for (const auto& file : files) EXPECT_EQ(file.find("/U/b/"), std::string::npos) << file;
}

}  // namespace
