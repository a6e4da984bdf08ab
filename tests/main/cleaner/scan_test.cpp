// What files take on disk: blocks, not lengths; folder trees without following links; one
// user's files in a shared folder. What each cleaner category finds in a real home folder, and
// what it must never list.

#include "main/cleaner/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "main/cleaner/cleaner.h"
#include "tests/main/cleaner/fixture_home.h"
#include "tests/support/child_process.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Makes a file that really takes room and returns the room fstat reports, not the bytes asked for,
// since a file system may round up. The tests can therefore compare sums exactly. posix_fallocate
// returns its error number instead of setting errno, hence the comparison with 0.
double allocate(const fs::path& path, off_t bytes) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
    struct stat status {};
    ::fstat(fd, &status);
    ::close(fd);
    // st_blocks counts units of 512 bytes whatever the block size of the file system.
    return double(status.st_blocks) * 512;
}

TEST(ScanAllocated, BlocksOfFilesAndOfWholeTreesWithoutFollowingLinks) {
    testsupport::TempFolder root{"hlv-scan"};
    double big = allocate(root / "tree/a.bin", 3 << 20);
    // Dot names count here, unlike in Scan::children: the expected sum includes this file.
    double hidden = allocate(root / "tree/.hidden/deep/b.bin", 1 << 20);
    double outside = allocate(root / "outside/huge.bin", 8 << 20);
    // Following either link would add the 8 MiB of huge.bin to a tree that holds 4 MiB.
    fs::create_symlink(root / "outside/huge.bin", root / "tree/link-to-file");
    fs::create_symlink(root / "outside", root / "tree/link-to-folder");
    // A sparse file counts what it really holds, not its length.
    {
        int fd = ::open((root / "tree/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // One GiB long without a single written byte, so it must add nothing to the sum below.
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    // An exact sum: the blocks that folders themselves take on some file systems must not be added
    // either.
    EXPECT_EQ(Scan::allocated((root / "tree").string()), big + hidden);
    EXPECT_EQ(Scan::allocated((root / "outside/huge.bin").string()), outside);
    EXPECT_EQ(Scan::allocated((root / "missing").string()), 0);
    EXPECT_LT(Scan::allocated((root / "tree/link-to-file").string()), outside);  // the link's own blocks
}

TEST(ScanAllocated, WithAnOwnerOnlyThatUsersFilesCount) {
    testsupport::TempFolder root{"hlv-scan"};
    double mine = allocate(root / "shared/mine.tmp", 2 << 20);
    allocate(root / "shared/theirs/theirs.tmp", 4 << 20);
    // Giving a file to another user needs privileges, so the test stops here when run without
    // them.
    ASSERT_EQ(::chown((root / "shared/theirs/theirs.tmp").c_str(), 65534, 65534), 0);
    // The folder "theirs" still belongs to this user; the owner is checked file by file, so only
    // the 2 MiB of mine.tmp are left.
    EXPECT_EQ(Scan::allocated((root / "shared").string(), ::getuid()), mine);
    EXPECT_GT(Scan::allocated((root / "shared").string()), mine);
    // The owner also decides when the path is a single file rather than a folder.
    EXPECT_EQ(Scan::allocated((root / "shared/theirs/theirs.tmp").string(), ::getuid()), 0);
}

TEST(ScanAllocated, ALinkToABigFolderMeasuresItsOwnBlocksAndEmptyThingsNothing) {
    testsupport::TempFolder root{"hlv-scan"};
    allocate(root / "big/a.bin", 16 << 20);
    fs::create_symlink(root / "big", root / "link");
    fs::create_directories(root / "empty");
    struct Case {
        const char* path;
        double atMost;
    };
    // Upper bounds, because a link may take a block of its own on some file systems. 64 KiB leaves
    // room for that and stays far below the 16 MiB behind the link.
    for (const Case& c : {Case{"link", 64 * 1024}, Case{"empty", 0}, Case{"missing", 0}}) {
        EXPECT_LE(Scan::allocated((root / c.path).string()), c.atMost) << c.path;
    }
    // The variant that can be stopped measures the same, and nothing once stopped.
    EXPECT_EQ(Scan::allocated((root / "big").string(), Scan::Poll([] { return false; })),
              Scan::allocated((root / "big").string()));
    EXPECT_FALSE(Scan::allocated((root / "big").string(), Scan::Poll([] { return true; })));
}

TEST(ScanCloudName, ProviderFoldersWithAccountSuffixesAndDropboxAnywhereAtTheTop) {
    const std::string home = "/home/ana";
    struct Case {
        std::string path;
        std::optional<std::string> provider;
    };
    // The provider comes from the first folder below the home, or from the one below CloudStorage,
    // where an account suffix may follow the name. A folder in CloudStorage that matches no known
    // provider gives nothing, as HALVORA-Nuvem shows.
    for (const Case& c : std::vector<Case>{
             {home + "/CloudStorage/GoogleDrive-ana@x.com/a.mov", "Google Drive"},
             {home + "/GoogleDrive/a.mov", "Google Drive"},
             {home + "/CloudStorage/OneDrive-Pessoal/a", "OneDrive"},
             {home + "/OneDrive/a", "OneDrive"},
             {home + "/CloudStorage/Dropbox-Empresa/a", "Dropbox"},
             {home + "/Meu Dropbox (Empresa)/a", "Dropbox"},
             {home + "/Documents/Dropbox/a", std::nullopt},  // only a folder directly in the home
             {home + "/CloudStorage/HALVORA-Nuvem/a", std::nullopt},
             {"/home/anabel/Dropbox/a", std::nullopt},  // another home that merely starts alike
             {"/srv/GoogleDrive/a", std::nullopt},
         }) {
        EXPECT_EQ(Scan::cloudName(c.path, home), c.provider) << c.path;
    }
}

TEST(ScanChildren, VisibleEntriesOnlyAndNothingForAFolderThatCannotBeListed) {
    testsupport::TempFolder root{"hlv-scan"};
    fs::create_directories(root / "f/sub");
    cleanerfixture::file(root / "f/a", 1);
    cleanerfixture::file(root / "f/.hidden", 1);
    auto children = Scan::children((root / "f").string());
    // A folder is read in no particular order, so the names are sorted before the comparison.
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::string>{(root / "f/a").string(), (root / "f/sub").string()}));
    EXPECT_TRUE(Scan::children((root / "missing").string()).empty());
    EXPECT_TRUE(Scan::children((root / "f/a").string()).empty());
}

TEST(RecentFiles, VisitedElseModifiedStampsByDecodedPath) {
    // Covers percent escapes and XML entities in the address, an address that is no local file,
    // and a stamp that cannot be read with no other to fall back on.
    auto recent = RecentFiles::parse(
        "<xbel><bookmark href=\"file:///home/ana/V%C3%ADdeo%20novo.mp4\" added=\"2020-01-01T00:00:00Z\" "
        "modified=\"2021-03-04T05:06:07.5Z\" visited=\"2022-08-09T10:11:12.123456Z\"/>"
        "<bookmark href=\"file:///home/ana/a&amp;b.pdf\" modified=\"2021-03-04T05:06:07Z\" "
        "visited=\"1969-12-31T23:59:59Z\"/>"
        "<bookmark href=\"https://example.com/x\" visited=\"2022-01-01T00:00:00Z\"/>"
        "<bookmark href=\"file:///home/ana/broken\" visited=\"nonsense\"/></xbel>");
    // Expected stamps are whole seconds since 1970: 2022-08-09T10:11:12.123456Z becomes
    // 1660039872, without its fraction.
    auto at = [](int64_t seconds) { return BigItem::Date(std::chrono::seconds(seconds)); };
    // Both stamps are valid here, and the visit of 2022 wins over the change of 2021.
    EXPECT_EQ(recent.lastUsed("/home/ana/Vídeo novo.mp4"), at(1660039872));
    EXPECT_EQ(recent.lastUsed("/home/ana/a&b.pdf"), at(1614834367));  // "never visited" falls back
    EXPECT_EQ(recent.lastUsed("/home/ana/broken"), std::nullopt);
    EXPECT_EQ(recent.lastUsed("/x"), std::nullopt);
    EXPECT_EQ(RecentFiles::parse("<xbel><bookmark").lastUsed("/x"), std::nullopt);  // cut short: no crash
}

// One home for every category's search: what each keeps next to the look-alikes it must drop.
class CleanerScanHome : public ::testing::Test {
protected:
    // Builds the home once for all tests of the suite. They compare exact sets, so a test that
    // adds a file here must remove it again. The room is really reserved, so the disk needs over 3
    // GB free.
    static void SetUpTestSuite() {
        using namespace cleanerfixture;
        root_ = new testsupport::TempFolder("hlv-cleaner-home");
        const fs::path home = root_->path();
        // Both places for applications are moved into the fixture, or the result would depend on
        // the programs and packages installed on the machine.
        roots_ = new ScanRoots(ScanRoots::under(home.string()));
        roots_->appFolders = {(home / "opt").string(), (home / "Applications").string()};
        roots_->packageLists = (home / "dpkg-info").string();
        const fs::path data = roots_->dataHome, cache = roots_->cacheHome;

        // "grandes": held blocks decide, not the length.
        file(home / "Big/kept.bin", 950 * MB, 1100 * MB);
        // Longer than kept.bin and still dropped: the limit lies between the 890 MB held here and
        // the 950 MB held there.
        file(home / "Big/under.bin", 890 * MB, 1200 * MB);
        file(home / "Big/sparse.bin", 0, 2000 * MB);
        // "videos" and the places no search enters.
        file(home / "Videos/Film.MKV", 60 * MB);
        // This and the next file are equally long, so only the room they hold tells them apart: 46
        // MB is enough, 44 MB is not.
        file(home / "Videos/just-over.mp4", 46 * MB, 53 * MB);
        file(home / "Videos/just-under.mp4", 44 * MB, 53 * MB);
        // Exactly 50 MiB long (50 × 1024 × 1024) and dropped, although it holds more than
        // just-over.mp4. The length must exceed 50 MiB, which 53 MB does.
        file(home / "Videos/not-longer.mp4", 52428800);
        file(home / "Videos/notes.txt", 60 * MB);
        // Hidden folders and hidden files are both passed over, each with a video that is
        // otherwise big enough.
        file(home / ".hidden/v.mp4", 60 * MB);
        file(home / "Videos/.v.mp4", 60 * MB);
        // These three folders of the data home are left out, while Filmes beside them is searched,
        // even though the data home itself lies under a hidden folder.
        file(data / "Trash/files/v.mp4", 60 * MB);
        file(data / "flatpak/app/v.mp4", 60 * MB);
        file(data / "HALVORA/pending/v.mp4", 60 * MB);
        file(data / "Filmes/kept.mp4", 60 * MB);
        file(home / "CloudStorage/GoogleDrive-ana/clip.mov", 60 * MB);
        // Lies beside the home so that the link "linked" is the only way to it from inside. It
        // carries the home's name to keep two runs apart, and needs its own removal in
        // TearDownTestSuite.
        const fs::path outside = home.parent_path() / ("hlv-outside-" + home.filename().string());
        file(outside / "v.mp4", 60 * MB);
        fs::create_symlink(outside, home / "linked");
        fs::create_symlink(home / "Videos/Film.MKV", home / "Videos/link.mkv");
        // "design", "docs", "instal".
        file(home / "Pictures/photo.JPG", 25 * MB);
        file(home / "Pictures/art.Ai", 25 * MB);
        // Below the limit for pictures, which lies between 15 and 25 MB.
        file(home / "Pictures/small.png", 15 * MB);
        file(home / "Docs/report.PDF", 12 * MB);
        file(home / "Docs/sheet.xlsx", 12 * MB);
        file(home / "Docs/text.odt", 12 * MB);
        // As big as the three documents that are kept, so only its type rules it out of "docs".
        file(home / "Docs/data.zip", 12 * MB);
        file(home / "Docs/tiny.pdf", 9 * MB);
        file(home / "Setup/x.DEB", 25 * MB);
        file(home / "Setup/y.tar.GZ", 25 * MB);
        file(home / "Setup/z.iso", 25 * MB);
        file(home / "Setup/w.txt", 25 * MB);
        // "apps": an AppImage, a folder with a program, look-alikes without one, a packaged one.
        file(home / "Applications/Tool.AppImage", 60 * MB, 0, 0755);
        // The executable bit is what makes the folder Suite an application; opt/Data is as big but
        // has no file with it.
        file(home / "opt/Suite/bin/suite", 60 * MB, 0, 0755);
        // Brings Suite to 61 MB, so it sorts ahead of the 60 MB Tool.AppImage when the largest
        // come first.
        file(home / "opt/Suite/share/data", 1 * MB);
        file(home / "opt/Data/readme", 60 * MB);
        file(home / "opt/Packaged/bin/run", 60 * MB, 0, 0755);
        // Has a program but holds only 1 MB, too little to be listed.
        file(home / "opt/Small/run", 1 * MB, 0, 0755);
        fs::create_directories(home / "dpkg-info");
        // The list names the parent folder as well as Packaged. Only Packaged may be dropped for
        // it: a line for the parent must not rule out Suite.
        std::ofstream(home / "dpkg-info/packaged.list") << (home / "opt").string() << "\n"
                                                        << (home / "opt/Packaged").string() << "\n";
        // Only the program is aged. The folder and its data file stay new, so a date of 40 days
        // can come from nowhere else.
        aged(home / "opt/Suite/bin/suite", 40);
        // "caches": children of the cache folder but the drive's replica, and the tools' caches.
        file(cache / "browser/blob", 60 * MB);
        // As big as the browser's cache and in the same folder, so only its place keeps it out.
        file(cache / "HALVORA/replica", 60 * MB);
        file(cache / "tiny/blob", 1 * MB);
        // This cache and the next lie outside the cache folder, and each is listed as a folder,
        // not by the file in it.
        file(home / ".gradle/caches/jar", 60 * MB);
        file(home / ".var/app/org.example.Tool/cache/blob", 60 * MB);
        // "downloads": old by the last access, unless the desktop saw it opened lately.
        file(home / "Downloads/old.bin", 20 * MB);
        file(home / "Downloads/recent.bin", 20 * MB);
        file(home / "Downloads/opened.bin", 20 * MB);
        // A folder in Downloads is one item: the result is old-folder, never the part inside it.
        file(home / "Downloads/old-folder/part", 20 * MB);
        file(home / "Downloads/small-old.bin", 5 * MB);
        // 91 days here and 89 for recent.bin enclose the age from which a download counts as old.
        aged(home / "Downloads/old.bin", 91);
        aged(home / "Downloads/recent.bin", 89);
        aged(home / "Downloads/opened.bin", 200);
        // Set after the part was written, because adding an entry renews the folder's modification
        // time. The part itself stays new, so the folder's own date must decide.
        aged(home / "Downloads/old-folder", 120);
        aged(home / "Downloads/small-old.bin", 300);
        // By its access time opened.bin is 200 days old, but the visit 3 days ago is more recent
        // and keeps it out of "downloads". The modified stamp of 300 days must not be taken
        // instead.
        recentlyUsed(data, "<bookmark href=\"file://" + (home / "Downloads/opened.bin").string() + "\" modified=\"" +
                               isoDaysAgo(300) + "\" visited=\"" + isoDaysAgo(3) + "\"/>\n");
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        // Comes before root_ is deleted, since the folder's name is built from it. With an error
        // code, a failed removal does not throw.
        fs::remove_all(root_->path().parent_path() / ("hlv-outside-" + root_->path().filename().string()), ignored);
        delete roots_;
        delete root_;
    }

    // Runs one search to its end and returns its paths relative to the home. fs::relative resolves
    // links, so a video listed through link.mkv would read as Film.MKV and merge with it in the
    // set; the test that compares ordered lists would show it twice.
    static std::set<std::string> found(const std::string& id) {
        std::set<std::string> names;
        for (const auto& item : Cleaner::scan(
                 id, [] { return false; }, *roots_)) {
            names.insert(fs::relative(item.path, root_->path()).string());
        }
        return names;
    }

    static testsupport::TempFolder* root_;
    static ScanRoots* roots_;
};
testsupport::TempFolder* CleanerScanHome::root_ = nullptr;
ScanRoots* CleanerScanHome::roots_ = nullptr;

TEST_F(CleanerScanHome, EachCategoryKeepsItsItemsAndNeverItsLookAlikes) {
    struct Case {
        std::string id;
        std::set<std::string> kept;
    };
    // The last id belongs to no category and must give an empty result, not an error.
    for (const Case& c : std::vector<Case>{
             {"grandes", {"Big/kept.bin"}},
             {"videos",
              {"Videos/Film.MKV", "Videos/just-over.mp4", ".local/share/Filmes/kept.mp4",
               "CloudStorage/GoogleDrive-ana/clip.mov"}},
             {"design", {"Pictures/photo.JPG", "Pictures/art.Ai"}},
             {"docs", {"Docs/report.PDF", "Docs/sheet.xlsx", "Docs/text.odt"}},
             {"instal", {"Setup/x.DEB", "Setup/y.tar.GZ", "Setup/z.iso"}},
             {"apps", {"Applications/Tool.AppImage", "opt/Suite"}},
             {"caches", {".cache/browser", ".gradle/caches", ".var/app/org.example.Tool/cache"}},
             {"downloads", {"Downloads/old.bin", "Downloads/old-folder"}},
             {"nada", {}},
         }) {
        EXPECT_EQ(found(c.id), c.kept) << c.id;
    }
}

// What an analysis shows, category by category in table order: each search's items in the order
// the table lists them at first: largest first, equal sizes in the order the search found them.
TEST_F(CleanerScanHome, EveryCategoryListsItsItemsLargestFirstEqualSizesAsFound) {
    // The three videos of 60 MB tie and stay in path order; just-over.mp4 comes last because its
    // 46 MB on disk count, not its 53 MB of length.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"grandes", {"Big/kept.bin"}},
        {"videos",
         {".local/share/Filmes/kept.mp4", "CloudStorage/GoogleDrive-ana/clip.mov", "Videos/Film.MKV",
          "Videos/just-over.mp4"}},
        {"design", {"Pictures/art.Ai", "Pictures/photo.JPG"}},
        {"docs", {"Docs/report.PDF", "Docs/sheet.xlsx", "Docs/text.odt"}},
        {"apps", {"opt/Suite", "Applications/Tool.AppImage"}},
        {"instal", {"Setup/x.DEB", "Setup/y.tar.GZ", "Setup/z.iso"}},
        {"caches", {".cache/browser", ".gradle/caches", ".var/app/org.example.Tool/cache"}},
    };
    for (const auto& [id, paths] : expected) {
        auto items = Cleaner::scan(
            id, [] { return false; }, *roots_);
        // Must be a stable sort: a plain one could swap items of equal size and lose the order in
        // which they were found.
        std::stable_sort(items.begin(), items.end(),
                         [](const BigItem& a, const BigItem& b) { return a.size > b.size; });
        std::vector<std::string> listed;
        for (const auto& item : items) {
            listed.push_back(fs::relative(item.path, root_->path()).string());
        }
        EXPECT_EQ(listed, paths) << id;
    }
}

