// The junk summary over a fixture home: what is listed, in which order, the temporary folder's
// other users, the 600 s throttle on a fake clock, and dropped requests.

#include "main/monitor/care_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/app/entry.h"
#include "platform/task/task.h"
#include "tests/main/monitor/fixture_tree.h"
#include "tests/support/main_loop.h"

namespace {

using monitortest::Tree;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// `bytes` really allocated on disk at `path`; what the file takes (blocks × 512).
double allocate(const fs::path& path, off_t bytes) {
    // O_CREAT makes the file but not its folders.
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    // Reserves real blocks; a file merely extended to this length would be sparse and take almost
    // no disk space. The error is the return value, not errno.
    EXPECT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
    struct stat status {};
    ::fstat(fd, &status);
    ::close(fd);
    // Can exceed `bytes`, since file systems allocate whole blocks, so tests compare with this
    // result and not with the size they asked for.
    return double(status.st_blocks) * 512;
}

// A home whose XDG folders and temporary folder are the test's own.
class CareTest : public ::testing::Test {
protected:
    // Saves the old values before replacing them: `home` and the environment belong to the process
    // and would otherwise carry over into later tests.
    void SetUp() override {
        savedHome = home;
        home = root.path().string();
        for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            // Copies the text, because a later setenv may invalidate the pointer getenv gave. The
            // optional keeps a variable that was unset apart from one set to nothing.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / ".local/state").c_str(), 1);
        ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
        platform::setClock(&clock);
    }
    void TearDown() override {
        // The clock is a member of this fixture, so it is taken out of use before it is destroyed.
        platform::setClock(nullptr);
        home = savedHome;
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // A scan's whole result: the request ran and published.
    bool scanned(CareScan& care, bool force) {
        // Call this only while no scan runs: during one, `scanning` is true for a dropped request
        // too, and the wait would run to its limit.
        bool done = false;
        care.refresh(force, [&] { done = true; });
        if (!care.scanning) return false;  // dropped
        return testsupport::waitUntil([&] { return done; });
    }
    static std::vector<std::string> names(const CareScan& care) {
        std::vector<std::string> list;
        for (const auto& item : care.items) list.push_back(item.name);
        return list;
    }

    Tree root{"hlv-care"};
    platform::FakeClock clock{std::chrono::system_clock::now()};
    std::string savedHome;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(CareListed, AboveFiftyMegabytesLargestFirstTiesInTableOrder) {
    using Item = CareScan::Item;
    // The limit is exclusive: 5e7 is left out and 5e7 + 1 is listed. The two entries of 6e7 keep
    // the order they have here.
    std::vector<Item> measured = {
        {"Caches de apps", "", 6e7, "/c"},          {"Temporários", "", 5e7, "/t"},
        {"Registros (logs)", "", 9e7, "/l"},        {"Lixeira", "", 6e7, "/x"},
        {"Xcode · DerivedData", "", 5e7 + 1, "/d"},
    };
    auto listed = CareScan::listed(measured);
    std::vector<std::string> order;
    for (const auto& item : listed) order.push_back(item.name);
    EXPECT_EQ(order,
              (std::vector<std::string>{"Registros (logs)", "Caches de apps", "Lixeira", "Xcode · DerivedData"}));
    EXPECT_TRUE(CareScan::listed({}).empty());
}

TEST_F(CareTest, ListsTheLocationsOfThisHomeAndCountsOnlyOurTemporaryFiles) {
    // The cache and the trash ask for the same size, so their order in the result comes from the
    // table, after the larger temporary folder.
    double cache = allocate(root / ".cache/thumbnails/large/a.png", 60'000'000);
    double trash = allocate(root / ".local/share/Trash/files/video.mov", 60'000'000);
    allocate(root / ".local/state/app/log.txt", 1'000'000);  // too small to list
    double temporary = allocate(root / "tmp/work/render.tmp", 70'000'000);
    // Another user's file beside ours.
    allocate(root / "tmp/someone-else.iso", 100'000'000);
    // Giving a file to another user needs the privilege to do so; without it the test stops here.
    // Were this file counted, the temporary folder would show about 170 MB instead of 70.
    ASSERT_EQ(::chown((root / "tmp/someone-else.iso").c_str(), 65534, 65534), 0);

    auto care = std::make_shared<CareScan>();
    EXPECT_EQ(care->total(), 0);
    ASSERT_TRUE(scanned(*care, false));  // the first unforced request runs
    EXPECT_EQ(names(*care), (std::vector<std::string>{"Temporários", "Caches de apps", "Lixeira"}));
    ASSERT_EQ(care->items.size(), 3u);
    EXPECT_EQ(care->items[0],
              (CareScan::Item{"Temporários", "arquivos de trabalho que sobraram", temporary, (root / "tmp").string()}));
    EXPECT_EQ(care->items[1].bytes, cache);
    EXPECT_EQ(care->items[1].path, (root / ".cache").string());
    EXPECT_EQ(care->items[2].path, (root / ".local/share/Trash").string());
    EXPECT_DOUBLE_EQ(care->total(), temporary + cache + trash);
    // Exact equality holds because the fake clock stands still during the scan.
    EXPECT_EQ(care->at, clock.now());
    EXPECT_FALSE(care->scanning);
}

TEST_F(CareTest, UnforcedRequestsWaitSixHundredSecondsAndRequestsDuringAScanAreDropped) {
    auto care = std::make_shared<CareScan>();
    ASSERT_TRUE(scanned(*care, false));
    // The dropped request at 599 s does not restart the wait: one more second makes 600 since the
    // last scan that ran, and that is enough.
    clock.advance(599s);
    EXPECT_FALSE(scanned(*care, false));
    clock.advance(1s);
    EXPECT_TRUE(scanned(*care, false));
    clock.advance(1s);
    EXPECT_TRUE(scanned(*care, true));

    int first = 0, second = 0;
    // Calls refresh directly, since scanned() would wait for the first scan to finish before the
    // second request could be made.
    care->refresh(true, [&] { ++first; });
    care->refresh(true, [&] { ++second; });  // forced, but a scan runs
    ASSERT_TRUE(testsupport::waitUntil([&] { return first == 1; }));
    // The condition is never met, so the wait uses its full limit and gives a late second callback
    // time to appear.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_EQ(second, 0);
}

TEST_F(CareTest, AfterTheTrashIsEmptiedAForcedScanDropsIt) {
    double cache = allocate(root / ".cache/big", 60'000'000);
    allocate(root / ".local/share/Trash/files/old.mov", 80'000'000);
    auto care = std::make_shared<CareScan>();
    ASSERT_TRUE(scanned(*care, true));
    EXPECT_EQ(names(*care), (std::vector<std::string>{"Lixeira", "Caches de apps"}));
    root.remove(".local/share/Trash/files/old.mov");
    // Only 1 s after the last scan, so the request below runs because it is forced. The emptied
    // trash folder remains but falls under the listing limit.
    clock.advance(1s);
    ASSERT_TRUE(scanned(*care, true));
    EXPECT_EQ(names(*care), std::vector<std::string>{"Caches de apps"});
    EXPECT_DOUBLE_EQ(care->total(), cache);
}

}  // namespace
