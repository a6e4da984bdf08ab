// Drive mounts and camera cards: what a mounted volume becomes (a camera import, a shared drive
// back, the offer of the drive node, or nothing), and the import of a card's photos and videos
// into "Envios da câmera" of the cloud folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/app_mounts.h"
#include "main/app/entry.h"
#include "platform/secret/secret.h"
#include "tests/main/app/app_fixture.h"
#include "tests/main/sync/pass_fixture.h"
#include "tests/support/desktop_bus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using passtest::waitUntil;
using platform::Value;

// 2024-05-01 15:23:09 UTC, which is 20:53:09 in the test's zone (UTC+5:30).
constexpr time_t shot = 1714576989;

void put(const fs::path& path, const std::string& content, time_t modified = shot) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const timeval times[2] = {{modified, 0}, {modified, 0}};
    ::utimes(path.c_str(), times);
}

// Every file under `root`, hidden ones included, with its content.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file() || it->is_symlink()) {
            found[fs::relative(it->path(), root).string()] = platform::readFile(it->path()).value_or("<link>");
        }
    }
    return found;
}

// The local time zone of the whole test: names must not depend on the machine's.
class FixedZone {
public:
    FixedZone() {
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
        ::setenv("TZ", "IST-5:30", 1);
        ::tzset();
    }
    ~FixedZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(CameraNames, TheModificationTimeInTheLocalZoneComesFirst) {
    FixedZone zone;
    EXPECT_EQ(cameraName(shot, "IMG_0001.JPG"), "2024-05-01 20.53.09 IMG_0001.JPG");
    EXPECT_EQ(cameraName(0, "a b.mov"), "1970-01-01 05.30.00 a b.mov");
    EXPECT_EQ(cameraName(shot + 3 * 3600 + 7 * 60, "x"), "2024-05-02 00.00.09 x") << "past midnight there";
}

// A card with its "DCIM", an application whose cloud folder is the test's own, and the desktop's
// notifications recorded.
class CameraImportOnBus : public apptest::AppFixture {
protected:
    CameraImportOnBus() : AppFixture({"snoozeUntil", "nCloud", "camera"}) {}
    bool needsBus() const override { return true; }
    void SetUp() override {
        AppFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(notifications.running()) << notifications.problem();
    }
    void TearDown() override {
        setCameraCopyFaultHook(nullptr);
        AppFixture::TearDown();
    }

    // Waits for the import's entry; nullopt when none came.
    std::optional<ActivityLog::Event> importEntry(size_t before, int milliseconds = 10000) {
        if (!waitUntil([&] { return app->cloud->activity.events().size() > before; }, milliseconds))
            return std::nullopt;
        return app->cloud->activity.events().front();
    }

    FixedZone zone;
    testsupport::RecordingNotifications notifications{"HALVORA Cloud", ::getpid()};
    fs::path card = folder / "media" / "EOS_DIGITAL";
    fs::path imported = cloud / "Envios da câmera";
};

TEST_F(CameraImportOnBus, NewPhotosAreCopiedOnceAndASecondMountFindsNothingNew) {
    put(card / "DCIM" / "100CANON" / "IMG_0001.JPG", "foto 1");
    put(card / "DCIM" / "100CANON" / "MVI_0002.MOV", "video 2", shot + 61);
    // The same name and second in another folder: taken for the same photo, copied once.
    put(card / "DCIM" / "101CANON" / "IMG_0001.JPG", "foto 1 de novo");
    put(card / "DCIM" / "102CANON" / "IMG_0001.JPG", "outra hora", shot + 3600);
    put(card / "DCIM" / "qualquer.bin", "qualquer tipo", shot + 1);
    // Hidden, linked, special or outside "DCIM": never copied.
    put(card / "DCIM" / ".oculto.jpg", "oculto");
    put(card / "DCIM" / ".thumbs" / "IMG_0009.JPG", "miniatura");
    put(card / "MISC" / "fora.jpg", "fora");
    fs::create_symlink(card / "MISC" / "fora.jpg", card / "DCIM" / "atalho.jpg");
    fs::create_directory_symlink(card / "MISC", card / "DCIM" / "pasta-atalho");
    ASSERT_EQ(::mkfifo((card / "DCIM" / "fila").c_str(), 0600), 0);

    const auto onCard = filesUnder(card);
    size_t before = app->cloud->activity.events().size();
    app->importCamera(card.string());
    auto entry = importEntry(before);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->icon, "camera");
    EXPECT_EQ(entry->title, "4 fotos e vídeos copiados");
    EXPECT_EQ(entry->detail, "do cartão EOS_DIGITAL");
    EXPECT_EQ(entry->path, imported.string());
    auto files = filesUnder(imported);
    ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
    EXPECT_TRUE(files.count("2024-05-01 20.53.09 IMG_0001.JPG"));
    EXPECT_EQ(files["2024-05-01 20.54.10 MVI_0002.MOV"], "video 2");
    EXPECT_EQ(files["2024-05-01 21.53.09 IMG_0001.JPG"], "outra hora");
    EXPECT_EQ(files["2024-05-01 20.53.10 qualquer.bin"], "qualquer tipo");
    struct stat copied {};
    ASSERT_EQ(::stat((imported / "2024-05-01 20.54.10 MVI_0002.MOV").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtime, shot + 61) << "the copy keeps the card's modification time";
    auto received = notifications.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "HALVORA · Cartão copiado");
    EXPECT_EQ(received[0].body, "4 fotos e vídeos em Envios da câmera.");
    // The card is left as it was.
    EXPECT_EQ(filesUnder(card), onCard);

