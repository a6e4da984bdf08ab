// The new-transfer window: the sources and drives it offers, how its choices read, what a start
// refuses, and its offscreen preview.

#include "main/transfer/launcher.h"

#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "platform/ui/dialogs.h"
#include "tests/main/transfer/job_fixture.h"

namespace {

using namespace jobtest;
using Location = Launcher::Location;

// Runs the new-transfer window against made-up surroundings and checks its lists, labels, refusals
// and preview image. The setup replaces the launcher's outside calls with lambdas that read and
// fill this fixture's fields: a test sets the mount table, the free space and the chooser's
// answer, calls the launcher, then reads which dialogs were asked and which jobs were started. The
// home folder comes from the base fixture, so sources are real files under a temporary folder,
// while most drives exist only as text. The dialog hook is global and has to be taken down again
// after each test.
class LauncherTest : public JobTest {
protected:
    // The base setup has to run first: it points `home` at the temporary folder that the source
    // lists are read from.
    void SetUp() override {
        JobTest::SetUp();
        launcher.user = "ana";
        launcher.mountInfo = [this] { return mountInfo; };
        // A path missing from `free` gives no value, which is how a test plays a drive whose space
        // cannot be measured.
        launcher.freeSpace = [this](const std::string& path) -> std::optional<double> {
            auto found = free.find(path);
            if (found == free.end()) return std::nullopt;
            return found->second;
        };
        // The total is stored as text so that one start fits in one row of strings and can be
        // compared in a single step.
        launcher.app = [this](const std::string& src, const std::string& dst, const std::string& name, int64_t total) {
            started.push_back({src, dst, name, std::to_string(total)});
        };
        // Each request is recorded before it is answered. The answer carries whatever
        // `chooserAnswer` holds at that moment, so an empty optional plays a cancelled chooser.
        platform::setDialogHook([this](const platform::DialogRequest& request) {
            asked.push_back(request);
            platform::DialogAnswer answer;
            answer.path = chooserAnswer;
            return answer;
        });
    }
    void TearDown() override {
        // The hook captures `this`, so it has to go before the fixture does, or a dialog in a
        // later test would call into a destroyed object.
        platform::setDialogHook(nullptr);
        JobTest::TearDown();
    }
    void folders(std::initializer_list<fs::path> paths) {
        for (const auto& path : paths) fs::create_directories(path);
    }