// An analysis walks the home once for the five searches: each category still gets exactly what
// its own search finds (the same items with the same sizes, dates and providers, in the same
// order), also when three categories scan at once and the first walk serves the others.
TEST_F(CleanerScanHome, OneWalkGivesEachCategoryWhatItsOwnSearchFinds) {
    auto never = [] { return false; };
    std::map<std::string, std::vector<BigItem>> separate;
    // The reference: a separate search for each category, sharing nothing with the others.
    for (const auto& category : makeCategories()) separate[category->id] = Cleaner::scan(category->id, never, *roots_);

    auto oneWalk = Cleaner::scans(*roots_);
    for (const auto& category : makeCategories()) {
        // Compares whole items in the order found, without sorting, so a different order fails
        // too.
        EXPECT_EQ(oneWalk(category->id, never), separate[category->id]) << category->id;
    }

    auto cleaner = std::make_shared<Cleaner>();
    // A fixed capacity keeps the analysis independent of the disk the test runs on.
    cleaner->capacity = [] { return Scan::Capacity{1e12, 4e11}; };
    cleaner->build();
    // Has to be in place before analyze(), so that the analysis searches this home.
    cleaner->scanner = Cleaner::scans(*roots_);
    cleaner->analyze();
    // The analysis finishes in the background, so the test waits until each category reports done
    // before it reads the items.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(cleaner->categories.begin(), cleaner->categories.end(),
                           [](const auto& category) { return category->state == CatState::done; });
    }));
    for (const auto& category : cleaner->categories) {
        auto expected = separate[category->id];
        // The analysis keeps its items largest first while a search returns them as found, so the
        // reference gets the same sort.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const BigItem& a, const BigItem& b) { return a.size > b.size; });
        EXPECT_EQ(category->items, expected) << category->id;
    }
}

