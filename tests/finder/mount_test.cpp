// The real HLVFinder program on a real FUSE mount, against the stand-in server: what `ls -lR`,
// `cat` and hlv-transfer meet in the drive. Skipped where /dev/fuse cannot be used. The program
// owns a bus name and reads the keyring's one hand-over entry: "OnBus".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/dbus/bus_call.h"
#include "platform/dbus/bus_server.h"
#include "platform/fileprovider/drive_process.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/secret/secret.h"
#include "platform/signal/signal.h"
#include "tests/finder/drive_fixture.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/fuse.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using finderhost::generated;
using finderhost::holds;

using testsupport::eventually;

// One entry of the drive in the form in which the mount and the server's state can be compared.
// Folders carry 0 for size and time on both sides, so only their presence and kind count.
struct Entry {
    bool folder;
    int64_t size;
    int64_t modifiedMs;
    bool operator==(const Entry&) const = default;
};
// Lets GoogleTest print a differing entry in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << (entry.folder ? "pasta" : "arquivo") << " " << entry.size << " " << entry.modifiedMs;
}

// What `ls -lR` sees: every entry below `root` with its kind, size and time (lstat, no reads).
std::map<std::string, Entry> walk(const fs::path& root) {
    std::map<std::string, Entry> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        // EXPECT and not ASSERT, since ASSERT can be used only in a function that returns nothing.
        EXPECT_EQ(::lstat(it->path().c_str(), &info), 0) << it->path();
        bool folder = S_ISDIR(info.st_mode);
        // Puts seconds and nanoseconds together as milliseconds, the unit of the server's state: 5
        // s and 250,000,000 ns give 5250. The cast comes before the multiplication, so it is done
        // in 64 bits.
        seen[fs::relative(it->path(), root).string()] =
            Entry{folder, folder ? 0 : info.st_size,
                  folder ? 0 : int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
    }
    return seen;
}

// Runs the finder as a child process with a home, data and cache folder of its own, so the tests
// meet it as other programs do: through the mounted folder, the bus and its exit status. SetUp
// prepares the folders and the account but starts nothing. A test first seeds the server, then
// calls start(), and may stop or kill the program and start it again over the same data. Since the
// program is another process, its clock cannot be faked and these tests wait in real time.
class FinderMountOnBus : public finderhost::DriveServerTest {
protected:
    void SetUp() override {
        // Checked first, so that a machine without FUSE does not even bring the server up.
        if (auto why = testsupport::noFuse()) GTEST_SKIP() << *why;
        DriveServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* folder : {"home", "data", "cache"}) fs::create_directories(scratch / folder);
        // Resolved to a path without links, because the mount point is later searched as plain
        // text in the kernel's mount table.
        home = fs::canonical(scratch / "home");
        container = scratch / "data" / "group.app.halvora.cloud";
        fs::create_directories(container);
        platform::atomicWrite(container / "conta.json", json{{"server", server->base()}}.dump(), 0600);
        // A random domain gives each test a bus name and a replica of its own, so nothing left by
        // another run can answer for it.
        domain = "c" + platform::uuidText().substr(0, 8) + "00000000";
        name = "Teste" + platform::uuidText().substr(0, 6);
        // The folder the program makes out of HOME and the name. start() waits for a mount at
        // exactly this path, so the two must agree.
        mount = home / "CloudStorage" / ("HALVORA-" + name);
    }
    // The program is stopped first, while its server still lives. A test that killed it may leave
    // a dead mount, which has to go before the scratch folder around it can be removed.
    void TearDown() override {
        stop();
        if (platform::fuseMountedHere(mount)) platform::unmountFolder(mount, true);
        DriveServerTest::TearDown();
    }

    // Points the home, data and cache folders into the scratch folder, so the program does not
    // touch those of the person who runs the tests.
    std::vector<std::string> environment() const {
        return testsupport::environmentWith({"HOME=" + home.string(), "XDG_DATA_HOME=" + (scratch / "data").string(),
                                             "XDG_CACHE_HOME=" + (scratch / "cache").string()});
    }
    // HLVFinder for the test's domain, until its drive is mounted.
    void start() {
        // A failed ASSERT leaves only this function, so callers wrap start() in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        finder = std::make_unique<testsupport::Child>();
        ASSERT_TRUE(finder->start({HLV_FINDER_BIN, domain, name}, environment()));
        // Also ends when the program has exited, so that an early failure is reported with its
        // exit status instead of after the full wait.
        ASSERT_TRUE(eventually([&] { return platform::fuseMountedHere(mount) || finder->wait(0ms); }))
            << "never mounted";
        ASSERT_TRUE(platform::fuseMountedHere(mount)) << "HLVFinder left with " << finder->wait(0ms).value_or(-99);
    }
    void stop() {
        // Makes a second call harmless: a test may stop the drive itself, and TearDown stops it
        // again.
        if (!finder) return;
        platform::BusCall call(platform::finderBusName(domain), platform::finderObjectPath, platform::finderInterface,
                               "Stop");
        // The answer to the call is not looked at. What counts is that the process ends with 0
        // within 10 s and that the mount is gone.
        call.call(5s);
        EXPECT_EQ(finder->wait(10s), 0) << "Stop ends the program";
        EXPECT_FALSE(platform::fuseMountedHere(mount)) << "and unmounts";
        finder.reset();
    }
    // The account as `ls -lR` should show it: its folders (with those on the way) and files.
    std::map<std::string, Entry> account() {
        // The server's threads change this state while requests run, so it is read under the lock.
        std::lock_guard lock(server->mutex());
        json& state = server->groupState("files")[email];
        std::map<std::string, Entry> expected;
        // Adds the folders above a path, from the innermost out: "Fotos/2024/praia.jpg" gives
        // "Fotos/2024" and then "Fotos". Each pass cuts at the last slash and ends when none is
        // left.
        auto addFolders = [&](std::string path) {
            for (auto slash = path.rfind('/'); slash != std::string::npos; slash = path.rfind('/')) {
                path = path.substr(0, slash);
                expected[path] = Entry{true, 0, 0};
            }
        };
        for (const auto& folder : state["folders"]) {
            expected[folder.get<std::string>()] = Entry{true, 0, 0};
            addFolders(folder.get<std::string>());
        }
        for (const auto& [path, file] : state["files"].items()) {
            expected[path] = Entry{false, file["size"].get<int64_t>(), file["t"].get<int64_t>()};
            addFolders(path);
        }
        return expected;
    }
    // The partial download in the group container, if one is there.
    fs::path partial() const {
        // With the error code, a missing "baixando" gives no entries instead of an exception, so
        // this can be polled before the first download begins.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(container / "baixando", error))
            if (entry.path().extension() == ".part") return entry.path();
        return {};
    }
    // One element for each storage download, empty where the request had no Range. The size is
    // therefore the number of downloads, and an empty list means that nothing was fetched.
    std::vector<std::string> ranges() const {
        std::vector<std::string> found;
        for (const auto& request : downloads()) found.push_back(request.header("Range"));
        return found;
    }

    testsupport::TempFolder scratch{"hlv-mount"};
    fs::path home, container, mount;
    std::string domain, name;
    std::unique_ptr<testsupport::Child> finder;
};