    std::string mountInfo;
    std::map<std::string, double> free;
    std::vector<std::vector<std::string>> started;
    std::vector<platform::DialogRequest> asked;
    // Empty means the user cancelled; otherwise the path the chooser returns, which need not exist
    // on disk.
    std::optional<std::string> chooserAnswer;
    // Declared last and so destroyed first, while the fields its lambdas reach through `this`
    // still exist.
    Launcher launcher;
};

TEST_F(LauncherTest, SourcesAreTheCloudFoldersInSortedOrderThenTheHomeFolder) {
    fs::path h = home;
    // "Dropbox Versão anterior" and the lower-case name must be missing from the result. The
    // CloudStorage folders are created in the order y, x, z, so a correct list shows that the
    // launcher sorts them itself.
    folders({h / "Dropbox", h / "Dropbox (Pessoal)", h / "Dropbox Versão anterior", h / "dropbox-minúsculo",
             h / "CloudStorage/OneDrive-y", h / "CloudStorage/GoogleDrive-x", h / "CloudStorage/Box-z",
             h / "OneDrive"});
    platform::atomicWrite(h / "Dropbox.txt", "a file is offered too");
    // Bears a cloud folder's name but is a plain file, and no entry for it is expected, unlike
    // Dropbox.txt above.
    platform::atomicWrite(h / "GoogleDrive", "not a folder");
    std::vector<Location> expected = {
        {"Dropbox — Dropbox", home + "/Dropbox"},
        {"Dropbox — Dropbox (Pessoal)", home + "/Dropbox (Pessoal)"},
        {"Dropbox — Dropbox.txt", home + "/Dropbox.txt"},
        {"Box-z — Box-z", home + "/CloudStorage/Box-z"},
        {"Google Drive — GoogleDrive-x", home + "/CloudStorage/GoogleDrive-x"},
        {"OneDrive — OneDrive-y", home + "/CloudStorage/OneDrive-y"},
        {"OneDrive — OneDrive", home + "/OneDrive"},
        {"Computador — Pasta pessoal", home},
    };
    EXPECT_EQ(launcher.detectSources(), expected);

    // Only the global changes and no folder is created, so the scan meets a missing directory and
    // must still return the one entry. The teardown puts the real value back.
    home = (folder / "no such home").string();
    EXPECT_EQ(launcher.detectSources(), (std::vector<Location>{{"Computador — Pasta pessoal", home}}))
        << "the home folder is always offered";
}

TEST_F(LauncherTest, DrivesAreTheUsersWholeBlockMountsInTableOrder) {
    // Lines in the layout of Linux's mountinfo, where a space in a mount point is written as \040
    // and has to be decoded before the path is shown or measured. Only three of the nine may be
    // offered: the others are the root, a Time Machine backup, a tmpfs, an unmeasurable drive,
    // another user's mount and a network share.
    mountInfo =
        "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "30 22 8:17 / /media/ana/Backup\\040TimeMachine rw - ext4 /dev/sdb1 rw\n"
        "31 22 8:33 / /media/ana/HD\\040Fotos rw - exfat /dev/sdc1 rw\n"
        "32 22 0:40 / /run/media/ana/Velho rw - tmpfs tmpfs rw\n"
        "33 22 8:49 / /run/media/ana/Arquivo rw - ext4 /dev/sdd1 rw\n"
        "34 22 8:65 / /mnt/Externo rw - ntfs3 /dev/sde1 rw\n"
        "35 22 8:81 / /mnt/Mudo rw - ext4 /dev/sdf1 rw\n"
        "36 22 8:97 / /media/bruno/Dele rw - ext4 /dev/sdg1 rw\n"
        "37 22 0:50 / /media/ana/Rede rw - nfs4 servidor:/casa rw\n";
    // The unwanted mounts get a size too, so their absence from the result cannot be put down to a
    // failed measure. Only /mnt/Mudo is left out for that reason.
    free = {{"/", 5e11},
            {"/media/ana/Backup TimeMachine", 1e12},
            {"/media/ana/HD Fotos", 1.5e12},
            {"/run/media/ana/Velho", 1e9},
            {"/run/media/ana/Arquivo", 2e11},
            {"/mnt/Externo", 42.3e9},
            {"/media/bruno/Dele", 1e9},
            {"/media/ana/Rede", 1e9}};  // /mnt/Mudo cannot be measured
    // Units are decimal: 1.5e12 bytes read as 1.50 TB with two places, while 42.3e9 bytes read as
    // 42 GB with none.
    std::vector<Location> expected = {
        {"HD Fotos — 1.50 TB livres", "/media/ana/HD Fotos"},
        {"Arquivo — 200 GB livres", "/run/media/ana/Arquivo"},
        {"Externo — 42 GB livres", "/mnt/Externo"},
    };
    EXPECT_EQ(launcher.detectDests(), expected);
}

TEST_F(LauncherTest, PathLabelsFollowEveryChoice) {
    mountInfo = "31 22 8:33 / /media/ana/HD\\040Fotos rw - exfat /dev/sdc1 rw\n";
    free = {{"/media/ana/HD Fotos", 1.5e12}};
    fs::create_directories(fs::path(home) / "Dropbox");
    launcher.show();
    ASSERT_TRUE(launcher.window && launcher.window->isVisible());
    // Two items: the Dropbox folder just created and the home folder that closes the list.
    EXPECT_EQ(launcher.srcPopup->numberOfItems(), 2);
    EXPECT_EQ(launcher.dstPopup->itemTitle(0), "HD Fotos — 1.50 TB livres");
    EXPECT_EQ(launcher.srcPath->text(), "Escolha a pasta dentro do local acima (botão “Escolher pasta…”).");
    EXPECT_EQ(launcher.dstPath->text(), "Destino: /media/ana/HD Fotos");

    // The destination label now adds the source's last name to the drive, /media/ana/HD Fotos plus
    // /Fotos, because the copy lands in a folder of that name.
    chooserAnswer = home + "/Dropbox/Fotos";
    launcher.chooseSrc();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::openPanel);
    EXPECT_EQ(asked[0].title, "Escolha a pasta que quer transferir");
    EXPECT_EQ(asked[0].directory, home + "/Dropbox") << "opens in the location picked";
    EXPECT_FALSE(asked[0].canCreateFolders);
    EXPECT_EQ(launcher.srcPath->text(), "Pasta: " + home + "/Dropbox/Fotos");
    EXPECT_EQ(launcher.dstPath->text(), "Vai para: /media/ana/HD Fotos/Fotos");