TEST_F(CleanerScanHome, ItemsCarryBlocksDatesAndProvidersAndSearchesComeSortedByPath) {
    auto videos = Cleaner::scan(
        "videos", [] { return false; }, *roots_);
    ASSERT_EQ(videos.size(), 4u);
    EXPECT_TRUE(std::is_sorted(videos.begin(), videos.end(),
                               [](const BigItem& a, const BigItem& b) { return a.path < b.path; }));
    for (const auto& item : videos) {
        EXPECT_EQ(item.size, cleanerfixture::blocksOf(item.path)) << item.path;
        EXPECT_TRUE(item.lastUsed) << item.path;
        // A provider is set for the clip in GoogleDrive-ana and for none of the other videos.
        EXPECT_EQ(item.cloud.has_value(), item.path.find("GoogleDrive") != std::string::npos) << item.path;
    }
    // An application was last used when its program was.
    auto apps = Cleaner::scan(
        "apps", [] { return false; }, *roots_);
    auto suite = std::find_if(apps.begin(), apps.end(), [](const BigItem& i) { return i.name() == "Suite"; });
    // Stops here if Suite is missing, because the lines below dereference the iterator.
    ASSERT_NE(suite, apps.end());
    ASSERT_TRUE(suite->lastUsed);
    double days = std::chrono::duration<double>(std::chrono::system_clock::now() - *suite->lastUsed).count() / 86400;
    // 0.01 day is about 14 minutes, which allows for the time between building the home and
    // reaching this line.
    EXPECT_NEAR(days, 40, 0.01);
    // The size is that of the whole folder, its data file included, though the date comes from the
    // program alone.
    EXPECT_EQ(suite->size, Scan::allocated((root_->path() / "opt/Suite").string()));
}

