// The "sync" page: the folder list and its switches, the move of the cloud folder (on one file
// system and across two, its refusals and its alert), the online drive's rows, the pause and
// the new-files pop-up; signed in, the folder listing and the passes against the stand-in server.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>
#include <filesystem>
#include <fstream>

#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_pages.h"
#include "main/sync/cloud_sync.h"
#include "platform/task/task.h"
#include "platform/ui/dialogs.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/server/files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using platform::StringList;
using platform::Value;
using prefstest::controlOf;
using prefstest::labelWith;
using prefstest::texts;
using testsupport::waitUntil;
using Names = std::vector<std::string>;

// Six bytes: a plain "e" followed by U+0301. The next constant spells the same word in five bytes
// with U+00E9, so a plain comparison sees two names where the page must show one folder.
const std::string nfd = "Cafe\xCC\x81";  // "Café" with a combining accent
const std::string nfc = "Caf\xC3\xA9";
// Compared character for character, both with the problem rootTarget returns and with the text of
// the alert, so a change of wording in the page has to be made here too.
const char* const taken = "Já existe uma pasta com esse nome ali.";
const char* const wait = "Espere a sincronização terminar.";

// Creates the missing parent folders first, so a test can name a deep file at once. The stream is
// a temporary and closes at the end of its statement, so the content is written out before the
// function returns.
void touch(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A modification time with nanoseconds, which a copy that keeps only seconds would lose.
void stampNanos(const fs::path& path, long nanos) {
    // The first entry is the access time, the second the modification time. Tests stamp after
    // writing, because a later write would replace the time. With AT_SYMLINK_NOFOLLOW a link would
    // itself be stamped, not the file it points to.
    const timespec times[2] = {{1700000000, nanos}, {1700000000, nanos}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Uses lstat, so a link reports its own time. The struct starts zeroed: a path that cannot be read
// gives zero seconds and nanoseconds, which then fails the comparison with a stamped time.
timespec mtimeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mtim;
}

// A file system of its own: a tmpfs of `kib` KiB mounted on a folder (needs the right to
// mount; tests without it skip). Unmounted when it goes.
class SmallVolume {
public:
    // A refused mount does not throw; it leaves mounted() false and an ordinary folder in place.
    // Callers have to check it before relying on a second file system or on the size limit.
    SmallVolume(const fs::path& at, int kib) : at_(at) {
        fs::create_directories(at);
        // For 1024 this gives "size=1024k", a limit of 1 MiB, small enough for a test to run out
        // of space with one 2 MiB file.
        std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallVolume() {
        // Detaching lazily works even while something still has a file open on the volume. The
        // check keeps a failed mount from leading to an unmount of something this object did not
        // mount.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time when it was destroyed, so copying is ruled
    // out.
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// ---- What the page computes

TEST(SyncPage, FolderListJoinsDiskExcludedAndCloudNamesOnceInFileManagerOrder) {
    struct Case {
        const char* name;
        Names folders, files;  // made in the cloud folder
        Names excluded, cloud;
        Names listed;
        Names off;  // listed with their switch off
    };
    // In the fifth case "Docs" comes from disk, "Nova" from the cloud and "Velha" from both other
    // lists, yet it is listed once. "Backup do Mac" is dropped even when the cloud names it.
    // Sorted, that leaves Docs, Nova, Velha, and the two excluded ones are off. In the accent
    // cases the listed form is the precomposed one, whichever side supplied it.
    const Case cases[] = {
        {"a dot folder, a plain file and the backup's folder",
         {".config", "Backup do Mac", "Fotos"},
         {"nota.txt"},
         {},
         {},
         {"Fotos"},
         {}},
        {"decomposed on disk, precomposed in excluded", {nfd}, {}, {nfc}, {}, {nfc}, {nfc}},
        {"precomposed on disk, decomposed in the cloud", {nfc}, {}, {}, {nfd}, {nfc}, {}},
        {"numbers by value, case aside", {"10", "b", "2", "A"}, {}, {}, {}, {"2", "10", "A", "b"}, {}},
        {"names only excluded or in the cloud",
         {"Docs"},
         {},
         {"Velha", "Docs"},
         {"Nova", "Velha", "Backup do Mac"},
         {"Docs", "Nova", "Velha"},
         {"Docs", "Velha"}},
        {"nothing anywhere", {}, {}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so names made for one case cannot show up in the next list.
        testsupport::TempFolder root{"hlv-sync-list"};
        for (const auto& name : c.folders) fs::create_directories(root / name);
        for (const auto& name : c.files) touch(root / name);
        auto listed = prefspages::syncFolders(root.path().string(), c.excluded, c.cloud);
        EXPECT_EQ(listed, c.listed);
        Names off;
        // Asks the page's own folderSynced instead of comparing strings here, so the decomposed
        // and precomposed spellings must also match when the switch state is worked out.
        for (const auto& name : listed)
            if (!prefspages::folderSynced(name, c.excluded)) off.push_back(name);
        EXPECT_EQ(off, c.off);
    }
    // A folder that cannot be read adds no names, but it must not lose the excluded ones: "Velha"
    // still gets a row, so its switch can be turned on again.
    EXPECT_EQ(prefspages::syncFolders("/nao/existe", {"Velha"}, {}), Names{"Velha"}) << "an unreadable folder";
}

// Turning a folder off appends its name and turning it on removes all its entries. From Fotos,
// Docs, Fotos, Zeta, switching Fotos on leaves Docs, Zeta: one leftover duplicate would keep the
// folder off. Entries for other folders keep their order.
TEST(SyncPage, FolderSwitchEditsExcluded) {
    struct Case {
        const char* name;
        Names before;
        std::string folder;
        bool synced;
        Names after;
    };
    const Case cases[] = {
        {"off appends", {"Docs"}, "Fotos", false, {"Docs", "Fotos"}},
        {"on removes every entry, order kept", {"Fotos", "Docs", "Fotos", "Zeta"}, "Fotos", true, {"Docs", "Zeta"}},
        {"on removes the decomposed form too", {nfd, "Docs"}, nfc, true, {"Docs"}},
        {"on with nothing stored", {}, "Fotos", true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(prefspages::excludedAfter(c.before, c.folder, c.synced), c.after) << c.name;
}

// The home folder has to match whole path components from the start of the path. "/home/anabela"
// begins with the letters of "/home/ana" but stays as it is, and so does a path with the home
// folder in its middle. A slash at the end of the home path makes no difference.
TEST(SyncPage, HomeFolderWrittenAsTilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/ana/HALVORA Cloud", "/home/ana", "~/HALVORA Cloud"},
        {"/home/ana", "/home/ana", "~"},
        {"/home/anabela/HALVORA Cloud", "/home/ana", "/home/anabela/HALVORA Cloud"},
        {"/srv/nuvem/home/ana", "/home/ana", "/srv/nuvem/home/ana"},
        {"/home/ana/x", "/home/ana/", "~/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(prefspages::homeRelative(c.path, c.home), c.shown) << c.path;
}

TEST(SyncPage, MoveTargetRefusesTakenPlacesAndPlacesInsideTheFolder) {
    testsupport::TempFolder base{"hlv-sync-target"};
    const fs::path root = base / "HALVORA Cloud";
    fs::create_directories(root / "Docs");
    fs::create_directories(base / "novo");
    fs::create_directories(base / "ocupado");
    // A plain file takes the name as much as a folder does, since the target is the chosen folder
    // plus the cloud folder's own name.
    touch(base / "ocupado" / "HALVORA Cloud");
    fs::create_directories(base / "quebrado");
    // The link points to nothing, so an existence check that follows links would call the place
    // free. The refusal needs a look at the link itself.
    fs::create_symlink(base / "nada", base / "quebrado" / "HALVORA Cloud");
    // By its text this path lies outside the cloud folder, but it resolves to Docs inside it.
    // Comparing the paths as strings would let the folder be moved into itself.
    fs::create_symlink(root / "Docs", base / "atalho");
    struct Case {
        const char* name;
        fs::path into;
        bool refused;
    };
    // Choosing the parent is refused because parent plus name is the cloud folder itself, so the
    // place is taken by the folder that would move.
    const Case cases[] = {
        {"a new place", base / "novo", false},
        {"a new place written with a slash", base.path().string() + "/novo/", false},
        {"the folder holding the cloud folder", base.path(), true},
        {"a file of that name there", base / "ocupado", true},
        {"a dangling link of that name there", base / "quebrado", true},
        {"the cloud folder itself", root, true},
        {"a folder inside it", root / "Docs", true},
        {"a link to a folder inside it", base / "atalho", true},
    };
    for (const auto& c : cases) {
        auto target = prefspages::rootTarget(root.string(), c.into.string());
        EXPECT_EQ(target.problem.value_or(""), c.refused ? taken : "") << c.name;
    }
    // With a slash at the end, the last component of a filesystem path is empty. The name must
    // still come out as "HALVORA Cloud", or the target would be the chosen folder itself.
    EXPECT_EQ(prefspages::rootTarget(root.string() + "/", (base / "novo").string()).path,
              (base / "novo" / "HALVORA Cloud").string());
}

// Puts the source in a temporary folder and the target on a separate 1 MiB tmpfs, because a rename
// cannot cross file systems and the tree has to be copied. Where mounting is not allowed, SetUp
// skips and the test body does not run.
class SyncCopyAcross : public ::testing::Test {
protected:
    void SetUp() override {
        volume = std::make_unique<SmallVolume>(base / "volume", 1024);
        if (!volume->mounted()) GTEST_SKIP() << "no right to mount a second file system here";
        touch(root / "Docs" / "a.txt", "conteúdo");
        stampNanos(root / "Docs" / "a.txt", 123456789);
        // The link's text is relative, so it resolves in the old tree and in the new one. A copy
        // that followed the link would leave a regular file, and one that rewrote it would change
        // the text.
        fs::create_symlink("Docs/a.txt", root / "link");
        // 0750 differs from the 0755 a new folder gets under the common umask of 022, so a copy
        // that merely creates folders with default rights is caught.
        fs::permissions(root / "Docs", fs::perms(0750));
    }
    testsupport::TempFolder base{"hlv-sync-across"};
    fs::path root = base / "HALVORA Cloud";
    fs::path target = base / "volume" / "HALVORA Cloud";
    // Members are destroyed in reverse order of declaration. Being last, the volume is unmounted
    // before `base` is destroyed, so this member has to stay below it.
    std::unique_ptr<SmallVolume> volume;  // unmounted before the folder goes
};

TEST_F(SyncCopyAcross, CopiesTheTreeKeepingLinksModesAndTimes) {
    auto error = prefspages::copyAcross(root.string(), target.string());
    ASSERT_FALSE(error) << *error;
    EXPECT_TRUE(fs::exists(root / "Docs" / "a.txt")) << "the old folder goes only once the new one is in use";
    EXPECT_EQ(platform::readFile(target / "Docs" / "a.txt").value_or(""), "conteúdo");
    EXPECT_EQ(mtimeOf(target / "Docs" / "a.txt").tv_nsec, 123456789);
    EXPECT_EQ(mtimeOf(target / "Docs" / "a.txt").tv_sec, 1700000000);
    ASSERT_TRUE(fs::is_symlink(target / "link"));
    EXPECT_EQ(fs::read_symlink(target / "link"), "Docs/a.txt");
    EXPECT_EQ(fs::status(target / "Docs").permissions() & fs::perms::all, fs::perms(0750));
    // Counts the entries beside the target as well. One entry means that no working copy under
    // another name stayed on the volume.
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "volume"), fs::directory_iterator()), 1) << "no copy left";
}

// The source is checked by size and content after the failure, and the volume has to be empty,
// which covers both the target's name and a partial copy under some other name.
TEST_F(SyncCopyAcross, AFailureHalfwayLeavesTheFolderWholeAndNothingAtTheTarget) {
    touch(root / "Grande" / "b.bin", std::string(2 << 20, 'b'));  // twice the volume
    auto error = prefspages::copyAcross(root.string(), target.string());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, platform::errnoText(ENOSPC));
    EXPECT_EQ(fs::file_size(root / "Grande" / "b.bin"), uintmax_t(2 << 20));
    EXPECT_EQ(platform::readFile(root / "Docs" / "a.txt").value_or(""), "conteúdo");
    EXPECT_TRUE(fs::is_empty(base / "volume"));
}

// ---- The page, signed out

class SyncPageTest : public prefstest::PrefsTest {
protected:
    // The names of the settings this suite depends on, handed to the base fixture. A test that
    // uses a further setting should have it added here.
    SyncPageTest() : PrefsTest({"pauseUntil", "online", "newFiles", "excluded", "cloudRoots"}) {}
    void beforeApp() override {
        root = folder / "home" / "Nuvem";
        fs::create_directories(root);
        // The empty account name is the entry used while signed out; the move test reads it back
        // as cloudRoots()[""].
        setCloudRoot("", root.string());
    }
    // Replaces the base fixture's app with one that counts sync requests. The first app is
    // released before the second is built, so the two do not exist side by side. `app` and
    // `counting` then own the same object, and tests read its `syncs` through `counting`.
    void SetUp() override {
        PrefsTest::SetUp();
        if (!app) return;
        app.reset();
        counting = std::make_shared<prefstest::CountingApp>();
        app = counting;
    }
    void TearDown() override {
        // The hook captures this fixture, so it is removed first, before teardown could bring up a
        // dialog. `counting` is released last, which keeps the app object alive through the base
        // teardown.
        platform::setDialogHook(nullptr);
        PrefsTest::TearDown();
        counting.reset();
    }
    void openPage() {
        prefs().show(std::string("sync"));
        prefs().open("sync", true);  // without the fade
        // Widgets replaced by the new page are deleted here and now. Without this, a QPointer to
        // an old page could still look alive and a rebuild would go unnoticed.
        prefstest::flushDeletes();
    }
    // Answers the folder chooser with `chosen` (none: cancelled) and records every dialog.
    void answerChooser(std::optional<std::string> chosen) {
        // The hook stays in place until another replaces it or TearDown clears it, so a second
        // click on the move button gets the same answer. `chosen` is captured by value because the
        // hook outlives this call.
        platform::setDialogHook([this, chosen](const platform::DialogRequest& request) {
            asked.push_back(request);
            return platform::DialogAnswer{0, chosen};
        });
    }
    void clickMove() {
        auto* move = controlOf<HVButton>(page(), "Local da pasta");
        ASSERT_TRUE(move);
        ASSERT_EQ(move->title(), "Mover…");
        testing_ui::click(*move);
    }
    // Joins title and text as "title / text" and leaves out the folder choosers, so one comparison
    // checks the wording and that no further alert appeared.
    std::vector<std::string> alerts() const {
        std::vector<std::string> found;
        for (const auto& request : asked)
            if (request.kind == platform::DialogRequest::Kind::alert)
                found.push_back(request.title + " / " + request.text);
        return found;
    }

    fs::path root;
    std::shared_ptr<prefstest::CountingApp> counting;
    std::vector<platform::DialogRequest> asked;
};

TEST_F(SyncPageTest, SignedOutRowsFoldersAndTheOnlineSwitchThatSnapsBack) {
    for (const char* name : {"Fotos", "10", "2", ".git", "Backup do Mac"}) fs::create_directories(root / name);
    touch(root / "solto.txt");
    openPage();
    auto shown = texts(page());
    // Gives the position of the text, or the number of texts when it is missing. That is why
    // presence is tested as "less than size", and why a neighbour's position is at() plus one.
    auto at = [&](const std::string& text) { return std::find(shown.begin(), shown.end(), text) - shown.begin(); };
    ASSERT_LT(at("Nenhuma conta conectada"), long(shown.size()));
    EXPECT_EQ(at("Nenhuma conta conectada"), at(app->cloudSync().statusText()) + 1);
    EXPECT_EQ(shown[size_t(at("Pausar") + 1)], "Interrompe envios e downloads por 1 hora.");
    EXPECT_EQ(controlOf<HVButton>(page(), "Pausar")->title(), "Pausar 1 hora");
    EXPECT_EQ(shown[size_t(at("Local da pasta") + 1)], "~/Nuvem");
    // The folders, in order, after their section's note; nothing hidden, no file, no backup.
    long first = at("Pastas sincronizadas") + 2;
    ASSERT_LT(first + 3, long(shown.size()));
    // A plain string sort would put "10" before "2". The page compares numbers by value, so 2
    // comes first.
    EXPECT_EQ(Names(shown.begin() + first, shown.begin() + first + 3), (Names{"2", "10", "Fotos"}));
    EXPECT_EQ(shown.back(), "");  // the status line
    EXPECT_FALSE(labelWith(page(), "Backup do Mac"));
    EXPECT_FALSE(labelWith(page(), "Pasta “HALVORA”")) << "the online drive is off";

    auto* online = controlOf<HVSwitch>(page(), "Mostrar a nuvem inteira no gerenciador de arquivos");
    ASSERT_TRUE(online && !online->isOn());
    // A QPointer turns null when its object is deleted. Finding it null after the click proves
    // that the page was built again, not merely that the switch was set back.
    QPointer<FlipView> before = prefs().page();
    testing_ui::click(*online);
    prefstest::flushDeletes();
    EXPECT_FALSE(before) << "rebuilt";
    EXPECT_FALSE(Prefs::d().stored("online"));
    // The switch is looked up again because the one that was clicked went away with the old page.
    EXPECT_FALSE(controlOf<HVSwitch>(page(), "Mostrar a nuvem inteira no gerenciador de arquivos")->isOn());
}

TEST_F(SyncPageTest, APauseButtonDoesWhatItsTitleSaysAfterThePauseChangedElsewhere) {
    // On a whole second, as the settings store dates.
    platform::FakeClock clock(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    platform::setClock(&clock);
    const platform::Date now = std::chrono::time_point_cast<platform::Date::duration>(clock.now());
    const platform::Date inAnHour = now + std::chrono::hours(1);
    struct Case {
        const char* what;
        platform::Date built, meanwhile;  // "pauseUntil" when the page was built, then before the click
        const char* title;
        platform::Date after;
    };
    // The title fixed when the page was built decides what the click does, not the setting at that
    // moment. In the second case the page says "Pausar 1 hora" while a 30 minute pause has begun
    // elsewhere: the click must set a full hour from now. Simply flipping the stored state would
    // resume instead.
    const Case cases[] = {
        {"resumed from the cloud panel's menu", inAnHour, platform::distantPast, "Retomar", platform::distantPast},
        {"paused from the cloud panel's menu", platform::distantPast, now + std::chrono::minutes(30), "Pausar 1 hora",
         inAnHour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prefs::d().set("pauseUntil", Value(c.built));
        openPage();
        auto* button = controlOf<HVButton>(page(), "Pausar");
        ASSERT_TRUE(button);
        ASSERT_EQ(button->title(), c.title);
        // No turn of the event loop in between: the page had no chance to notice.
        Prefs::d().set("pauseUntil", Value(c.meanwhile));
        // Counted after the setting was changed, so the one sync expected below can be put down to
        // the click.
        int syncs = counting->syncs;
        testing_ui::click(*button);
        EXPECT_EQ(Prefs::d().dateFor("pauseUntil"), c.after);
        EXPECT_EQ(counting->syncs, syncs + 1);
    }
}

TEST_F(SyncPageTest, TheTopRowsFollowTheEnginesStatusAndTheEndOfThePause) {
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    CloudSync& engine = app->cloudSync();
    openPage();
    QPointer<FlipView> shown = prefs().page();
    QPointer<platform::Label> title = labelWith(page(), engine.statusText());
    ASSERT_TRUE(title);
    // Each step of a pass at once, on the same page.
    int done = 0;
    // The test itself leaves `done` alone between the two calls, yet the text moves from 1 to 2:
    // step does the counting.
    engine.step(done, 3);
    EXPECT_EQ(title->text(), "Sincronizando 1 de 3…");
    engine.step(done, 3);
    EXPECT_EQ(title->text(), "Sincronizando 2 de 3…");
    // What changes with time alone, within a second or so.
    engine.progress.reset();
    // The time comes from the fake clock. With no time passed since the last sync the text is the
    // bare "Tudo em dia"; moving the clock five minutes on has to change it.
    engine.lastSync = clock.now();
    EXPECT_TRUE(waitUntil([&] { return title && title->text() == "Tudo em dia"; }, 10000));
    clock.advance(std::chrono::minutes(5));
    // Makes sure the text really differs by now. If it did not, the wait below would succeed at
    // once and prove nothing about the label being refreshed.
    ASSERT_NE(engine.statusText(), "Tudo em dia");
    EXPECT_TRUE(waitUntil([&] { return title && title->text() == engine.statusText(); }, 10000));
    prefstest::flushDeletes();
    EXPECT_EQ(prefs().page(), shown.data()) << "the label changed in place";

    // A pause that runs out while the page is shown: the page says so without a click.
    Prefs::d().set("pauseUntil",
                   Value(std::chrono::time_point_cast<platform::Date::duration>(clock.now() + std::chrono::hours(1))));
    openPage();
    ASSERT_EQ(controlOf<HVButton>(page(), "Pausar")->title(), "Retomar");
    EXPECT_TRUE(labelWith(page(), "Sincronização pausada"));
    // One second beyond the hour, so the pause is over whether or not its last instant still
    // counts as paused.
    clock.advance(std::chrono::hours(1) + std::chrono::seconds(1));
    ASSERT_TRUE(
        waitUntil([&] { return labelWith(page(), "Interrompe envios e downloads por 1 hora.") != nullptr; }, 10000));
    EXPECT_EQ(controlOf<HVButton>(page(), "Pausar")->title(), "Pausar 1 hora");
    EXPECT_TRUE(labelWith(page(), engine.statusText()));
}

TEST_F(SyncPageTest, FolderSwitchesWriteExcludedAndSyncWithoutARebuild) {
    fs::create_directories(root / "Fotos");
    fs::create_directories(root / "Docs");
    // "Velha" exists neither on disk nor in a cloud listing, so its row can come from this setting
    // alone.
    Prefs::d().set("excluded", Value(StringList{"Docs", "Velha"}));
    openPage();
    EXPECT_FALSE(controlOf<HVSwitch>(page(), "Docs")->isOn());
    EXPECT_FALSE(controlOf<HVSwitch>(page(), "Velha")->isOn()) << "only in excluded";
    auto* fotos = controlOf<HVSwitch>(page(), "Fotos");
    ASSERT_TRUE(fotos && fotos->isOn());
    QPointer<FlipView> before = prefs().page();
    testing_ui::click(*fotos);
    // The new name goes to the end. Switching Docs on afterwards takes it from the front and
    // leaves Velha, Fotos.
    EXPECT_EQ(Prefs::list("excluded"), (Names{"Docs", "Velha", "Fotos"}));
    EXPECT_EQ(counting->syncs, 1);
    testing_ui::click(*controlOf<HVSwitch>(page(), "Docs"));
    EXPECT_EQ(Prefs::list("excluded"), (Names{"Velha", "Fotos"}));
    EXPECT_EQ(counting->syncs, 2);
    prefstest::flushDeletes();
    // Clicking a folder switch must not replace the page. Had it been deleted, `before` would be
    // null and the comparison would fail.
    EXPECT_EQ(prefs().page(), before.data());

    // With the folder gone, the setting removed and nobody signed in, the three sources of names
    // are all empty, and the page shows its note instead of rows.
    fs::remove_all(root);
    Prefs::d().remove("excluded");
    openPage();
    EXPECT_TRUE(labelWith(page(), "Ainda não há pastas.")) << "no folder here or anywhere";
}

TEST_F(SyncPageTest, NewFilesPopUpShowsTheSettingAndWritesTheChoice) {
    struct Case {
        std::optional<std::string> stored;
        const char* shown;
    };
    // "zip" is not a known choice, and it must show the same item as an unset value instead of
    // leaving the pop-up without a selection.
    for (const auto& c :
         {Case{std::nullopt, "Baixar para este computador"}, Case{"web", "Só na nuvem"},
          Case{"download", "Baixar para este computador"}, Case{"zip", "Baixar para este computador"}}) {
        if (c.stored)
            Prefs::d().set("newFiles", Value(*c.stored));
        else
            Prefs::d().remove("newFiles");
        openPage();
        auto* choice = controlOf<platform::PopUpButton>(page(), "Arquivos novos da nuvem");
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->itemTitle(choice->indexOfSelectedItem()), c.shown) << c.stored.value_or("unset");
    }
    auto* choice = controlOf<platform::PopUpButton>(page(), "Arquivos novos da nuvem");
    int syncs = counting->syncs;
    choice->selectItem(1);
    // Selecting the item in code is followed by the signal sent by hand, which stands for the
    // user's pick and is what makes the page store the choice and sync.
    emit choice->activated(1);
    EXPECT_EQ(Prefs::str("newFiles"), "web");
    EXPECT_EQ(counting->syncs, syncs + 1);
}

TEST_F(SyncPageTest, OnlineRowsFollowTheDrivesMessageAndItsCheck) {
    Prefs::d().set("online", Value(true));
    // While the drive has a message, the page shows it in place of both the folder row and the
    // request for a click.
    app->online().message = "O servidor recusou.";
    openPage();
    EXPECT_TRUE(labelWith(page(), "O servidor recusou."));
    EXPECT_FALSE(labelWith(page(), "Pasta “HALVORA”"));
    EXPECT_FALSE(labelWith(page(), "Falta um clique seu"));

    // Built while the drive seemed to wait for the user: the check finds no such drive here and
    // the page shows what holds now.
    app->online().message.reset();
    app->online().needsClick = true;
    openPage();
    EXPECT_TRUE(labelWith(page(), "Falta um clique seu"));
    ASSERT_TRUE(waitUntil([&] { return labelWith(page(), "Pasta “HALVORA”") != nullptr; }, 10000));
    EXPECT_TRUE(labelWith(page(), "Está na barra lateral do gerenciador de arquivos."));
    EXPECT_EQ(controlOf<HVButton>(page(), "Pasta “HALVORA”")->title(), "Abrir");
    // It holds still: no further rebuild.
    QPointer<FlipView> settled = prefs().page();
    testing_ui::runFor(300);
    prefstest::flushDeletes();
    EXPECT_TRUE(settled);
}

TEST_F(SyncPageTest, MoveRefusalsAndCancelLeaveTheFolderWhereItIs) {
    fs::create_directories(root / "Docs");
    fs::create_symlink(root / "Docs", folder / "atalho");
    struct Case {
        const char* name;
        std::optional<fs::path> chosen;
        bool alert;
    };
    // A cancelled chooser must end quietly, without an alert. The three refusals reach the same
    // alert text by different ways: the place is the folder itself, lies inside it, or leads
    // inside through a link.
    const Case cases[] = {
        {"cancelled", std::nullopt, false},
        {"the folder that holds it", root.parent_path(), true},
        {"inside it", root / "Docs", true},
        {"inside it through a link", folder / "atalho", true},
    };
    openPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record of dialogs is emptied for each case; otherwise an earlier alert would be
        // counted again in the exact comparison below.
        asked.clear();
        answerChooser(c.chosen ? std::optional<std::string>(c.chosen->string()) : std::nullopt);
        clickMove();
        ASSERT_GE(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::openPanel);
        EXPECT_EQ(asked[0].prompt, "Mover para cá");
        EXPECT_TRUE(asked[0].canCreateFolders);
        EXPECT_EQ(alerts(), c.alert ? Names{std::string("Não consegui mover a pasta / ") + taken} : Names{});
        EXPECT_EQ(cloudRoot(), root.string());
        EXPECT_TRUE(fs::is_directory(root / "Docs"));
    }
}

// A move that lands is an account change: it reaches the online drive, which, switched off here,
// deletes the keyring's one hand-over entry that the drive's own suites write.
using SyncMoveOnBus = SyncPageTest;

// The copy goes on after the click returns, and the engine's `running` flag is held meanwhile so
// that no pass touches a half-copied tree. The stored root changes once the copy is complete, and
// the old folder is deleted after that, so a full copy exists throughout.
TEST_F(SyncMoveOnBus, AcrossFileSystemsItHoldsPassesUntilItEnds) {
    SmallVolume volume(folder / "volume", 1024);
    if (!volume.mounted()) GTEST_SKIP() << "no right to mount a second file system here";
    touch(root / "Docs" / "a.txt", "conteúdo");
    stampNanos(root / "Docs" / "a.txt", 987654321);
    const fs::path target = folder / "volume" / "Nuvem";
    openPage();
    answerChooser((folder / "volume").string());
    clickMove();
    EXPECT_TRUE(app->cloudSync().running) << "no pass may start while the copy runs";
    ASSERT_TRUE(waitUntil([&] { return cloudRoot() == target.string(); }, 20000));
    EXPECT_FALSE(app->cloudSync().running);
    EXPECT_EQ(mtimeOf(target / "Docs" / "a.txt").tv_nsec, 987654321);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(root); }, 20000)) << "the old folder goes afterwards";
    EXPECT_EQ(app->watchedRoot, target.string()) << "the account change ran";
    EXPECT_EQ(cloudRoots()[""], target.string());
    EXPECT_TRUE(alerts().empty());

    // Again, with a file larger than the whole volume: the copy fails halfway.
    fs::remove_all(target);
    setCloudRoot("", root.string());
    fs::create_directories(root);
    touch(root / "b.bin", std::string(2 << 20, 'b'));
    openPage();
    clickMove();
    ASSERT_TRUE(waitUntil([&] { return !app->cloudSync().running; }, 20000));
    // `asked` still holds the dialogs of the first move, which brought no alert. The single entry
    // expected here therefore belongs to the failed copy.
    EXPECT_EQ(alerts(), Names{"Não consegui mover a pasta / " + platform::errnoText(ENOSPC)});
    EXPECT_EQ(cloudRoot(), root.string());
    EXPECT_EQ(fs::file_size(root / "b.bin"), uintmax_t(2 << 20));
    EXPECT_TRUE(fs::is_empty(folder / "volume")) << "the partial copy is gone";
}

// ---- The page, signed in on the stand-in server

class SyncPageOnBus : public prefstest::SignedInPrefsTest {
protected:
    void TearDown() override {
        platform::setDialogHook(nullptr);
        // Lets a running pass finish before the base fixture takes down what the pass works with.
        if (app) waitUntil([&] { return !app->cloudSync().running; });
        SignedInPrefsTest::TearDown();
    }
    void openPage() {
        prefs().show(std::string("sync"));
        prefs().open("sync", true);
        prefstest::flushDeletes();
    }
    size_t listings() { return requestsTo("GET", "/api/files").size(); }
    // Ends the pass a click started; false when none started.
    bool passEnds() {
        // Has to be called right after the click, while the pass is still running: one that had
        // already ended would read as none started.
        if (!app->cloudSync().running) return false;
        return waitUntil([&] { return !app->cloudSync().running; });
    }
};

TEST_F(SyncPageOnBus, TheListingAddsTheAccountsFoldersOnce) {
    fs::create_directories(cloud / "Fotos");
    {
        // The server's data is changed directly here, not through a request, so its mutex is held
        // for the time of both additions.
        std::lock_guard lock(server->mutex());
        devserver::files::addFolder(*server, email, "Remoto");
        devserver::files::addFolder(*server, email, "Fotos");
    }
    server->clearRequests();
    openPage();
    EXPECT_TRUE(labelWith(page(), email)) << "row 1 names the account";
    ASSERT_TRUE(waitUntil([&] { return labelWith(page(), "Remoto") != nullptr; }, 10000));
    EXPECT_EQ(prefs().cloudNames, (Names{"Fotos", "Remoto"}));
    auto shown = texts(page());
    // Fotos exists on disk and on the server and must still make one row.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Fotos"), 1);
    EXPECT_TRUE(controlOf<HVSwitch>(page(), "Remoto")->isOn());
    // Known now: the next builds ask no more.
    size_t asked = listings();
    openPage();
    testing_ui::runFor(200);
    EXPECT_EQ(listings(), asked);
}

TEST_F(SyncPageOnBus, AListingAnsweringAfterThePageWasLeftRebuildsNothing) {
    {
        std::lock_guard lock(server->mutex());
        devserver::files::addFolder(*server, email, "Remoto");
    }
    devserver::Fault slow;
    slow.method = "GET";
    slow.path = "/api/files";
    slow.delayMs = 700;
    slow.times = 0;  // every listing
    server->addFault(slow);
    openPage();
    // The page is left while the listing is still held back by the 700 ms delay, so the answer
    // arrives with another page on screen.
    prefs().open("rede", true);
    QPointer<FlipView> left = prefs().page();
    // The late answer is still kept for the next time the page is built. Waiting for the names
    // also proves that it did arrive before the page is checked.
    ASSERT_TRUE(waitUntil([&] { return !prefs().cloudNames.empty(); }, 10000));
    testing_ui::runFor(50);
    prefstest::flushDeletes();
    EXPECT_TRUE(left);
    EXPECT_EQ(prefs().page(), left.data());
    EXPECT_EQ(prefs().tab(), "rede");
}

TEST_F(SyncPageOnBus, ASwitchedOffFolderStaysUnsentInTheNextPass) {
    write(cloud / "Fotos" / "praia.jpg", "imagem");
    write(cloud / "Docs" / "nota.txt", "texto");
    openPage();
    auto* fotos = controlOf<HVSwitch>(page(), "Fotos");
    ASSERT_TRUE(fotos && fotos->isOn());
    testing_ui::click(*fotos);
    EXPECT_EQ(Prefs::list("excluded"), Names{"Fotos"});
    ASSERT_TRUE(passEnds()) << "the switch asked for a pass";
    auto held = serverFiles();
    // Docs is the control: its file on the server proves that the pass really sent something, so
    // the absence of Fotos is due to the switch.
    EXPECT_TRUE(held.contains("Docs/nota.txt"));
    EXPECT_FALSE(held.contains("Fotos/praia.jpg"));
}

TEST_F(SyncPageOnBus, PauseStopsPassesUntilResumed) {
    openPage();
    testing_ui::click(*controlOf<HVButton>(page(), "Pausar"));
    auto until = Prefs::d().dateFor("pauseUntil");
    ASSERT_TRUE(until);
    // An hour from the click (tasks of the signed-in app may move the test's clock on a little).
    EXPECT_NEAR(std::chrono::duration<double>(*until - clock->now()).count(), 3600, 5);
    prefstest::flushDeletes();
    EXPECT_TRUE(labelWith(page(), "Pausada."));
    // Looked up again, since pausing changes the page and the button clicked before may have been
    // deleted by the flush.
    auto* resume = controlOf<HVButton>(page(), "Pausar");
    ASSERT_EQ(resume->title(), "Retomar");
    // The pause has to hold for a sync asked of the app directly as well, not just for the page's
    // own controls.
    app->syncNow();
    EXPECT_FALSE(app->cloudSync().running) << "paused";
    EXPECT_TRUE(labelWith(page(), "Sincronização pausada"));

    testing_ui::click(*resume);
    EXPECT_EQ(Prefs::d().dateFor("pauseUntil"), platform::distantPast);
    EXPECT_TRUE(passEnds()) << "resuming syncs";
    prefstest::flushDeletes();
    EXPECT_EQ(controlOf<HVButton>(page(), "Pausar")->title(), "Pausar 1 hora");
}

TEST_F(SyncPageOnBus, RowOneShowsThePassEndingWhileThePageIsShown) {
    write(cloud / "Docs" / "nota.txt", "texto");
    openPage();
    // Row 1's title, under the page's heading, on whichever page is shown (the account's changes
    // during the pass build it again).
    auto rowOne = [&] {
        auto shown = texts(page());
        return shown.size() > 1 ? shown[1] : std::string();
    };
    const std::string built = rowOne();
    ASSERT_EQ(built, app->cloudSync().statusText());
    app->syncNow();
    ASSERT_TRUE(passEnds());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // text may go on with the time since the pass.
    EXPECT_EQ(rowOne().rfind("Tudo em dia", 0), 0u) << rowOne();
    // The pass's requests move the test's clock on, and the line then says how long ago.
    EXPECT_TRUE(waitUntil([&] { return rowOne() == app->cloudSync().statusText(); }, 10000));
}

TEST_F(SyncPageOnBus, MoveIsRefusedWhileAPassRunsAlsoOneStartedWhileChoosing) {
    write(cloud / "Docs" / "nota.txt", "texto");
    fs::create_directories(folder / "novo");
    // The move checks for a running pass twice. In the first round it refuses before the chooser
    // opens, so no panel is counted. In the second the pass starts from inside the chooser, and
    // the refusal comes after one panel.
    for (bool duringChooser : {false, true}) {
        SCOPED_TRACE(duringChooser ? "started while choosing" : "running before");
        int panels = 0;
        platform::setDialogHook([&](const platform::DialogRequest& request) {
            if (request.kind == platform::DialogRequest::Kind::openPanel) {
                ++panels;
                if (duringChooser) app->syncNow();
            }
            return platform::DialogAnswer{0, (folder / "novo").string()};
        });
        if (!duringChooser) app->syncNow();
        openPage();
        testing_ui::click(*controlOf<HVButton>(page(), "Local da pasta"));
        EXPECT_EQ(panels, duringChooser ? 1 : 0);
        EXPECT_EQ(prefs().statusText(), wait);
        EXPECT_EQ(cloudRoot(), cloud.string());
        EXPECT_TRUE(fs::is_empty(folder / "novo"));
        // The pass has to end before the next round; if it were still running, that round would be
        // refused before its chooser could open.
        ASSERT_TRUE(passEnds());
    }
}

// On one file system the move is finished when the click returns, so the new root, the vanished
// old folder and the kept file time are checked without waiting. The page and the pass that the
// account change starts follow.
TEST_F(SyncPageOnBus, AMoveKeepsTheFilesAndTellsTheAccount) {
    write(cloud / "Docs" / "nota.txt", "texto");
    stampNanos(cloud / "Docs" / "nota.txt", 5);
    fs::create_directories(folder / "novo");
    const fs::path target = folder / "novo" / "HALVORA Cloud";
    platform::setDialogHook([&](const platform::DialogRequest&) {
        return platform::DialogAnswer{0, (folder / "novo").string()};
    });
    openPage();
    testing_ui::click(*controlOf<HVButton>(page(), "Local da pasta"));
    EXPECT_EQ(cloudRoot(), target.string());
    EXPECT_EQ(cloudRoots()[email], target.string());
    EXPECT_EQ(app->watchedRoot, target.string()) << "the account change ran";
    EXPECT_FALSE(fs::exists(cloud));
    EXPECT_EQ(platform::readFile(target / "Docs" / "nota.txt").value_or(""), "texto");
    EXPECT_EQ(mtimeOf(target / "Docs" / "nota.txt").tv_nsec, 5);
    prefstest::flushDeletes();
    EXPECT_TRUE(labelWith(page(), prefspages::homeRelative(target.string(), home))) << "the page shows the new place";
    EXPECT_TRUE(passEnds()) << "the account change syncs";
    EXPECT_TRUE(serverFiles().contains("Docs/nota.txt"));
}

}  // namespace
