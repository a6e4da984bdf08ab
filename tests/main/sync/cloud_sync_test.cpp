/*
 * Tests the sync engine piece by piece: when passes start, what the status shows, how folders are
 * scanned and hashed, how the manifest is stored and how server listings are read. For scheduling,
 * the timers run on a fake clock and the pass waits on a promise, so a test decides when a pass
 * ends and can read the due times that were asked for. The other tests set the engine's fields or
 * call its functions directly, with files in a scratch folder. `baseDir`, the preferences and the
 * clock are shared by the whole process, so a test that changes one has to put it back.
 */
#include "main/sync/cloud_sync.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "shared/api_error.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Timers that run on a fake clock: `advance` fires what falls due, in time order.
class FakeTimers : public SyncTimers {
public:
    // `due` is an absolute time on the fake clock, not a delay.
    struct Entry {
        double due;
        double every;  // 0 for a one-shot
        std::function<void()> tick;
    };
    // The first tick comes one full interval from now, not at once.
    void every(double seconds, std::function<void()> tick) override {
        entries.push_back({now + seconds, seconds, tick});
    }
    // The due time is noted a second time in `scheduled`, because the entry itself is erased once
    // it has fired.
    void after(double seconds, std::function<void()> tick) override {
        entries.push_back({now + seconds, 0, tick});
        scheduled.push_back(now + seconds);
    }
    // Ticks may add timers while this runs, so the earliest entry is searched anew in each round.
    // One added by a tick fires in the same call if it falls due by `end`.
    void advance(double seconds) {
        double end = now + seconds;
        for (;;) {
            auto next = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                // The strict comparison keeps the entry added first when two fall due together.
                if (it->due <= end && (next == entries.end() || it->due < next->due)) next = it;
            }
            if (next == entries.end()) break;
            // Set before the tick runs, so a timer asked for inside it counts from that moment and
            // not from the end of the advance.
            now = next->due;
            // Copied out because the entry may be erased below, and because the tick itself may
            // grow the vector and leave `next` dangling.
            auto tick = next->tick;
            if (next->every > 0) {
                // Counts from the previous due time, so a repeating timer does not drift: 120,
                // 240, 360.
                next->due += next->every;
            } else {
                entries.erase(next);
            }
            tick();
        }
        // Moves on even if nothing fired, so advancing by 10 and then by 5 leaves the clock at 15.
        now = end;
    }
    double now = 0;
    std::vector<Entry> entries;
    std::vector<double> scheduled;  // due times of every one-shot asked for
};

// The engine with a pass that waits until the test lets it go, and counts the requests that
// reached a pass.
class HeldSync : public CloudSync {
public:
    // The engine owns the timers and the test keeps a plain pointer to them, valid as long as that
    // engine lives. Building another engine repoints it to the new timers.
    explicit HeldSync(FakeTimers*& timers) : CloudSync(makeTimers(timers)) {}
    // Static, because it runs while the base class is being constructed, before this object's own
    // members exist.
    static std::unique_ptr<SyncTimers> makeTimers(FakeTimers*& timers) {
        auto made = std::make_unique<FakeTimers>();
        timers = made.get();
        return made;
    }
    using CloudSync::request;
    // Blocks until the test fulfils the promise. `start` returns while this still waits, so it
    // runs off the test's thread. A future can be taken from a promise once, which limits each
    // engine to a single pass; tests that need several build a new engine for each.
    void run(const std::string& email) override {
        passes.push_back(email);
        release.get_future().wait();
        // Read after the release, so a failure must be in place before the pass is let go.
        if (failWith) std::rethrow_exception(failWith);
    }
    std::vector<std::string> passes;
    std::promise<void> release;
    std::exception_ptr failWith;
};

using testsupport::waitUntil;

// Gives each test a scratch folder and points the engine's data folder into it, so manifests
// written here stay out of the real one.
class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        savedBase = baseDir;
        baseDir = (folder / "data").string();
        fs::create_directories(baseDir);
        // The pause lives in the shared preferences, and one left by an earlier test would make
        // every request be dropped.
        Prefs::d().remove("pauseUntil");
    }
    void TearDown() override { baseDir = savedBase; }
    // Creates the parent folders and replaces a file that already exists. The stream is a
    // temporary, so the content is written and the file closed before the path is returned.
    fs::path make(const fs::path& relative, const std::string& content = "x") {
        auto path = folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    testsupport::TempFolder scratch{"hlv-sync"};
    // Refers into `scratch`, so it must be declared after it: members are initialised in order of
    // declaration.
    const fs::path& folder = scratch.path();
    std::string savedBase;
};

