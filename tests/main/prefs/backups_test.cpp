// The "backups" page: the "backup" list as the folder switches leave it, one sync request per
// change, the folders' details from the desktop's user dirs, and the two drive switches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/prefs/hv_switch.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"

namespace fs = std::filesystem;

namespace {

using platform::StringList;
using platform::Value;
using prefstest::controlOf;
using prefstest::CountingApp;

// Builds the backups page over a fake desktop configuration and checks what its switches store,
// how many syncs they ask for and what its rows say. The fixture writes the user dirs file first,
// then replaces the ordinary application with one that counts sync requests, and only then shows
// the page. Each test finds a switch by the title of its row, clicks it, and compares the stored
// settings and the counter with what it expects. A switch pointer is good only for the page it was
// found on, so it is looked up again after a rebuild.
class BackupsPage : public prefstest::PrefsTest {
protected:
    void beforeApp() override {
        // getenv returns a pointer into the environment, which the setenv below may invalidate, so
        // the text is copied before the variable changes.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // An unset variable is kept as nullopt, apart from one set to an empty text, so that
        // TearDown can put back either state.
        savedConfig = config ? std::optional<std::string>(config) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        // An output stream creates a file but not its folders. The stream below is a temporary,
        // closed at the end of its statement, so the file is complete on disk before the
        // application is made.
        fs::create_directories(folder / "config");
        // A Portuguese desktop's names for two of the folders; the others are not listed.
        std::ofstream(folder / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\n"
                                                           "XDG_PICTURES_DIR=\"$HOME/Imagens\"\n"
                                                           "XDG_VIDEOS_DIR=\"/srv/videos\"\n";
    }
    // The base class has to run first, as it gives the home folder and the first application. The
    // fixture's reference to that one is dropped before the counting one is made, and the page is
    // shown last so that its switches reach the counter.
    void SetUp() override {
        PrefsTest::SetUp();
        if (!app) return;
        app.reset();
        counting = std::make_shared<CountingApp>();
        app = counting;
        prefs().show(std::string("backups"));
    }
    // The application is let go before the variable is restored, so whatever it reads while
    // closing still comes from the test's own folder.
    void TearDown() override {
        PrefsTest::TearDown();
        counting.reset();
        if (savedConfig)
            ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    HVSwitch* folderSwitch(const std::string& display) { return controlOf<HVSwitch>(page(), display); }

    // The same object as app, kept under its own type so that the tests can read syncs.
    std::shared_ptr<CountingApp> counting;
    std::optional<std::string> savedConfig;
};

// The stored list holds home folder names such as "Pictures", while the rows show titles such as
// "Imagens". Switching on appends the name and switching off removes it, so the order in the list
// is the order of the clicks.
TEST_F(BackupsPage, TheListFollowsTheSwitchesInSwitchOnOrderWithOneSyncEach) {
    struct Step {
        const char* what;
        std::optional<StringList> before;  // written elsewhere before the click; none: as the last step left it
        const char* folder;
        StringList after;
    };
    // The first three steps build on each other: Pictures is added, Desktop goes after it, then
    // Pictures leaves and Desktop remains. The last two write their own starting list. Documents,
    // Desktop, Documents loses both copies with one click, and the name "Nada", which has no
    // switch, keeps its place while Movies is added at the end.
    const Step steps[] = {
        {"Imagens on", std::nullopt, "Imagens", {"Pictures"}},
        {"Mesa on after it", std::nullopt, "Mesa", {"Pictures", "Desktop"}},
        {"Imagens off", std::nullopt, "Imagens", {"Desktop"}},
        {"a name stored twice goes whole", StringList{"Documents", "Desktop", "Documents"}, "Documentos", {"Desktop"}},
        {"an unknown name is kept", StringList{"Nada", "Desktop"}, "Filmes", {"Nada", "Desktop", "Movies"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before) Prefs::d().set("backup", Value(*step.before));
        // The page shows what is stored when it is built.
        prefs().open("backups", true);
        auto chosen = Prefs::list("backup");
        // Every switch is compared with the stored list, not just the one about to be clicked.
        // Counting above zero makes a name stored twice read as simply on.
        for (const auto& folder : CloudSync::backupFolders()) {
            auto* control = folderSwitch(folder.display);
            ASSERT_NE(control, nullptr) << folder.display;
            EXPECT_EQ(control->isOn(), std::count(chosen.begin(), chosen.end(), folder.home) > 0) << folder.display;
        }
        // Sampled after the rebuild and just before the click, so the difference of one belongs to
        // the click alone.
        int syncs = counting->syncs;
        testing_ui::click(*folderSwitch(step.folder));
        EXPECT_EQ(Prefs::list("backup"), step.after);
        EXPECT_EQ(counting->syncs, syncs + 1);
    }
    // The drive switches ask for no pass.
    int syncs = counting->syncs;
    testing_ui::click(*controlOf<HVSwitch>(page(), "Avisar quando eu ligar um HD"));
    testing_ui::click(*controlOf<HVSwitch>(page(), "Copiar fotos e vídeos de câmeras"));
    EXPECT_EQ(counting->syncs, syncs);
}

TEST_F(BackupsPage, DetailsNameTheFoldersTheSyncEngineReads) {
    struct Case {
        const char* display;
        std::string detail;
    };
    // A path that begins with $HOME is shown with "~" in its place, so "$HOME/Imagens" becomes
    // "~/Imagens". A folder missing from the file falls back to its English name under the home
    // folder.
    const Case cases[] = {
        {"Mesa", "~/Área de Trabalho"},
        {"Documentos", "~/Documents"},  // not listed: the home folder's own
        {"Imagens", "~/Imagens"},
        {"Filmes", "/srv/videos"},  // outside the home folder, as it is
    };
    auto shown = prefstest::texts(page());
    // The texts come in the order of the page, so the detail is the entry right after its title.
    for (const auto& c : cases) {
        auto title = std::find(shown.begin(), shown.end(), c.display);
        ASSERT_NE(title, shown.end()) << c.display;
        EXPECT_EQ(*(title + 1), c.detail) << c.display;
    }
    // The lookup takes the stored name, "Pictures", and not the title on the row.
    EXPECT_EQ(PrefsWindow::backupDetail("Pictures", home), "~/Imagens");
}

TEST_F(BackupsPage, FreshSettingsAskAboutDrivesAndCopyNoCameras) {
    EXPECT_EQ(prefstest::texts(page()),
              (std::vector<std::string>{
                  "Backups", "Este computador",
                  "Uma cópia das pastas escolhidas vai para a nuvem, em “Backup do Mac”. Nada é movido nem apagado "
                  "daqui, e arquivos “somente online” do Dropbox ou iCloud são pulados.",
                  "Mesa", "~/Área de Trabalho", "Documentos", "~/Documents", "Imagens", "~/Imagens", "Filmes",
                  "/srv/videos", "Unidades externas e câmeras", "Avisar quando eu ligar um HD",
                  "Pergunta se você quer abrir o HD pela nuvem.", "Copiar fotos e vídeos de câmeras",
                  "Ao inserir um cartão com a pasta DCIM, copia o que for novo para “Envios da câmera”. O cartão fica "
                  "como está."}));
    // With nothing stored the list is empty, so no folder is switched on.
    for (const auto& folder : CloudSync::backupFolders()) EXPECT_FALSE(folderSwitch(folder.display)->isOn());
    auto* drives = controlOf<HVSwitch>(page(), "Avisar quando eu ligar um HD");
    auto* camera = controlOf<HVSwitch>(page(), "Copiar fotos e vídeos de câmeras");
    ASSERT_TRUE(drives && camera);
    EXPECT_TRUE(drives->isOn());
    EXPECT_FALSE(camera->isOn());
    // The two switches start in opposite states, so one click on each checks both turning a
    // setting off and turning one on.
    testing_ui::click(*drives);
    testing_ui::click(*camera);
    EXPECT_FALSE(Prefs::on("askDrives"));
    EXPECT_TRUE(Prefs::on("camera"));
    EXPECT_TRUE(Prefs::list("backup").empty()) << "the drive switches leave the list alone";
}

}  // namespace