    // From here the chooser is cancelled. The destination is asked for first, so `asked[1]` is its
    // request and the source's is `asked[2]`.
    chooserAnswer.reset();
    launcher.chooseDst();
    launcher.chooseSrc();
    EXPECT_EQ(asked[1].title, "Escolha onde a cópia vai ficar");
    EXPECT_EQ(asked[1].directory, "/media/ana/HD Fotos");
    EXPECT_TRUE(asked[1].canCreateFolders);
    EXPECT_EQ(launcher.srcPath->text(), "Pasta: " + home + "/Dropbox/Fotos") << "cancelled: nothing changes";
    EXPECT_EQ(launcher.dstPath->text(), "Vai para: /media/ana/HD Fotos/Fotos");

    chooserAnswer = home + "/Cópias";
    launcher.chooseDst();
    EXPECT_EQ(launcher.dstPath->text(), "Vai para: " + home + "/Cópias/Fotos");
    EXPECT_EQ(launcher.dstPopup->indexOfSelectedItem(), 0) << "the pop-up keeps its item";

    // A new location drops the folder picked inside the old one, so the destination label loses
    // its /Fotos ending, yet the destination chosen by hand stays.
    launcher.srcPopup->selectItem(1);
    launcher.srcChanged();
    EXPECT_EQ(launcher.srcPath->text(), "Escolha a pasta dentro do local acima (botão “Escolher pasta…”).");
    EXPECT_EQ(launcher.dstPath->text(), "Destino: " + home + "/Cópias");
    // Taking the pop-up's item again replaces the hand-picked folder, although the selected index
    // was 0 all along.
    launcher.dstChanged();
    EXPECT_EQ(launcher.dstPath->text(), "Destino: /media/ana/HD Fotos");

    // No drive: the placeholder item chooses nothing.
    mountInfo.clear();
    // Closing and showing again makes the window read the mount table anew; the drive chosen
    // before must not survive its disappearance.
    launcher.cancel();
    EXPECT_FALSE(launcher.window->isVisible());
    launcher.show();
    EXPECT_EQ(launcher.dstPopup->itemTitle(0), "Nenhum HD externo encontrado");
    EXPECT_EQ(launcher.dstPath->text(), "Escolha o HD de destino.");
    launcher.dstChanged();
    EXPECT_EQ(launcher.chosenDst, std::nullopt);
    EXPECT_EQ(launcher.dstPath->text(), "Escolha o HD de destino.");
}