// ---- Scheduling ----

class Scheduling : public Folder {
protected:
    // The cloud folder has to exist before any request, as a missing one is refused with an error
    // instead of starting a pass.
    void SetUp() override {
        Folder::SetUp();
        fs::create_directories(folder / "cloud");
        engine = std::make_shared<HeldSync>(timers);
    }
    // Signed in and not blocked, so nothing but a pause or a running pass stands in the way. The
    // overridden `run` sends nothing to this address.
    void start() { engine->request(true, false, "ana@example.com", "http://localhost:1", (folder / "cloud").string()); }
    // `running` turns false once the completion has been handled, so the error, the last sync time
    // and any follow-up can be checked right after this. A failed assertion leaves this helper,
    // not the calling test.
    void end() {
        engine->release.set_value();
        ASSERT_TRUE(waitUntil([&] { return !engine->running; }, 3000));
    }
    FakeTimers* timers = nullptr;
    std::shared_ptr<HeldSync> engine;
};

// The requests come at 10 while the pass runs, and both end up in the single `pending` flag. The
// pass ends at 15, so one follow-up is due at 17. The clock stops before that, which is why one
// pass is counted.
TEST_F(Scheduling, TwoRequestsDuringAPassGiveOneFollowUpTwoSecondsAfterItEnds) {
    start();
    ASSERT_TRUE(engine->running);
    timers->advance(10);
    start();
    start();
    EXPECT_TRUE(engine->pending);
    EXPECT_TRUE(timers->scheduled.empty()) << "nothing is scheduled while the pass runs";
    timers->advance(5);
    end();
    EXPECT_FALSE(engine->pending);
    ASSERT_EQ(timers->scheduled.size(), 1u);
    EXPECT_DOUBLE_EQ(timers->scheduled[0], 15 + 2);
    EXPECT_EQ(engine->passes.size(), 1u);
}

TEST_F(Scheduling, APassWithoutRequestsSchedulesNothing) {
    start();
    end();
    EXPECT_TRUE(timers->scheduled.empty());
    EXPECT_TRUE(engine->lastSync.has_value());
    EXPECT_FALSE(engine->lastError.has_value());
}

// A due time of 4 with no interval is the one-shot, and 120 with 120 the repeating timer, whose
// first tick counts from load and not from the one-shot. The plan is sorted, so the order in which
// load asks for them does not matter.
TEST_F(Scheduling, LoadAsksFourSecondsLaterAndEveryTwoMinutesFromLoad) {
    engine->load();
    ASSERT_EQ(timers->entries.size(), 2u);
    std::vector<std::pair<double, double>> plan;
    for (const auto& entry : timers->entries) plan.emplace_back(entry.due, entry.every);
    std::sort(plan.begin(), plan.end());
    EXPECT_EQ(plan, (std::vector<std::pair<double, double>>{{4, 0}, {120, 120}}));
    EXPECT_FALSE(engine->running) << "load starts no pass itself";
}

// An API error brings a message fit to show. Other exceptions, a cancellation included, get the
// general text, so "disk" never reaches the user.
TEST_F(Scheduling, TheCompletionMapsTheErrorToItsMessage) {
    struct Case {
        std::exception_ptr error;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {std::make_exception_ptr(APIError(413, "Espaço cheio: parte dos arquivos não subiu")),
         "Espaço cheio: parte dos arquivos não subiu"},
        {std::make_exception_ptr(std::runtime_error("disk")), "A sincronização parou. Tento de novo em instantes."},
        {std::make_exception_ptr(platform::Cancelled()), "A sincronização parou. Tento de novo em instantes."},
    };
    for (const auto& c : cases) {
        engine = std::make_shared<HeldSync>(timers);
        // Both are filled in beforehand, so the success case shows that a finished pass clears an
        // earlier error and that the progress goes away in every case.
        engine->lastError = "an earlier error";
        engine->progress = std::make_pair(1, 2);
        engine->failWith = c.error;
        start();
        end();
        EXPECT_EQ(engine->lastError, c.message);
        // A failed pass leaves no sync time, otherwise the status could claim everything is up to
        // date.
        EXPECT_EQ(engine->lastSync.has_value(), !c.message);
        EXPECT_FALSE(engine->progress.has_value());
    }
}