TEST_F(FinderMountOnBus, LsShowsTheWholeAccountAndCatDownloadsOnDemand) {
    folderOnServer("Vazia");
    seed("Fotos/2024/praia.jpg", 300000);
    seed("Documentos/Ações/relatório.txt", 1234);
    seed("vazio.txt", 0);
    seed("leia-me.txt", 70000);
    // Makes the server send names in decomposed form. The expected map holds them as they were
    // seeded, so the comparison passes only if the drive composes them.
    devserver::files::Switches decomposed;
    decomposed.nfd = true;
    switches(decomposed);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(walk(mount), account()) << "names in NFC, sizes and times as the server has them";

    const fs::path photo = mount / "Fotos/2024/praia.jpg";
    struct stat info {};
    ASSERT_EQ(::stat(photo.c_str(), &info), 0);
    // A program can tell from the block count that the content is not on this machine. The size is
    // reported in full nevertheless.
    EXPECT_EQ(info.st_blocks, 0) << "not read yet: cloud-only";
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, ::getuid());
    ASSERT_EQ(::stat((mount / "Fotos").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // This read is what starts the download. The listing and the stat above fetched no content.
    EXPECT_TRUE(holds(photo, generated("Fotos/2024/praia.jpg", 300000)));
    ASSERT_EQ(::stat(photo.c_str(), &info), 0);
    // Blocks are counted in units of 512 bytes and rounded up: 300,000 bytes take 586.
    EXPECT_EQ(info.st_blocks, (300000 + 511) / 512) << "held whole";
    EXPECT_EQ(platform::readFile(mount / "vazio.txt"), "");
    EXPECT_TRUE(holds(mount / "Documentos/Ações/relatório.txt", generated("Documentos/Ações/relatório.txt", 1234)));
    server->clearRequests();
    EXPECT_TRUE(holds(photo, generated("Fotos/2024/praia.jpg", 300000)));
    EXPECT_TRUE(ranges().empty()) << "a second read comes from the replica";
}

TEST_F(FinderMountOnBus, ACatKilledMidFileResumesWhereItStopped) {
    // Large and slowed down, so that the reader can be killed while much of the file is still
    // missing.
    const int64_t size = 24 << 20;
    seed("grande.bin", size);
    ASSERT_NO_FATAL_FAILURE(start());
    fault({{"method", "GET"}, {"path", "/storage/"}, {"slow_ms", 10}});
    // A separate process, because SIGKILL gives it no chance to close the file: the drive has to
    // notice through the kernel that its reader is gone.
    testsupport::Child cat;
    ASSERT_TRUE(cat.start({"/bin/cat", (mount / "grande.bin").string()}, testsupport::environmentWith({}),
                          (scratch / "cortado").string()));
    fs::path partial;
    // Waits for more than 2 MiB, so that there is something worth resuming when the reader dies.
    ASSERT_TRUE(eventually([&] {
        partial = this->partial();
        std::error_code error;
        return !partial.empty() && fs::file_size(partial, error) > (2 << 20);
    }));
    cat.kill(SIGKILL);
    cat.wait(5s);
    // The last reader left: the download stops, and what arrived stays.
    int64_t held = 0;
    // The download has stopped once two looks 300 ms apart find the same size. That size is then
    // the exact offset the next request must start from.
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        int64_t now = static_cast<int64_t>(fs::file_size(partial, error));
        std::this_thread::sleep_for(300ms);
        int64_t later = static_cast<int64_t>(fs::file_size(partial, error));
        held = later;
        return !error && now == later;
    }));
    EXPECT_GT(held, 2 << 20);
    EXPECT_LT(held, size);
    struct stat info {};
    ASSERT_EQ(::stat((mount / "grande.bin").c_str(), &info), 0);
    // The blocks follow the bytes that are here, rounded up to 512, and not the full size of the
    // file.
    EXPECT_EQ(info.st_blocks, (held + 511) / 512) << "the partial download counts";

    server->clearFaults();
    server->clearRequests();
    EXPECT_TRUE(holds(mount / "grande.bin", generated("grande.bin", size)));
    // One request, beginning at the first byte not held, brings the remainder. A fresh start would
    // show an empty range.
    auto asked = ranges();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "bytes=" + std::to_string(held) + "-");
}