TEST_F(CleanerScanHome, APollTurningTrueMidWalkGivesNothing) {
    // The poll answers false twice and true from the third call on, so each search is stopped
    // after it has begun. What it had found by then must be discarded.
    for (const char* id : {"videos", "caches", "downloads", "apps"}) {
        int calls = 0;
        auto items = Cleaner::scan(
            id, [&] { return ++calls > 2; }, *roots_);
        EXPECT_TRUE(items.empty()) << id;
        // Proves that the poll did answer true, so the empty result comes from the stop.
        EXPECT_GT(calls, 2) << id;
    }
    // A walk stopped for one search of an analysis gives the other four nothing either.
    auto oneWalk = Cleaner::scans(*roots_);
    int calls = 0;
    EXPECT_TRUE(oneWalk("grandes", [&] { return ++calls > 2; }).empty());
    // These polls never ask to stop, yet the result stays empty: the stopped walk is not repeated
    // for them. A new analysis needs a new Cleaner::scans.
    for (const char* id : {"videos", "design", "docs", "instal"}) {
        EXPECT_TRUE(oneWalk(id, [] { return false; }).empty()) << id;
    }
}

TEST_F(CleanerScanHome, AMountInsideTheHomeIsNotEntered) {
    fs::path mountPoint = root_->path() / "Videos/mounted";
    fs::create_directories(mountPoint);
    // Mounting needs privileges that many test environments lack, so the test is skipped there.
    // The 200 MB leave room for the 60 MB video.
    if (::mount("hlv-test", mountPoint.c_str(), "tmpfs", 0, "size=200m") != 0) {
        GTEST_SKIP() << "no file system can be mounted here (" << std::strerror(errno) << ")";
    }
    cleanerfixture::file(mountPoint / "v.mp4", 60 * cleanerfixture::MB);
    // Searched while the mount is in place, but checked only after it is gone, so a failed check
    // cannot leave it behind.
    auto videos = found("videos");
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    fs::remove(mountPoint);
    EXPECT_EQ(videos.count("Videos/mounted/v.mp4"), 0u);
    // Shows that the walk went on through the rest of Videos and did not give up at the mount.
    EXPECT_EQ(videos.count("Videos/Film.MKV"), 1u);
}