// Each row breaks a single condition and keeps the others valid, so a failure points to the check
// that is missing.
TEST_F(Scheduling, NoPassStartsWhenTheAccountOrThePauseForbidsIt) {
    struct Case {
        const char* what;
        bool signedIn;
        bool blocked;
        const char* email;
        bool paused;
    };
    const Case cases[] = {
        {"signed out", false, false, "ana@example.com", false},
        {"blocked", true, true, "ana@example.com", false},
        {"no e-mail", true, false, "", false},
        {"paused", true, false, "ana@example.com", true},
    };
    for (const auto& c : cases) {
        engine = std::make_shared<HeldSync>(timers);
        if (c.paused) Prefs::d().set("pauseUntil", platform::clock().now() + 1h);
        engine->request(c.signedIn, c.blocked, c.email, "http://localhost:1", (folder / "cloud").string());
        EXPECT_FALSE(engine->running) << c.what;
        EXPECT_FALSE(engine->pending) << c.what;
        EXPECT_FALSE(engine->lastError.has_value()) << c.what;
        // The owner is set when a manifest is opened, so an empty one shows the request was turned
        // down before any account state was read.
        EXPECT_TRUE(engine->owner.empty()) << c.what << ": the manifest was loaded";
        Prefs::d().remove("pauseUntil");
    }
    // A request while paused during a pass is dropped too, not remembered.
    start();
    // The pass already running is not interrupted by the pause; just the new request is dropped.
    Prefs::d().set("pauseUntil", platform::clock().now() + 1h);
    start();
    EXPECT_FALSE(engine->pending);
    Prefs::d().remove("pauseUntil");
    // Lets the held pass finish before the fixture is torn down.
    end();
}

// The error is set by the request itself, with no pass involved, and the status shows it straight
// away.
TEST_F(Scheduling, AMissingCloudFolderGivesItsMessageAndCreatesNothing) {
    auto missing = folder / "moved-away";
    engine->request(true, false, "ana@example.com", "http://localhost:1", missing.string());
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(engine->lastError, "A pasta da nuvem não foi encontrada");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(engine->statusIcon(), "exclamationmark.icloud");
    EXPECT_EQ(engine->statusText(), "A pasta da nuvem não foi encontrada");
    EXPECT_TRUE(engine->passes.empty());
}

TEST_F(Scheduling, StepCountsTheTransfersAndTheHostIsAskedToRedraw) {
    struct Host : SyncHost {
        void redrawCloud() override { ++redraws; }
        void pokeOnline() override { ++pokes; }
        int redraws = 0;
        int pokes = 0;
    };
    auto host = std::make_shared<Host>();
    engine->app = host;
    // `step` counts up this variable through a reference, which is why the loop never touches it
    // and still sees 1, 2 and 3.
    int done = 0;
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        engine->step(done, 3);
        lines.push_back(engine->statusText());
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Sincronizando 1 de 3…", "Sincronizando 2 de 3…", "Sincronizando 3 de 3…"}));
    EXPECT_EQ(host->redraws, 3);
    start();
    end();
    EXPECT_EQ(host->pokes, 1);
    // Three redraws come from the steps and one more from the pass that starts and ends above.
    EXPECT_EQ(host->redraws, 4);
}

// ---- Status ----