TEST_F(FinderMountOnBus, AServerChangeShowsAfterTheWorkingSetSignal) {
    seed("muda.txt", 1000);
    seed("sai.txt", 10);
    ASSERT_NO_FATAL_FAILURE(start());
    // Reading it first puts the old content into the replica, so the end of the test shows that a
    // held copy is replaced and not served again.
    EXPECT_TRUE(holds(mount / "muda.txt", generated("muda.txt", 1000)));
    ASSERT_TRUE(fs::exists(mount / "sai.txt"));
    removeOnServer("sai.txt");
    seed("entrou.txt", 20);
    // Another upload of muda.txt: new bytes, another size.
    removeOnServer("muda.txt");
    std::this_thread::sleep_for(4100ms);  // the listing is throttled for 4 s after the last one
    seed("muda.txt", 2000);
    // The domain goes along with the signal, naming the drive that is meant.
    ASSERT_TRUE(platform::emitSignal("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet", domain));
    // The signal returns before the drive has asked the server, so the result is awaited and not
    // expected at once.
    EXPECT_TRUE(eventually([&] { return fs::exists(mount / "entrou.txt") && !fs::exists(mount / "sai.txt"); }));
    EXPECT_TRUE(eventually([&] { return fs::file_size(mount / "muda.txt") == 2000; }));
    EXPECT_TRUE(holds(mount / "muda.txt", generated("muda.txt", 2000))) << "the new content";
}

TEST_F(FinderMountOnBus, ASignalWithinTheFourSecondsAfterAListingIsCarriedOutWhenTheyEnd) {
    seed("antes.txt", 10);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(fs::exists(mount / "antes.txt"));
    // Right after the drive's listing: the signal comes while the next one is held back.
    seed("depois.txt", 20);
    // Comes within the 4 s after the listing that start() and the lookup rest on. The drive must
    // remember the signal and act on it later, not drop it.
    ASSERT_TRUE(platform::emitSignal("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet", domain));
    // Looked up only, never listed: nothing but the signal can bring it in.
    EXPECT_TRUE(eventually([&] { return fs::exists(mount / "depois.txt"); }, 15s)) << requestLog();
}