TEST_F(CleanerScanHome, TheTestScanCommandPrintsEightLinesInTableOrderWithoutADisplay) {
    const fs::path home = root_->path();
    // Beside the home, not in it, so the program's output cannot become part of what it searches.
    fs::path output = home.parent_path() / ("hlv-test-scan-" + home.filename().string() + ".txt");
    testsupport::Child program;
    // Starts the real program with this home in its environment and the display variables empty.
    // The extra words after the option must not disturb it.
    ASSERT_TRUE(program.start(
        {HLV_APP_BIN, "--test-scan", "ignored", "words"},
        testsupport::environmentWith(
            {"HOME=" + home.string(), "XDG_DATA_HOME=" + roots_->dataHome, "XDG_CACHE_HOME=" + roots_->cacheHome,
             "XDG_CONFIG_HOME=" + (home / ".config").string(), "HLV_BASE=" + (home / ".hlv-base").string(),
             "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}),
        output.string()));
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 0);
    std::ifstream file(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    fs::remove(output);

    // The machine's own /opt is among the places apps come from.
    ScanRoots machine = *roots_;
    // Changes a copy, as the other tests share roots_. The program looks in the machine's /opt,
    // not in the fixture's opt folder, so the count there is taken with the same search and the
    // machine's package lists.
    machine.appFolders = {"/opt"};
    machine.packageLists = "/var/lib/dpkg/info";
    size_t optApps = Cleaner::scan(
                         "apps", [] { return false; }, machine)
                         .size();
    struct Expected {
        const char* id;
        size_t count;
    };
    // The 1 in "apps" is Tool.AppImage in the home's Applications; Suite does not count here. The
    // other numbers are the sizes of the sets expected above.
    const Expected expected[] = {{"grandes", 1},        {"videos", 4}, {"design", 2}, {"docs", 3},
                                 {"apps", 1 + optApps}, {"instal", 3}, {"caches", 3}, {"downloads", 2}};
    // Guards the loop below, which reads lines by index.
    ASSERT_EQ(lines.size(), 8u);
    // Only the id and the count are captured and compared. Size and duration vary from run to run,
    // so just their form is checked: one decimal each.
    std::regex shape(R"(^([a-z]+) (\d+) itens \d+\.\d GB \d+\.\ds$)");
    for (size_t index = 0; index < 8; ++index) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[index], parts, shape)) << lines[index];
        EXPECT_EQ(parts[1], expected[index].id);
        EXPECT_EQ(std::stoul(parts[2]), expected[index].count) << lines[index];
    }
}

}  // namespace