TEST_F(Folder, StatusIconAndTextFollowTheFirstRuleThatHolds) {
    platform::FakeClock clock;
    // A clock that stands still makes the ages exact, so 59 and 60 seconds fall on either side of
    // the limit without depending on how fast the test runs.
    platform::setClock(&clock);
    auto now = clock.now();
    struct Case {
        const char* what;
        bool paused;
        std::optional<std::string> error;
        bool running;
        std::optional<std::pair<int, int>> progress;
        std::optional<std::chrono::seconds> ago;
        const char* icon;
        const char* text;
    };
    // The rows go from the strongest rule to the weakest, and the upper ones also fill in what
    // weaker rules look at: the paused row has an error, a running pass and progress as well. Ages
    // are cut down to whole units, so 5 min 30 s, or 330 seconds, gives 330 / 60 = 5 minutes.
    // Below one minute no age is shown, and 60 seconds gives the singular form.
    const Case cases[] = {
        {"paused over an error", true, "Sem conexão com o servidor.", true, std::make_pair(1, 2), 10s, "pause.circle",
         "Sincronização pausada"},
        {"error while running", false, "Sem conexão com o servidor.", true, std::make_pair(1, 2), 10s,
         "exclamationmark.icloud", "Sem conexão com o servidor."},
        {"transfer phase", false, std::nullopt, true, std::make_pair(2, 7), std::nullopt, "arrow.triangle.2.circlepath",
         "Sincronizando 2 de 7…"},
        {"checking", false, std::nullopt, true, std::nullopt, std::nullopt, "arrow.triangle.2.circlepath",
         "Conferindo…"},
        {"just synced", false, std::nullopt, false, std::nullopt, 59s, "checkmark.icloud", "Tudo em dia"},
        {"a minute", false, std::nullopt, false, std::nullopt, 60s, "checkmark.icloud", "Tudo em dia · há 1 minuto"},
        {"minutes", false, std::nullopt, false, std::nullopt, 5min + 30s, "checkmark.icloud",
         "Tudo em dia · há 5 minutos"},
        {"hours", false, std::nullopt, false, std::nullopt, 3h, "checkmark.icloud", "Tudo em dia · há 3 horas"},
    };
    for (const auto& c : cases) {
        // A fresh engine per row, with its fields set by hand; no pass runs here.
        CloudSync engine;
        if (c.paused) Prefs::d().set("pauseUntil", now + 1h);
        engine.lastError = c.error;
        engine.running = c.running;
        engine.progress = c.progress;
        if (c.ago) engine.lastSync = now - *c.ago;
        EXPECT_EQ(engine.statusIcon(), c.icon) << c.what;
        EXPECT_EQ(engine.statusText(), c.text) << c.what;
        Prefs::d().remove("pauseUntil");
    }
    // The fake clock is a local variable, so the global pointer to it must be cleared before the
    // test returns.
    platform::setClock(nullptr);
}

// ---- Roots, scan and digest ----

TEST_F(Folder, RootsAreTheCloudFolderThenTheBackupsInTableOrder) {
    auto base = CloudSync::backupBase();
    EXPECT_EQ(base.rfind("Backup do Mac/", 0), 0u);
    EXPECT_EQ(base.back(), '/');
    // "Backup do Mac/" is 14 characters long, so the search starts in the computer's name. The
    // next slash must be the final one, or the name would split into several folders.
    EXPECT_EQ(base.find('/', 14), base.size() - 1) << "a name with / gives one folder level";

    std::string homeFolder = (folder / "home").string();
    // The names come out of order on purpose, with two the table does not know: "Trash" and the
    // lowercase "desktop". Both are ignored, and Desktop comes before Pictures whatever the order
    // asked for.
    auto roots = CloudSync::roots("/cloud", {"Pictures", "Trash", "Desktop", "desktop"}, homeFolder);
    EXPECT_EQ(roots, (std::vector<CloudSync::Root>{{"/cloud", "", true},
                                                   {homeFolder + "/Desktop", base + "Mesa/", false},
                                                   {homeFolder + "/Pictures", base + "Imagens/", false}}));
    EXPECT_EQ(CloudSync::roots("/cloud", {}, homeFolder).size(), 1u);
}