TEST_F(FinderMountOnBus, AListingThatHangsAnswersFromTheKnownItemsAndShowsItsResultLater) {
    seed("Pasta/a.txt", 10);
    seed("Outra/c.txt", 10);
    ASSERT_NO_FATAL_FAILURE(start());
    // Opens the folder and reads its names, which is what makes the drive consider a new listing.
    // A mere lookup of a path does not list.
    auto names = [&](const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    };
    ASSERT_EQ(names(mount / "Pasta"), std::set<std::string>{"a.txt"});
    std::this_thread::sleep_for(4100ms);  // past the listing's hold: the next folder opened lists
    seed("Pasta/b.txt", 20);
    // The server takes the connection and then says nothing for a long while (less than the
    // client's own time-out, so that its answer does come).
    fault({{"method", "GET"}, {"path", "/api/files"}, {"delay_ms", 15000}});
    server->clearRequests();
    // Real time is measured here, with a clock that cannot be set back.
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(names(mount / "Pasta"), std::set<std::string>{"a.txt"}) << "what the drive knew";
    // The limit of 8 s lies between the two outcomes: about 3 s if the drive gives up waiting, 15
    // s if it waits for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << "answered after the drive's 3 s, not the server's 15";
    EXPECT_EQ(names(mount / "Outra"), std::set<std::string>{"c.txt"});
    int listings = 0;
    // Each comparison adds 0 or 1, so the sum is the number of sync listings since the log was
    // cleared.
    for (const auto& request : server->requests()) listings += request.target.find("all=sync") != std::string::npos;
    EXPECT_EQ(listings, 1) << "the next folder does not ask the silent server again";
    // Opens the folder again and again until the delayed answer has been merged. 40 s leaves room
    // for the whole 15 s delay.
    EXPECT_TRUE(eventually([&] { return names(mount / "Pasta").count("b.txt") > 0; }, 40s))
        << "the late listing shows once it came";

    // A listing that fails holds the next ones back like one that succeeds.
    std::this_thread::sleep_for(4100ms);
    server->clearFaults();
    // With "times" at 0 each listing fails, so a second one would show in the count and could not
    // succeed by chance.
    fault({{"method", "GET"}, {"path", "/api/files"}, {"status", 503}, {"times", 0}});
    server->clearRequests();
    EXPECT_EQ(names(mount / "Pasta"), (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(names(mount / "Outra"), std::set<std::string>{"c.txt"});
    listings = 0;
    for (const auto& request : server->requests()) listings += request.target.find("all=sync") != std::string::npos;
    EXPECT_EQ(listings, 1) << "one failed listing, then 4 s without asking";
}

TEST_F(FinderMountOnBus, HostileNamesNeverAppear) {
    // What each name leaves behind: "a//b.txt", "x/../y.txt", "c/./d.txt", "e/.." and "f/" leave
    // just the folder before the bad part, while "/abs.txt", "./ponto.txt" and ".." leave nothing.
    // "bom/ok.txt" is the one good path and shows whole.
    for (const char* path :
         {"a//b.txt", "/abs.txt", "x/../y.txt", "./ponto.txt", "c/./d.txt", "e/..", "f/", "..", "bom/ok.txt"}) {
        seed(path, 5);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    std::set<std::string> names;
    for (const auto& [path, entry] : walk(mount)) names.insert(path);
    EXPECT_EQ(names, (std::set<std::string>{"a", "bom", "bom/ok.txt", "c", "e", "f", "x"}))
        << "folders on the way show; no entry climbs, shows twice or has an empty name";
    EXPECT_FALSE(fs::exists(mount / "y.txt"));
    EXPECT_FALSE(fs::exists(mount / "b.txt"));
    EXPECT_FALSE(fs::exists(mount / "abs.txt"));
}

TEST_F(FinderMountOnBus, HlvTransferCopiesAFolderOfTheDriveWhole) {
    // Files from 1 byte to 2 MiB on three levels. None has been read yet, so the copy has to
    // download each one through the mount.
    std::map<std::string, int64_t> files = {
        {"Pasta/a.bin", 100000}, {"Pasta/sub/b.bin", 5}, {"Pasta/sub/fundo/c.bin", 2 << 20}, {"Pasta/d.txt", 1}};
    for (const auto& [path, size] : files) seed(path, size);
    ASSERT_NO_FATAL_FAILURE(start());
    // On the system's own disk the worker copies only into the home folder.
    const fs::path dest = home / "Destino", job = scratch / "job";
    fs::create_directories(dest);
    fs::create_directories(job);
    testsupport::Child worker;
    ASSERT_TRUE(worker.start({HLV_TRANSFER_BIN, "--src", (mount / "Pasta").string(), "--dst", dest.string(), "--job",
                              job.string(), "--name", "Drive", "--floor-gb", "0", "--real-floor-gb", "0"},
                             testsupport::environmentWith({"HOME=" + home.string()})));
    EXPECT_EQ(worker.wait(60s), 0) << platform::readFile(job / "log.txt").value_or("(sem log)");
    // The content of Pasta lands directly in the destination: "Pasta/sub/b.bin" is looked for at
    // "sub/b.bin". The expected bytes still follow from the full seeded path.
    for (const auto& [path, size] : files)
        EXPECT_TRUE(holds(dest / fs::path(path).lexically_relative("Pasta"), generated(path, size)));
}

TEST_F(FinderMountOnBus, WithoutTheHandOverTheKnownTreeListsAndAnUnfetchedFileIsRefused) {
    folderOnServer("Fotos");
    seed("Fotos/lido.jpg", 3000);
    seed("Fotos/nunca.jpg", 3000);
    ASSERT_NO_FATAL_FAILURE(start());
    // Kept to compare with the tree after the restart, when the server can no longer be asked.
    const auto seen = walk(mount);
    // Of the two files just this one is read while signed in, so later one is held and the other
    // is not.
    EXPECT_TRUE(holds(mount / "Fotos/lido.jpg", generated("Fotos/lido.jpg", 3000)));
    stop();

    // Done while the program is down, so the new process starts without a token and has only what
    // is on the disk.
    platform::deleteHandOver();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(walk(mount), seen) << "a drive seen once stays browsable";
    EXPECT_TRUE(holds(mount / "Fotos/lido.jpg", generated("Fotos/lido.jpg", 3000))) << "held";
    // Opening succeeds even now. The refusal comes with the first read, when the content is really
    // needed.
    int fd = ::open((mount / "Fotos/nunca.jpg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), -1);
    // The errno that belongs to notAuthenticated, carried through the kernel to the reading
    // program.
    EXPECT_EQ(errno, EACCES);
    ::close(fd);
}

TEST_F(FinderMountOnBus, ItNeverMountsOverAFolderThatHoldsSomething) {
    fs::create_directories(mount);
    std::ofstream(mount / "meu.txt") << "meu";
    testsupport::Child program;
    // Not started with start(), which would take the missing mount for a failure. Here the early
    // exit is the expected result.
    ASSERT_TRUE(program.start({HLV_FINDER_BIN, domain, name}, environment()));
    EXPECT_EQ(program.wait(10s), 1);
    EXPECT_FALSE(platform::fuseMountedHere(mount));
    EXPECT_EQ(platform::readFile(mount / "meu.txt"), "meu") << "nothing taken away";

    testsupport::Child wrong;
    // The slash would turn the name into two levels of folders. Exit status 2 sets a bad argument
    // apart from the 1 of a folder that is in use.
    ASSERT_TRUE(wrong.start({HLV_FINDER_BIN, domain, "a/b"}, environment()));
    EXPECT_EQ(wrong.wait(10s), 2) << "a name that cannot be a folder";
}

TEST_F(FinderMountOnBus, StartedByHandOverItsOwnDeadMountItClearsItAndServes) {
    seed("leia-me.txt", 5000);
    ASSERT_NO_FATAL_FAILURE(start());
    // SIGKILL lets the program do nothing more, so it cannot unmount.
    finder->kill(SIGKILL);
    finder->wait(5s);
    finder.reset();
    ASSERT_TRUE(platform::fuseMountedHere(mount)) << "the dead drive's mount stays behind";
    struct stat info {};
    // ENOTCONN is the kernel's answer for a FUSE mount whose program has died: the folder still
    // exists, but no one serves it.
    ASSERT_NE(::stat(mount.c_str(), &info), 0);
    ASSERT_EQ(errno, ENOTCONN) << "the folder answers only that it is not connected";

    // As a person starts it again: no app, no keeper, just the program.
    finder = std::make_unique<testsupport::Child>();
    // start() will not do here: it waits for a mount at this path, and the dead one would satisfy
    // it at once.
    ASSERT_TRUE(finder->start({HLV_FINDER_BIN, domain, name}, environment()));
    // The bus name shows that a new program runs, and the file's content that it serves the mount.
    // Neither can come from the dead one.
    ASSERT_TRUE(eventually(
        [&] {
            return platform::busNameHasOwner(platform::finderBusName(domain)) &&
                   platform::readFile(mount / "leia-me.txt") == generated("leia-me.txt", 5000);
        },
        20s))
        << "HLVFinder left with " << finder->wait(0ms).value_or(-99);
    // The kernel's table has a line for each mount, also for one that lies hidden beneath another
    // at the same path.
    std::string table = platform::readFile("/proc/self/mountinfo").value_or("");
    size_t mounts = 0;
    // The spaces around the path keep it from matching a longer path that begins the same. A
    // second hit would mean that the new mount was laid over the dead one.
    for (size_t at = table.find(" " + mount.string() + " "); at != std::string::npos;
         at = table.find(" " + mount.string() + " ", at + 1))
        ++mounts;
    EXPECT_EQ(mounts, 1u) << "the dead mount was cleared, not mounted over";
}

}  // namespace

// ---- Writing through the mount

class FinderWriteOnBus : public FinderMountOnBus {
protected:
    // The server's record of a file, or nothing if it has none at this path. It is taken under the
    // lock, as uploads may be arriving.
    std::optional<devserver::files::Held> held(const std::string& path) {
        std::lock_guard lock(server->mutex());
        return devserver::files::held(*server, email, path);
    }
    // The two markers keep a missing file and an unreadable one apart from an empty file, and make
    // a failed comparison readable.
    std::string onServer(const std::string& path) {
        auto file = held(path);
        return file ? platform::readFile(file->content).value_or("<unreadable>") : "<absent>";
    }
    // Runs a command in the drive's environment, for 60 s at most, and keeps its output for the
    // failure message. A command without an exit status gives -1, which no comparison with 0 can
    // pass.
    int run(const std::vector<std::string>& argv) {
        auto done = platform::runCapturing(argv, environment(), scratch.path(), 60s, 1s);
        output = done.output;
        return done.status.value_or(-1);
    }
    // Searches bodies and targets alike, as a name can reach the server in either.
    bool mentioned(const std::string& text) const {
        for (const auto& request : server->requests())
            if (request.body.find(text) != std::string::npos || request.target.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Gives 0 for a path that cannot be read, which differs from the inode of an existing file in
    // these comparisons.
    uint64_t inode(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }
    // Where the program keeps what the server does not have yet: "copies" holds the bytes and
    // "journal" the entry that says where they go.
    fs::path pending() const { return scratch / "data" / "HALVORA" / "replica" / domain; }
    std::string output;
};

TEST_F(FinderWriteOnBus, CpMkdirMvAndRmChangeTheServer) {
    {
        // The block releases the lock before the program starts, since the server needs it to
        // answer.
        std::lock_guard lock(server->mutex());
        devserver::files::Switches parts;
        parts.part = 1 << 20;
        devserver::files::setSwitches(*server, email, parts);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    // The larger file has 2,621,443 bytes. With parts of 1 MiB it goes up in three, the last one
    // shorter.
    const std::string small = generated("foto.jpg", 5000), big = generated("grande.bin", (5 << 19) + 3);
    platform::atomicWrite(scratch / "foto.jpg", small);
    platform::atomicWrite(scratch / "grande.bin", big);
    ASSERT_EQ(::mkdir((mount / "Fotos").c_str(), 0755), 0);
    EXPECT_TRUE(fs::is_directory(mount / "Fotos"));
    ASSERT_EQ(run({"/bin/cp", (scratch / "foto.jpg").string(), (scratch / "grande.bin").string(),
                   (mount / "Fotos").string() + "/"}),
              0)
        << output;
    // Read at once, before the upload can be relied on: the mount must answer with what was
    // written and not ask the server for it.
    EXPECT_TRUE(holds(mount / "Fotos/foto.jpg", small)) << "the local version while it goes up";
    // Closing a file returns before its upload has ended, so the server's side is awaited.
    ASSERT_TRUE(eventually([&] { return onServer("Fotos/foto.jpg") == small; })) << requestLog();
    ASSERT_TRUE(eventually([&] { return onServer("Fotos/grande.bin") == big; })) << "in parts\n" << requestLog();

    // A tree, copied whole.
    fs::create_directories(scratch / "arvore/a/b");
    platform::atomicWrite(scratch / "arvore/a/b/c.txt", "c");
    platform::atomicWrite(scratch / "arvore/raiz.txt", "r");
    // The files may reach the server only after their folders do, deepest included, so both levels
    // are checked.
    ASSERT_EQ(run({"/bin/cp", "-r", (scratch / "arvore").string(), mount.string() + "/"}), 0) << output;
    ASSERT_TRUE(eventually([&] { return onServer("arvore/a/b/c.txt") == "c" && onServer("arvore/raiz.txt") == "r"; }));

    // Moves keep the inode; the server follows each.
    const uint64_t before = inode(mount / "Fotos/foto.jpg");
    // Unlike a written file, a rename is checked on the server right away: the call returns after
    // the server has followed.
    ASSERT_EQ(::rename((mount / "Fotos/foto.jpg").c_str(), (mount / "Fotos/praia.jpg").c_str()), 0);
    EXPECT_EQ(inode(mount / "Fotos/praia.jpg"), before);
    EXPECT_EQ(onServer("Fotos/praia.jpg"), small);
    EXPECT_EQ(onServer("Fotos/foto.jpg"), "<absent>");
    // Into another folder this time, still as the same item with the same inode.
    ASSERT_EQ(::rename((mount / "Fotos/praia.jpg").c_str(), (mount / "arvore/a/praia.jpg").c_str()), 0);
    EXPECT_EQ(inode(mount / "arvore/a/praia.jpg"), before);
    EXPECT_EQ(onServer("arvore/a/praia.jpg"), small);
    // A whole folder moves with one call. The file two levels down must then be found under the
    // new path, in the mount as well as on the server.
    ASSERT_EQ(::rename((mount / "arvore").c_str(), (mount / "Fotos/arvore").c_str()), 0);
    EXPECT_TRUE(holds(mount / "Fotos/arvore/a/b/c.txt", "c")) << "what a folder holds moves with it";
    EXPECT_EQ(onServer("Fotos/arvore/a/b/c.txt"), "c");

    // Deletions.
    ASSERT_EQ(::unlink((mount / "Fotos/arvore/a/praia.jpg").c_str()), 0);
    EXPECT_FALSE(fs::exists(mount / "Fotos/arvore/a/praia.jpg"));
    EXPECT_EQ(onServer("Fotos/arvore/a/praia.jpg"), "<absent>");
    // The photo is gone but b is still inside, so the folder is refused as not empty, as on a
    // normal disk.
    EXPECT_EQ(::rmdir((mount / "Fotos/arvore/a").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_EQ(::unlink((mount / "Fotos/arvore/a/b/c.txt").c_str()), 0);
    EXPECT_EQ(::rmdir((mount / "Fotos/arvore/a/b").c_str()), 0);
    EXPECT_FALSE(fs::exists(mount / "Fotos/arvore/a/b"));
    // The drive has no hard links. It says so with an error, so a program can fall back to
    // copying.
    EXPECT_EQ(::link((mount / "Fotos/grande.bin").c_str(), (mount / "Fotos/elo").c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::chmod((mount / "Fotos/grande.bin").c_str(), 0600), 0) << "accepted, and nothing changes";
}

TEST_F(FinderWriteOnBus, AnEditorsSaveStoresANewVersionAndTemporariesStayHere) {
    seed("doc.txt", 100);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(holds(mount / "doc.txt", generated("doc.txt", 100)));
    // Compared after each save: a program that watches the file by its inode must not lose it.
    const uint64_t before = inode(mount / "doc.txt");
    struct Case {
        const char* temporary;
        const char* bytes;
    };
    // Two ways in which editors name what they write before the swap: a hidden name in front and
    // an ending behind.
    for (const auto& save : {Case{".doc.txt.swp-123", "primeira versão"}, Case{"doc.txt.tmp", "segunda versão"}}) {
        // A lock file beside it, as editors keep.
        platform::atomicWrite(scratch / "lock", "lock");
        ASSERT_EQ(run({"/bin/cp", (scratch / "lock").string(), (mount / ".~lock.doc.txt#").string()}), 0) << output;
        {
            // The block closes the stream, so the bytes are complete before the rename.
            std::ofstream out(mount / save.temporary, std::ios::binary);
            out << save.bytes;
        }
        // The rename over the document is the save. The drive takes it as new content for the
        // existing item, so the document keeps its own inode and does not take on the temporary's.
        ASSERT_EQ(::rename((mount / save.temporary).c_str(), (mount / "doc.txt").c_str()), 0);
        EXPECT_EQ(platform::readFile(mount / "doc.txt"), save.bytes);
        ASSERT_TRUE(eventually([&] { return onServer("doc.txt") == save.bytes; })) << save.temporary;
        EXPECT_EQ(inode(mount / "doc.txt"), before);
        EXPECT_FALSE(fs::exists(mount / save.temporary));
    }
    EXPECT_TRUE(fs::exists(mount / ".~lock.doc.txt#")) << "kept on this machine";
    // The whole request log is searched, so even a temporary created and removed between two
    // checks would be found.
    EXPECT_FALSE(mentioned(".doc.txt.swp")) << "no temporary reaches the server";
    EXPECT_FALSE(mentioned("doc.txt.tmp"));
    EXPECT_FALSE(mentioned("lock.doc"));

    // Kept-local items outlive a restart.
    ASSERT_EQ(::mkdir((mount / ".git").c_str(), 0755), 0);
    platform::atomicWrite(scratch / "HEAD", "ref");
    ASSERT_EQ(run({"/bin/cp", (scratch / "HEAD").string(), (mount / ".git/HEAD").string()}), 0) << output;
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    // The item is not on the server, so after the restart it can come only from this machine's
    // disk.
    EXPECT_EQ(platform::readFile(mount / ".git/HEAD"), "ref");
    EXPECT_FALSE(mentioned(".git"));
}

TEST_F(FinderWriteOnBus, AServerChangeBeforeTheSaveLeavesTheConflictCopyBeside) {
    seed("Contratos/acordo.docx", 50);
    ASSERT_NO_FATAL_FAILURE(start());
    // Lets the drive know the version of 50 bytes, the one the edit below is based on.
    EXPECT_TRUE(holds(mount / "Contratos/acordo.docx", generated("Contratos/acordo.docx", 50)));
    seed("Contratos/acordo.docx", 70);  // changed elsewhere
    {
        // Saved over a version that the server no longer has. The drive finds out at the upload
        // and must lose neither side.
        std::ofstream out(mount / "Contratos/acordo.docx", std::ios::binary | std::ios::trunc);
        out << "minha edição";
    }
    // Only a fixed part of the copy's name is searched for, since the rest need not be the same
    // each time.
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(mount / "Contratos"))
            if (entry.path().filename().string().find("(versão deste Mac") != std::string::npos)
                return platform::readFile(entry.path()) == "minha edição";
        return false;
    })) << "the copy shows beside the server's version";
    // The path itself goes to the server's version of 70 bytes, so the edit lives on in the copy
    // alone.
    ASSERT_TRUE(eventually(
        [&] { return platform::readFile(mount / "Contratos/acordo.docx") == generated("Contratos/acordo.docx", 70); }));
}

TEST_F(FinderWriteOnBus, AFullAccountIsToldOnceInTheServersWordsKeepsTheFileAndAStopSetsItAside) {
    {
        std::lock_guard lock(server->mutex());
        devserver::files::Switches full;
        full.quota = 10;
        devserver::files::setSwitches(*server, email, full);
    }
    // Set up before the program starts, so that its first notification already finds a receiver.
    testsupport::RecordingNotifications notes;
    ASSERT_NO_FATAL_FAILURE(start());
    // Other programs on the bus may notify too, so notes are kept by the process that sent them.
    // Those with a sender of 0 are counted as the drive's.
    auto fromTheDrive = [&] {
        std::vector<testsupport::ReceivedNotification> mine;
        for (auto& note : notes.received())
            if (note.senderPid == 0 || note.senderPid == finder->pid()) mine.push_back(note);
        return mine;
    };
    // Counts the requests with which an upload begins. A second one proves that the refused file
    // was tried again.
    auto batches = [&] {
        int count = 0;
        for (const auto& request : server->requests()) count += request.body.find("\"batch\"") != std::string::npos;
        return count;
    };
    ASSERT_EQ(::mkdir((mount / "Notas").c_str(), 0755), 0);
    {
        // 100 bytes against a quota of 10, so the file cannot go up until the quota is lifted.
        std::ofstream out(mount / "Notas/grande.txt", std::ios::binary);
        out << std::string(100, 'x');
    }
    ASSERT_TRUE(eventually([&] { return batches() >= 2; }, 20s)) << "tried again after the refusal";
    EXPECT_EQ(platform::readFile(mount / "Notas/grande.txt"), std::string(100, 'x')) << "kept in the mount";
    EXPECT_FALSE(held("Notas/grande.txt"));
    {
        auto told = fromTheDrive();
        ASSERT_EQ(told.size(), 1u) << "told once, however often it is tried";
        EXPECT_EQ(told[0].appName, "HALVORA Cloud");
        EXPECT_NE(told[0].summary.find("grande.txt"), std::string::npos) << told[0].summary;
        // rfind from position 0 tests for a prefix: the body begins with the server's sentence,
        // and more may follow.
        EXPECT_EQ(told[0].body.rfind("Espaço cheio.", 0), 0u) << "in the server's words: " << told[0].body;
    }
    // Room again: the next retry sends it.
    switches({});
    // Nothing is written again here. The drive's own retry has to send the file once there is
    // room.
    ASSERT_TRUE(eventually([&] { return onServer("Notas/grande.txt") == std::string(100, 'x'); }, 30s));
    {
        // Full again for a second file, which must still be unsent when the drive is told to set
        // things aside.
        std::lock_guard lock(server->mutex());
        devserver::files::Switches full;
        full.quota = 10;
        devserver::files::setSwitches(*server, email, full);
    }
    {
        std::ofstream out(mount / "Notas/outro.txt", std::ios::binary);
        out << std::string(50, 'y');
    }
    // Leaves time for a further retry, so that a repeated notification would push the count past
    // 2.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(eventually([&] { return fromTheDrive().size() == 2; })) << "each item is told of once";

    // Sign-out: what never went up is set aside at its path.
    platform::BusCall call(platform::finderBusName(domain), platform::finderObjectPath, platform::finderInterface,
                           "Preserve");
    // Called while the drive still runs, and it must have finished before the folder beside it is
    // looked at.
    ASSERT_TRUE(call.call(10s));
    const fs::path aside = home / ("HALVORA-" + name + " (não enviados)");
    EXPECT_EQ(platform::readFile(aside / "Notas/outro.txt"), std::string(50, 'y'));
    EXPECT_FALSE(fs::exists(aside / "Notas/grande.txt")) << "what went up stays out";
    stop();
    // Started over the same data folder: had the entry stayed in the journal, the file would come
    // back into the mount.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_FALSE(fs::exists(mount / "Notas/outro.txt")) << "the journal forgot what was set aside";
}

TEST_F(FinderWriteOnBus, ANameInAnyUnicodeFormIsOneItemUnderEitherSpelling) {
    struct Case {
        const char* what;
        std::string written, other;  // the spelling a program writes, and the other form
    };
    // The same word in two byte sequences: composed, ã is one character, C3 A3. Decomposed, it is
    // an a followed by the combining tilde, CC 83.
    const std::string joaoNfc = "Jo\xC3\xA3o", joaoNfd = "Joa\xCC\x83o";
    const std::string relatorioNfc =
                          "relat\xC3\xB3"
                          "rio",
                      relatorioNfd =
                          "relato\xCC\x81"
                          "rio";
    // Hangul composes by rule and not by accent marks: two syllables of 3 bytes each stand for six
    // letters of 3 bytes each, 6 bytes against 18.
    const std::string hangulNfc = "\xED\x95\x9C\xEA\xB8\x80",
                      hangulNfd = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF";
    // Both directions are covered for João: writing decomposed and reading composed, and the
    // reverse. The plain name has one spelling and shows that the steps themselves work.
    const Case cases[] = {
        {"João decomposed", joaoNfd, joaoNfc},
        {"João composed", joaoNfc, joaoNfd},
        {"relatório decomposed", relatorioNfd, relatorioNfc},
        {"Hangul decomposed", hangulNfd, hangulNfc},
        {"plain", "plano", "plano"},
    };
    // The literal is split because the e that follows is a hexadecimal digit and would otherwise
    // be read as part of the escape before it.
    seed(
        "A\xC3\xA7\xC3\xB5"
        "es.txt",
        30);  // Ações, as the server holds it
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(holds(mount / ("Ac\xCC\xA7"
                               "o\xCC\x83"
                               "es.txt"),
                      generated("A\xC3\xA7\xC3\xB5"
                                "es.txt",
                                30)))
        << "a server file found by its decomposed spelling";
    // Finds the entries that are equal once composed, but returns them as the folder spells them.
    // The result shows both whether there is one entry and which spelling it kept.
    auto entriesLike = [&](const std::string& name) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(mount))
            if (platform::nfc(entry.path().filename().string()) == platform::nfc(name))
                found.push_back(entry.path().filename().string());
        return found;
    };
    // Counts the files and folders on the server whose path begins with the composed stem, so a
    // duplicate under a numbered name would be counted too.
    auto onServerLike = [&](const std::string& stem) {
        int count = 0;
        for (const auto& [path, entry] : account()) count += path.find(platform::nfc(stem)) == 0;
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is expected to hold the composed name, however the program wrote it.
        const std::string name = c.written + ".txt", other = c.other + ".txt", cloud = platform::nfc(name);
        {
            std::ofstream out(mount / name, std::ios::binary);
            out << "primeira";
        }
        ASSERT_TRUE(eventually([&] { return onServer(cloud) == "primeira"; })) << requestLog();
        std::this_thread::sleep_for(1500ms);  // past the moment the drive takes the server's item
        EXPECT_EQ(platform::readFile(mount / name), "primeira") << "the name just written";
        EXPECT_EQ(platform::readFile(mount / other), "primeira") << "and the other form";
        // One element with exactly the bytes written: the drive neither shows a second entry nor
        // swaps the spelling for the server's.
        EXPECT_EQ(entriesLike(name), std::vector<std::string>{name}) << "one entry, as it was written";

        {
            // Saved under the spelling not used to create it. This must change the item that
            // exists and not add one.
            std::ofstream out(mount / other, std::ios::binary | std::ios::trunc);
            out << "segunda";
        }
        ASSERT_TRUE(eventually([&] { return onServer(cloud) == "segunda"; })) << "saved again: a change of it";
        EXPECT_EQ(onServerLike(c.written), 1) << "never a second file";
        EXPECT_EQ(platform::readFile(mount / name), "segunda");

        const std::string moved = c.written + " b.txt", movedOther = c.other + " b.txt";
        // The source is given in the other form, so the rename has to find the item by its
        // composed name.
        ASSERT_EQ(::rename((mount / other).c_str(), (mount / moved).c_str()), 0) << platform::errnoText(errno);
        EXPECT_EQ(onServer(platform::nfc(moved)), "segunda");
        EXPECT_EQ(onServer(cloud), "<absent>");
        EXPECT_EQ(platform::readFile(mount / movedOther), "segunda");
        // The kernel learns that its entry under the other spelling went from the drive, just after.
        EXPECT_TRUE(eventually([&] { return !fs::exists(mount / name); }));

        // Deleted by yet another route: the form that was not used as the target of the rename.
        ASSERT_EQ(::unlink((mount / movedOther).c_str()), 0) << platform::errnoText(errno);
        EXPECT_EQ(onServerLike(c.written), 0);
        EXPECT_TRUE(eventually([&] { return !fs::exists(mount / moved); }));
    }

    // Folders too.
    const std::string folder = "Cole\xCC\x81gio", file = "Col\xC3\xA9gio/nota.txt";  // Colégio, both forms
    // The folder is made under one form and the file written through the other, so both must lead
    // to the same folder.
    ASSERT_EQ(::mkdir((mount / folder).c_str(), 0755), 0);
    {
        std::ofstream out(mount / file, std::ios::binary);
        out << "dentro";
    }
    ASSERT_TRUE(eventually([&] { return onServer(platform::nfc(file)) == "dentro"; }));
    EXPECT_EQ(entriesLike(folder), std::vector<std::string>{folder});
    EXPECT_EQ(platform::readFile(mount / folder / "nota.txt"), "dentro");
    // The prefix matches the folder and the file inside it, which makes 2. A second folder in the
    // other form would raise the count.
    EXPECT_EQ(onServerLike("Col\xC3\xA9gio"), 2) << "the folder and its file, once";
}

TEST_F(FinderWriteOnBus, AtStartACopyNoJournalEntryNamesGoesAndOneWithAnEntryGoesUp) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The program must be down while the files are planted, since it is the start that goes
    // through them.
    stop();
    // What a kill during a write leaves: the copy, without the entry its close would have written.
    // Beside it, a closed file whose upload the kill cut short.
    fs::create_directories(pending() / "copies");
    fs::create_directories(pending() / "journal");
    // A copy with no journal entry: there is no path it could be sent to.
    platform::atomicWrite(pending() / "copies" / "ORFA", std::string(100000, 'o'));
    platform::atomicWrite(pending() / "copies" / "SALVA", "salvo antes");
    // The entry ties the copy SALVA to the path salvo.txt, which is all that tells the new process
    // where those bytes belong.
    platform::atomicWrite(pending() / "journal" / "SALVA.json", json{{"path", "salvo.txt"},
                                                                     {"kind", "file"},
                                                                     {"target", ""},
                                                                     {"id", ""},
                                                                     {"base", ""},
                                                                     {"copy", "SALVA"},
                                                                     {"kept", false},
                                                                     {"dirty", true}}
                                                                    .dump());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return onServer("salvo.txt") == "salvo antes"; })) << requestLog();
    EXPECT_FALSE(fs::exists(pending() / "copies" / "ORFA")) << "nothing could ever send it";
    // Copies are removed once the server has them, so the folder ends up empty and does not grow
    // with each save.
    EXPECT_TRUE(eventually([&] { return fs::is_empty(pending() / "copies"); })) << "the sent one leaves too";
    // A new file written now keeps its copy until it is sent.
    {
        // The cleaning at the start must not touch copies made afterwards, whose entry may come
        // later than the copy itself.
        std::ofstream out(mount / "novo.txt", std::ios::binary);
        out << "novo";
    }
    EXPECT_TRUE(eventually([&] { return onServer("novo.txt") == "novo"; }));
}