    // Mounted again: nothing new, an entry without a notification.
    app->importCamera(card.string());
    entry = importEntry(before + 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "Nada novo no cartão");
    EXPECT_EQ(entry->detail, "do cartão EOS_DIGITAL");
    EXPECT_EQ(filesUnder(imported).size(), 4u);
    EXPECT_EQ(notifications.waitFor(2, 500ms).size(), 1u);
}

TEST_F(CameraImportOnBus, ACopyCutShortLeavesNothingUnderItsNameAndTheNextMountCopiesIt) {
    put(card / "DCIM" / "100CANON" / "IMG_0001.JPG", "foto 1");
    put(card / "DCIM" / "100CANON" / "IMG_0002.JPG", "foto 2", shot + 1);
    put(card / "DCIM" / "100CANON" / "IMG_0003.JPG", "foto 3", shot + 2);
    // The card pulled out while the second photo was copied.
    setCameraCopyFaultHook([](const std::string& name) { return name == "IMG_0002.JPG" ? EIO : 0; });
    size_t before = app->cloud->activity.events().size();
    app->importCamera(card.string());
    auto entry = importEntry(before);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "2 fotos e vídeos copiados");
    auto files = filesUnder(imported);
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"2024-05-01 20.53.09 IMG_0001.JPG", "foto 1"},
                                                         {"2024-05-01 20.53.11 IMG_0003.JPG", "foto 3"}}))
        << "no partial file left, hidden or not";
    ASSERT_EQ(notifications.waitFor(1).size(), 1u);

    setCameraCopyFaultHook(nullptr);
    app->importCamera(card.string());
    entry = importEntry(before + 1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "1 foto ou vídeo copiado");
    EXPECT_EQ(filesUnder(imported)["2024-05-01 20.53.10 IMG_0002.JPG"], "foto 2");
    EXPECT_EQ(filesUnder(imported).size(), 3u);
}

TEST_F(CameraImportOnBus, ACloudFolderThatIsNotThereIsNotMadeAgain) {
    put(card / "DCIM" / "100CANON" / "IMG_0001.JPG", "foto 1");
    fs::path unplugged = folder / "HD" / "HALVORA Cloud";
    setCloudRoot("", unplugged.string());
    size_t before = app->cloud->activity.events().size();
    app->importCamera(card.string());
    auto entry = importEntry(before);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "Nada novo no cartão");
    EXPECT_EQ(entry->path, (unplugged / "Envios da câmera").string());
    EXPECT_FALSE(fs::exists(folder / "HD"));
    EXPECT_TRUE(notifications.waitFor(1, 300ms).empty());
}

TEST_F(CameraImportOnBus, ACardWithoutAFolderToWalkGetsNoEntry) {
    put(card / "fotos" / "IMG_0001.JPG", "foto 1");
    put(card / "DCIM", "a file, not a folder");
    size_t before = app->cloud->activity.events().size();
    app->importCamera(card.string());
    app->importCamera((folder / "media" / "SUMIU").string());
    EXPECT_FALSE(importEntry(before, 800));
    EXPECT_TRUE(notifications.waitFor(1, 100ms).empty());
}

// A stand-in of the drive node with the paths it shares.
struct Node : DriveNodeLink {
    void restart() override {}
    std::vector<std::string> sharePaths() const override { return shares; }
    std::vector<std::string> shares;
};

// The application with a signed-in account on the stand-in server, the volumes it is told are
// mounted, and the desktop's notifications recorded.
class DriveMountedOnBus : public apptest::SignedInAppFixture {
protected:
    DriveMountedOnBus() : SignedInAppFixture({"snoozeUntil", "nCloud", "camera", "askDrives"}) {}
    void SetUp() override {
        SignedInAppFixture::SetUp();
        if (!app) return;
        app->volumeList = [this] { return volumes; };
    }