TEST_F(LauncherTest, AStartIsRefusedWhereTheCopyCouldNotWork) {
    fs::path h = home;
    // "a/bc" begins with the same letters as the source "a/b" without lying inside it, so a plain
    // text prefix test would refuse it wrongly.
    folders({h / "a/b/c", h / "a/bc", folder / "drive/Cópias", folder / "outside"});
    fs::create_directory_symlink(h / "a/b/c", h / "atalho");
    // Makes the temporary "drive" folder a mount of its own, while "outside" belongs to the root
    // mount and is not under home.
    mountInfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:33 / " + (folder / "drive").string() +
                " rw - exfat /dev/sdz1 rw\n";
    const std::string src = home + "/a/b";
    struct Case {
        const char* what;
        std::optional<std::string> src, dst;
        std::string title, text;  // none: the job starts
    };
    const std::string inside = "O destino não pode ficar dentro da origem.";
    const std::string nowhere = "O destino precisa ficar num HD ou na sua pasta pessoal.";
    // The check has to look at the final path, not just the chosen folder: source a/b into a gives
    // a/b again, the source itself. The link case passes only if links are resolved, since
    // "atalho" lies outside a/b by name but leads to a/b/c.
    const Case cases[] = {
        {"no source", std::nullopt, home, "Escolha a pasta de origem",
         "Clique em “Escolher pasta…” ao lado da origem."},
        {"no destination", src, std::nullopt, "Escolha o destino", "Conecte um HD ou escolha uma pasta de destino."},
        {"into its own parent", src, home + "/a", "Destino inválido", inside},
        {"into itself", src, src + "/c", "Destino inválido", inside},
        {"a link into it", src, home + "/atalho", "Destino inválido", inside},
        {"the whole disk", "/", home, "Destino inválido", inside},
        {"the system disk outside home", src, (folder / "outside").string(), "Destino inválido", nowhere},
        {"a sibling sharing its start", src, home + "/a/bc", "", ""},
        {"a drive", src, (folder / "drive/Cópias").string(), "", ""},
    };
    // Builds the window without `show()`, so the choices below are set straight into the fields
    // rather than taken from the pop-ups.
    launcher.build();
    for (const auto& c : cases) {
        asked.clear();
        started.clear();
        launcher.chosenSrc = c.src;
        launcher.chosenDst = c.dst;
        // An accepted start hides the window, so it is shown again for each case; otherwise the
        // visibility checks would read the previous case's result.
        launcher.window->show();
        launcher.start();
        if (c.title.empty()) {
            EXPECT_TRUE(asked.empty()) << c.what;
            ASSERT_EQ(started.size(), 1u) << c.what;
            // The job receives the destination with the source's last name added, that name, and a
            // total of 0.
            EXPECT_EQ(started[0], (std::vector<std::string>{*c.src, *c.dst + "/b", "b", "0"})) << c.what;
            EXPECT_FALSE(launcher.window->isVisible()) << c.what;
        } else {
            ASSERT_EQ(asked.size(), 1u) << c.what;
            EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::sheet) << c.what;
            EXPECT_EQ(asked[0].title, c.title) << c.what;
            EXPECT_EQ(asked[0].text, c.text) << c.what;
            EXPECT_TRUE(started.empty()) << c.what;
            EXPECT_TRUE(launcher.window->isVisible()) << c.what << ": the window stays open";
        }
    }
    // An empty std::function throws when called, so `start()` has to test for it first. The paths
    // are ones accepted above, which makes the missing callback the only difference.
    launcher.app = nullptr;
    launcher.chosenSrc = src;
    launcher.chosenDst = home + "/a/bc";
    launcher.start();
    EXPECT_FALSE(launcher.window->isVisible()) << "without the application there is no start, and no crash";
}

TEST_F(LauncherTest, ThePreviewIsTheWindowAt560By470) {
    auto image = folder / "launcher.png";
    ASSERT_EQ(previewLauncher(image.string()), 0);
    QImage png(QString::fromStdString(image.string()));
    ASSERT_EQ(png.size(), QSize(560, 470));
    // Keeps a copy of the image for looking at by eye when the variable names a folder.
    if (const char* keep = std::getenv("HLV_TEST_PNG")) png.save(QString(keep) + "/launcher.png");
    // The header fades from blue at its left end into the window's colour.
    QColor left = png.pixelColor(4, 88), right = png.pixelColor(555, 88);
    // Compares blue minus red rather than blue alone, so a merely brighter pixel does not pass;
    // the 20 is a margin for the fade.
    EXPECT_GT(left.blue() - left.red(), right.blue() - right.red() + 20) << "bluer at its left end";
    EXPECT_EQ(png.pixelColor(8, 200), QColor(0x07, 0x0B, 0x1A)) << "the window below the header";
    EXPECT_EQ(png.pixelColor(458, 413), QColor(0x3F, 0x63, 0xDE)) << "the start button's bezel";

    // A path that cannot be written must give a non-zero result instead of passing for a finished
    // preview.
    EXPECT_NE(previewLauncher((folder / "no such folder/launcher.png").string()), 0);
    EXPECT_NE(previewLauncher(""), 0);
}

}  // namespace