TEST_F(FinderWriteOnBus, AKilledUploadGoesUpOnceAfterTheRestart) {
    {
        std::lock_guard lock(server->mutex());
        devserver::files::Switches parts;
        parts.part = 1 << 20;
        devserver::files::setSwitches(*server, email, parts);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string bytes = generated("lento.bin", 6 << 20);
    platform::atomicWrite(scratch / "lento.bin", bytes);
    // Holds back the first three transfers. The file makes six parts of 1 MiB, so the kill lands
    // while most are still to go.
    fault({{"method", "PUT"}, {"path", "/storage/"}, {"delay_ms", 1500}, {"times", 3}});
    ASSERT_EQ(run({"/bin/cp", (scratch / "lento.bin").string(), mount.string() + "/"}), 0) << output;
    // Waits for the first PUT, so that the kill hits an upload that is really under way.
    ASSERT_TRUE(eventually([&] {
        for (const auto& request : server->requests())
            if (request.method == "PUT") return true;
        return false;
    }));
    finder->kill(SIGKILL);
    finder->wait(5s);
    finder.reset();
    // The killed program left its mount behind. It has to go first, or start() would take it for
    // the new one and return too early.
    platform::unmountFolder(mount, true);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return onServer("lento.bin") == bytes; }, 60s));
    // Time for a second upload of the same file to show, if the restart had queued it twice.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(held("lento 2.bin")) << "once";
    // The copy and its entry must both be gone, or the next start would send the file once more.
    EXPECT_TRUE(fs::is_empty(pending() / "copies")) << "nothing left staged";
    EXPECT_TRUE(fs::is_empty(pending() / "journal"));
}