    // Whether `step` marked the cloud panel's view for redrawing.
    bool redraws(const std::function<void()>& step) {
        CloudView& view = *app->cloud->view;
        QImage image(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
        view.render(&image);  // draws it, which takes the mark away
        if (view.needsDisplay()) return false;
        step();
        return view.needsDisplay();
    }

    std::string volume(const std::string& name, bool camera = false) {
        fs::path path = folder / "media" / "al" / name;
        fs::create_directories(path / "Documentos");
        if (camera) put(path / "DCIM" / "100CANON" / ("IMG_" + name + ".JPG"), "foto");
        volumes.push_back(path.string());
        return path.string();
    }

    std::vector<std::string> volumes;
};

TEST_F(DriveMountedOnBus, AMountedVolumeIsACardADriveBackOrANewDriveToOffer) {
    struct Case {
        const char* name;
        bool camera;     // the "camera" setting
        bool card;       // a "DCIM" on the volume
        bool askDrives;  // the "askDrives" setting
        bool withNode;
        int shared;                       // 0 nothing, 1 the volume, 2 only a folder of it
        std::string title, detail, icon;  // the entry, the title after the volume's name; empty: none
        std::string notified;             // the notification's title after "HALVORA · "; empty: none
    };
    const Case cases[] = {
        {"Cartao", true, true, true, true, 1, "1 foto ou vídeo copiado", "do cartão Cartao", "camera",
         "Cartão copiado"},
        {"CartaoDesligado", false, true, true, true, 1, "CartaoDesligado de volta à nuvem", "Disponível pelo site",
         "externaldrive.badge.wifi", ""},
        {"Backup", true, false, true, true, 1, "Backup de volta à nuvem", "Disponível pelo site",
         "externaldrive.badge.wifi", ""},
        {"Pasta", false, false, true, true, 2, "Pasta conectado", "Para abrir de qualquer lugar, ligue em HD na nuvem",
         "externaldrive", "Pasta conectado"},
        {"Novo", false, false, true, true, 0, "Novo conectado", "Para abrir de qualquer lugar, ligue em HD na nuvem",
         "externaldrive", "Novo conectado"},
        {"SemPergunta", false, false, false, true, 0, "", "", "", ""},
        {"SemNo", false, false, true, false, 1, "", "", "", ""},
        {"SemNoCartao", true, true, true, false, 0, "1 foto ou vídeo copiado", "do cartão SemNoCartao", "camera",
         "Cartão copiado"},
    };
    size_t notified = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = volume(c.name, c.card);
        auto node = std::make_shared<Node>();
        if (c.shared == 1) node->shares = {"/outro/lugar", path};
        if (c.shared == 2) node->shares = {path + "/Documentos"};
        app->node = c.withNode ? node : nullptr;
        Prefs::d().set("camera", Value(c.camera));
        Prefs::d().set("askDrives", Value(c.askDrives));
        size_t before = app->cloud->activity.events().size();

        EXPECT_TRUE(redraws([&] { app->driveMounted(path); }));
        if (c.icon == "camera") waitUntil([&] { return app->cloud->activity.events().size() > before; }, 10000);
        const auto& events = app->cloud->activity.events();
        if (c.title.empty()) {
            EXPECT_EQ(events.size(), before);
        } else {
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.front().title, c.title);
            EXPECT_EQ(events.front().detail, c.detail);
            EXPECT_EQ(events.front().icon, c.icon);
            EXPECT_EQ(events.front().path, c.icon == "camera" ? cloud.string() + "/Envios da câmera" : path);
        }
        if (!c.notified.empty()) {
            auto received = notifications.waitFor(++notified);
            ASSERT_EQ(received.size(), notified);
            EXPECT_EQ(received.back().summary, "HALVORA · " + c.notified);
            if (c.icon != "camera") {
                EXPECT_EQ(received.back().body, "Quer abrir este HD de qualquer lugar? Ligue em HD na nuvem.");
            }
        }
    }
    EXPECT_EQ(notifications.waitFor(notified + 1, 500ms).size(), notified) << "only the cases above notified";

    // A volume that is not in the list of external volumes is ignored entirely.
    size_t before = app->cloud->activity.events().size();
    std::string internal = (folder / "media" / "al" / "Interno").string();
    fs::create_directories(internal);
    app->node = std::make_shared<Node>();
    EXPECT_FALSE(redraws([&] {
        app->driveMounted(internal);
        app->driveMounted("");
    }));
    EXPECT_EQ(app->cloud->activity.events().size(), before);

    // Signed out: a new drive adds nothing.
    Account::shared().logout(email);
    platform::deleteAccountTokens(email);
    email.clear();  // the next test signs in again
    ASSERT_FALSE(Account::shared().signedIn());
    EXPECT_TRUE(redraws([&] { app->driveMounted(volume("Deslogado")); }));
    EXPECT_EQ(app->cloud->activity.events().size(), before);
    EXPECT_EQ(notifications.waitFor(notified + 1, 500ms).size(), notified);
}

}  // namespace