TEST_F(Folder, BackupRootsFollowTheDesktopsOwnFolderNames) {
    // The three forms a line can take: a folder under $HOME, an absolute path, and $HOME by
    // itself, which in this file format means the folder is turned off.
    make("config/user-dirs.dirs",
         "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\nXDG_VIDEOS_DIR=\"$HOME/Vídeos\"\n"
         "XDG_PICTURES_DIR=\"$HOME\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may stop being valid when the variable is
    // set below.
    std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    std::string h = (folder / "home").string();
    auto roots = CloudSync::roots("/cloud", {"Desktop", "Documents", "Pictures", "Movies"}, h);
    ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    // The variable is put back before this first fatal check, so a failure cannot leave the
    // changed setting to later tests.
    ASSERT_EQ(roots.size(), 5u);
    EXPECT_EQ(roots[1].local, h + "/Área de Trabalho");
    EXPECT_EQ(roots[2].local, "/srv/docs");
    EXPECT_EQ(roots[3].local, h + "/Pictures") << "a folder turned off falls back to its name";
    EXPECT_EQ(roots[4].local, h + "/Vídeos");
    // The prefix in the account comes from the table and not from the local name, so "Vídeos" on
    // disk is still kept under "Filmes/".
    EXPECT_EQ(roots[4].prefix, CloudSync::backupBase() + "Filmes/");
}

std::set<std::string> keysOf(const std::map<std::string, CloudSync::Item>& items) {
    std::set<std::string> keys;
    for (const auto& [key, item] : items) keys.insert(key);
    return keys;
}

// Builds one tree with every kind of entry the scan treats specially, then compares the keys for
// each set of roots. Left out are hidden files and folders, symbolic links to files and folders,
// the pipe, the name that is not valid UTF-8 and an excluded folder at the top of the cloud
// folder.
TEST_F(Folder, TheScanKeysFilesByTheirAccountPath) {
    // The cloud folder.
    make("cloud/Privado/segredo.txt");
    // The excluded name again, one level down, where it must not be skipped: exclusions match the
    // top level alone.
    make("cloud/Projetos/Privado/plano.txt");
    make("cloud/Projetos/notas.txt", "12345");
    make("cloud/.DS_Store");
    make("cloud/.config/settings.json");
    make("cloud/Fotos/.hidden/inside.jpg");
    // A bundle is an ordinary folder to the scan, so the files inside it get keys of their own.
    make("cloud/App.app/Contents/Info.plist");
    make("cloud/Cafe\xCC\x81.txt");  // "Café" decomposed, as some systems store it
    make("outside/target.txt");
    fs::create_symlink(folder / "outside/target.txt", folder / "cloud/link.txt");
    fs::create_directory_symlink(folder / "outside", folder / "cloud/linked-folder");
    ::mkfifo((folder / "cloud/pipe").c_str(), 0600);
    // The byte FF cannot occur in UTF-8, so this name has no valid form as a key.
    make("cloud/bad\xFFname.txt");
    // A backup folder with the excluded name at its top.
    make("Desktop/Privado/foto.png");
    make("Desktop/Mesa.txt");
    auto base = CloudSync::backupBase();
    // Has the same key as Desktop/Mesa.txt above, which lets the merged scan show which root wins.
    make("cloud/" + base + "Mesa/Mesa.txt", "from the cloud folder");

    std::set<std::string> skip = {"Privado"};
    CloudSync::Root cloud{(folder / "cloud").string(), "", true};
    // The last field is false for backups, and exclusions do not apply to them: Privado at the top
    // of the Desktop is kept.
    CloudSync::Root desktop{(folder / "Desktop").string(), base + "Mesa/", false};
    // This folder is never created, as happens when a home folder is missing; it must give no
    // items and no error.
    CloudSync::Root missing{(folder / "Movies").string(), base + "Filmes/", false};

    struct Case {
        const char* what;
        std::vector<CloudSync::Root> roots;
        std::set<std::string> keys;
    };
    const Case cases[] = {
        {"cloud folder",
         {cloud},
         {"Projetos/Privado/plano.txt", "Projetos/notas.txt", "App.app/Contents/Info.plist", "Caf\xC3\xA9.txt",
          base + "Mesa/Mesa.txt"}},
        {"backup ignores the exclusions", {desktop}, {base + "Mesa/Privado/foto.png", base + "Mesa/Mesa.txt"}},
        {"a missing home folder", {missing}, {}},
        {"merged",
         {cloud, desktop, missing},
         {"Projetos/Privado/plano.txt", "Projetos/notas.txt", "App.app/Contents/Info.plist", "Caf\xC3\xA9.txt",
          base + "Mesa/Mesa.txt", base + "Mesa/Privado/foto.png"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keysOf(CloudSync::scan(c.roots, skip)), c.keys) << c.what;

    // Not const, as operator[] is used below. A missing key would add an empty item and fail the
    // comparison instead of throwing.
    auto merged = CloudSync::scan(std::vector<CloudSync::Root>{cloud, desktop}, skip);
    EXPECT_EQ(merged[base + "Mesa/Mesa.txt"].path, (folder / "cloud" / base / "Mesa/Mesa.txt").string())
        << "the earlier root wins";
    struct stat status {};
    ::stat((folder / "cloud/Projetos/notas.txt").c_str(), &status);
    // The size is the 5 bytes of "12345" and the time is in whole seconds.
    EXPECT_EQ(merged["Projetos/notas.txt"],
              (CloudSync::Item{(folder / "cloud/Projetos/notas.txt").string(), 5, status.st_mtim.tv_sec}));
}

// On a file system that tells the two spellings apart these are two files, but they share one key,
// so a single item may remain. The root is reached through a link, yet the item's path must lie in
// the real folder.
TEST_F(Folder, TheScanResolvesTheRootAndKeepsTheFirstOfTwoNormalisations) {
    make("real/Caf\xC3\xA9.txt", "composed");
    make("real/Cafe\xCC\x81.txt", "decomposed");
    fs::create_directory_symlink(folder / "real", folder / "alias");
    auto items = CloudSync::scan(CloudSync::Root{(folder / "alias").string(), "p/", true}, {});
    ASSERT_EQ(keysOf(items), (std::set<std::string>{"p/Caf\xC3\xA9.txt"}));
    EXPECT_EQ(fs::path(items.begin()->second.path).parent_path(), fs::canonical(folder / "real"));
}

TEST_F(Folder, Md5OfEmptyLargeAndUnreadableFiles) {
    make("empty");
    // `make` writes "x" unless told otherwise, so the file is emptied here.
    std::ofstream(folder / "empty", std::ios::trunc).close();
    EXPECT_EQ(CloudSync::md5((folder / "empty").string()), "d41d8cd98f00b204e9800998ecf8427e");
    make("abc", "abc");
    EXPECT_EQ(CloudSync::md5((folder / "abc").string()), "900150983cd24fb0d6963f7d28e17f72");
    // Across the 4 MiB chunk boundary.
    std::string big(4194304 + 3, 'a');
    make("big", big);
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(big.data(), big.size(), digest, &length, EVP_md5(), nullptr);
    char expected[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last
    // terminator lands at index 32, which is why the buffer holds 33.
    for (int i = 0; i < 16; ++i) std::snprintf(expected + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(CloudSync::md5((folder / "big").string()), std::string(expected));
    // A file that cannot be read gives no value, so it cannot be mistaken for an empty file, which
    // has a digest of its own.
    EXPECT_EQ(CloudSync::md5((folder / "missing").string()), std::nullopt);
    // Root reads files whatever their permissions, so this part would fail when the tests run as
    // root.
    if (::geteuid() != 0) {
        make("locked", "secret");
        fs::permissions(folder / "locked", fs::perms::none);
        EXPECT_EQ(CloudSync::md5((folder / "locked").string()), std::nullopt);
    }
}

// ---- Manifest and uploads in flight ----

TEST_F(Folder, HashNamesTheOnlineDomainWithSixteenHexDigits) {
    // Server and e-mail are joined into one text before hashing, so the same address on another
    // server gets another name.
    auto id = "c" + CloudSync::hash("https://halvora.example" + std::string("ana@example.com"));
    EXPECT_TRUE(std::regex_match(id, std::regex("c[0-9a-f]{16}"))) << id;
    // SHA-256("abc") begins ba7816bf8f01cfea.
    EXPECT_EQ(CloudSync::hash("abc"), "ba7816bf8f01cfea");
}

// Moves between accounts and back to show that each opening drops the state in memory and loads
// the other account's from disk.
TEST_F(Folder, TheManifestIsKeyedOnServerAndEmailTogether) {
    CloudSync engine;
    engine.openManifest("https://one.example", "ana@example.com");
    auto first = engine.manifestFile();
    // The file name takes the first 12 of the 16 digits that `hash` returns.
    EXPECT_EQ(first,
              baseDir + "/cloud-" + CloudSync::hash("https://one.exampleana@example.com").substr(0, 12) + ".json");
    engine.manifest["a.txt"] = {{"size", "1"}, {"mtime", "2"}, {"etag", "x"}};
    engine.writeManifest();
    // No separate write follows: `fly` saves the uploads in flight itself, and the record is found
    // again further down.
    engine.fly("big.iso", CloudSync::Record{{"upload", "U1"}, {"size", "9"}, {"mtime", "3"}});

    // The same e-mail on another server: other files, and nothing of the first server's.
    engine.openManifest("https://two.example", "ana@example.com");
    EXPECT_NE(engine.manifestFile(), first);
    EXPECT_TRUE(engine.manifest.empty());
    EXPECT_TRUE(engine.flying.empty());
    engine.manifest["b.txt"] = {{"size", "5"}, {"mtime", "6"}, {"etag", "y"}};
    engine.writeManifest();

    // Back to the first server: its own state again.
    engine.openManifest("https://one.example", "ana@example.com");
    // Uses count because operator[] would add the key it is looking for.
    EXPECT_EQ(engine.manifest.count("a.txt"), 1u);
    EXPECT_EQ(engine.manifest.count("b.txt"), 0u);
    EXPECT_EQ(engine.flying["big.iso"]["upload"], "U1");
    struct stat status {};
    ASSERT_EQ(::stat(first.c_str(), &status), 0);
    // The mask drops the file type bits. What remains must be reading and writing for the owner
    // and nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Another e-mail on the first server.
    engine.openManifest("https://one.example", "bia@example.com");
    EXPECT_TRUE(engine.manifest.empty());
    EXPECT_EQ(engine.owner, "bia@example.com");
}

// One wrong value rejects the whole file: in the fourth row the entry for a.txt is fine, but the
// boolean in b.txt spoils it. An empty object is valid and gives an empty set of records, which is
// not the same as no result.
TEST_F(Folder, TheLoaderTakesOnlyObjectsOfStrings) {
    struct Case {
        const char* content;
        bool taken;
    };
    const Case cases[] = {
        {R"({"a.txt":{"size":"1","mtime":"2","etag":"e"}})", true},
        {R"({})", true},
        {R"({"a.txt":{"size":1,"mtime":"2","etag":"e"}})", false},
        {R"({"a.txt":{"size":"1"},"b.txt":{"gone":true}})", false},
        {R"({"a.txt":"1"})", false},
        {R"({"a.txt":{"size":null}})", false},
        {R"([{"size":"1"}])", false},
        {R"({"a.txt":{"size":"1")", false},
        {"", false},
    };
    for (const auto& c : cases) {
        make("data/state.json", c.content);
        auto records = CloudSync::readRecords((folder / "data/state.json").string());
        EXPECT_EQ(records.has_value(), c.taken) << c.content;
    }
    EXPECT_FALSE(CloudSync::readRecords((folder / "data/none.json").string()).has_value());

    // A damaged manifest starts the account empty.
    CloudSync engine;
    engine.owner = "x";
    engine.openManifest("https://one.example", "ana@example.com");
    make("data/" + fs::path(engine.manifestFile()).filename().string(), R"({"a.txt":{"size":7}})");
    // Going to another account and back makes the engine load the damaged file from disk.
    engine.openManifest("https://one.example", "other@example.com");
    engine.openManifest("https://one.example", "ana@example.com");
    EXPECT_TRUE(engine.manifest.empty());
}

// Follows the file on disk through adding, repeating, changing and removing a record.
TEST_F(Folder, FlyWritesOnlyWhatChanged) {
    CloudSync engine;
    engine.openManifest("https://one.example", "ana@example.com");
    auto file = engine.manifestFile() + ".envios";
    CloudSync::Record record{{"upload", "U1"}, {"size", "10"}, {"mtime", "20"}};

    engine.fly("gone.txt", std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "removing a key that is not there creates no file";

    engine.fly("big.iso", record);
    ASSERT_TRUE(fs::exists(file));
    // A write puts a new file in place of the old one, so its inode number tells whether anything
    // was written, even within the same second, when a modification time might not.
    auto inode = [&] {
        struct stat status {};
        ::stat(file.c_str(), &status);
        return status.st_ino;
    };
    auto before = inode();
    engine.fly("big.iso", record);
    EXPECT_EQ(inode(), before) << "an unchanged record is not written again";

    record["upload"] = "U2";
    engine.fly("big.iso", record);
    EXPECT_NE(inode(), before);
    // The whole text is compared, with the fields in alphabetical order and no spaces.
    EXPECT_EQ(platform::readFile(file), R"({"big.iso":{"mtime":"20","size":"10","upload":"U2"}})");
    engine.fly("big.iso", std::nullopt);
    // Removing the last record leaves an empty object; the file itself stays.
    EXPECT_EQ(platform::readFile(file), "{}");
}

// ---- Listings ----

TEST(Listing, ReadsTheFilesWithDefaultsAndOneKeyPerNormalisedPath) {
    // Entries without a text path are skipped, while a bad size or etag just falls back to 0 or an
    // empty text: the size "12" is a string and counts as 0, but 7.0 is a number and gives 7. The
    // two spellings of Café share a key, and the later entry wins with size 2.
    auto reply = nlohmann::json::parse(R"({
        "files": [
            {"path": "Cafe\u0301.txt", "size": 1, "etag": "old"},
            {"path": 42, "size": 3, "etag": "n"},
            {"size": 4},
            "not an object",
            {"path": "docs/a.txt"},
            {"path": "Caf\u00e9.txt", "size": 2, "etag": "new"},
            {"path": "b.bin", "size": "12", "etag": 5},
            {"path": "c.bin", "size": 7.0, "etag": "abc-2"}
        ],
        "folders": ["docs"], "used": 10})");
    auto files = CloudSync::listing(reply);
    std::map<std::string, CloudSync::Remote> expected = {
        {"Caf\xC3\xA9.txt", {2, "new"}}, {"docs/a.txt", {0, ""}}, {"b.bin", {0, ""}}, {"c.bin", {7, "abc-2"}}};
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(CloudSync::listing(nlohmann::json::object()).empty());
    // A `files` value of the wrong type gives an empty listing, not an exception.
    EXPECT_TRUE(CloudSync::listing(nlohmann::json::parse(R"({"files": {"path": "x"}})")).empty());
}

TEST(Listing, TrashEntriesCoverTheirPathAndWhatIsUnderAFolder) {
    // Both lists end up in one, `items` before `gone`. A folder flag counts when it is the boolean
    // true, so "yes" makes Velho a plain file, and the entry whose path is a number is dropped.
    auto reply = nlohmann::json::parse(R"({
        "items": [{"path": "Fotos", "folder": true}, {"path": "nota.txt"}, {"path": 7}],
        "gone": [{"path": "Velho", "folder": "yes"}, {"path": "Arquivo/2020", "folder": true}]})");
    auto entries = CloudSync::trashListing(reply);
    EXPECT_EQ(entries, (std::vector<CloudSync::Trashed>{
                           {"Fotos", true}, {"nota.txt", false}, {"Velho", false}, {"Arquivo/2020", true}}));
    struct Case {
        const char* key;
        bool covered;
    };
    // A folder covers its own path and whatever follows it after a slash, so "Fotos" takes
    // "Fotos/praia.jpg" but neither "Fotos 2/praia.jpg" nor "Fotos2". A file covers its exact path
    // alone, and a parent such as "Arquivo" is not covered by an entry beneath it.
    const Case cases[] = {
        {"Fotos", true},        {"Fotos/praia.jpg", true}, {"Fotos/2024/x.jpg", true}, {"Fotos 2/praia.jpg", false},
        {"Fotos2", false},      {"FotosX/a", false},       {"nota.txt", true},         {"nota.txt/x", false},
        {"Velho/a.txt", false}, {"Arquivo/2020/a", true},  {"Arquivo/2021/a", false},  {"Arquivo", false},
    };
    for (const auto& c : cases) {
        bool covered = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.covers(c.key); });
        EXPECT_EQ(covered, c.covered) << c.key;
    }
    EXPECT_TRUE(CloudSync::trashListing(nlohmann::json::object()).empty());
}

}  // namespace
