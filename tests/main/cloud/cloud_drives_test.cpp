// The home tab's drive section drawn offscreen: its rows for attached drives and shared folders,
// their colours and switches, and what a click on a row or on the folder button does.
#include <gtest/gtest.h>

#include <fstream>

#include "main/node/drive_places.h"
#include "main/node/hd_node.h"
#include "platform/ui/dialogs.h"
#include "tests/main/cloud/cloud_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Point;

// The column of the 400 × 560 panel: the section's first row starts at 234, one every 54.
constexpr double firstRow = 234;
constexpr Point hdTab{200, 145};

Point rowAt(int index) {
    return {200, firstRow + 54 * index + 25};
}

class CloudDrives : public cloudtest::AppPanelTest {
protected:
    void SetUp() override {
        AppPanelTest::SetUp();
        if (IsSkipped()) return;
        nodeOf = std::dynamic_pointer_cast<HDNode>(app->node);
        ASSERT_TRUE(nodeOf);
        fs::create_directories(media);
        fs::create_directories(folder / "by-uuid");
        mounted({});
        HDNode::setPlaces(
            node::DrivePlaces{{media.string()}, (folder / "mountinfo").string(), (folder / "by-uuid").string()});
        signInSettled();
        clickAt(hdTab);
        settle();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            platform::setDialogHook(nullptr);
            nodeOf->stop();
            HDNode::setPlaces(std::nullopt);
            Prefs::d().remove("hdShares");
        }
        AppPanelTest::TearDown();
    }
    // The mount table with drives at these names under the volumes root, their folders made.
    void mounted(const std::vector<std::string>& names) {
        std::ofstream table(folder / "mountinfo");
        table << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        int id = 40;
        for (const std::string& name : names) {
            fs::create_directories(media / name);
            table << id++ << " 22 8:17 / " << (media / name).string() << " rw - ext4 /dev/sdb1 rw\n";
        }
    }
    // Where a colour stands out most in a region: "green", "cyan", "dim" or "none".
    static std::string tone(const QImage& image, int left, int top, int width, int height) {
        QColor best;
        double strongest = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) {
                QColor pixel = image.pixelColor(x, y);
                double strength = pixel.alphaF() * pixel.valueF();
                if (strength > strongest) strongest = strength, best = pixel;
            }
        if (strongest < 0.2) return "none";
        if (best.green() > best.red() + 80 && best.green() > best.blue()) return "green";
        if (best.blue() > best.red() + 80 && best.green() > best.red() + 60) return "cyan";
        return "dim";
    }
    // The status line's tone of row `index`, its symbol's and where the switch's knob is.
    std::string statusTone(const QImage& image, int index) {
        return tone(image, 122, firstRow + 54 * index + 28, 110, 12);
    }
    std::string symbolTone(const QImage& image, int index) {
        return tone(image, 88, firstRow + 54 * index + 16, 20, 18);
    }
    bool knobOn(const QImage& image, int index) {
        const int middle = static_cast<int>(firstRow + 54 * index + 25);
        QColor right = image.pixelColor(370, middle), left = image.pixelColor(352, middle);
        return right.lightness() > left.lightness();
    }
    // Kept in HLV_PNG_DIR when it is set, to be looked at.
    void save(const QImage& image, const std::string& name) {
        const char* keep = std::getenv("HLV_PNG_DIR");
        image.save(QString::fromStdString(((keep && *keep) ? fs::path(keep) : folder.path()) / name));
    }

    std::shared_ptr<HDNode> nodeOf;
    fs::path media = folder / "media";
};

TEST_F(CloudDrives, RowsAreTheAttachedDrivesThenTheSharesNotAmongThem) {
    EXPECT_EQ(CloudView::driveRows({"/m/A", "/m/B"}, {"/m/B", "/casa/Fotos", "/m/C"}),
              (std::vector<std::string>{"/m/A", "/m/B", "/casa/Fotos", "/m/C"}));
    EXPECT_EQ(CloudView::driveRows({}, {}), std::vector<std::string>{});
}

TEST_F(CloudDrives, ADriveSwitchedOnTurnsGreenWithItsKnobRightAndOffAgain) {
    mounted({"X"});
    QImage off = render();
    save(off, "drive-off.png");
    EXPECT_EQ(statusTone(off, 0), "dim");
    EXPECT_FALSE(knobOn(off, 0));
    clickAt(rowAt(0));
    EXPECT_EQ(nodeOf->sharePaths(), std::vector<std::string>{(media / "X").string()});
    QImage on = render();
    save(on, "drive-on.png");
    EXPECT_EQ(statusTone(on, 0), "green");
    EXPECT_EQ(symbolTone(on, 0), "cyan");
    EXPECT_TRUE(knobOn(on, 0));
    clickAt(rowAt(0));
    EXPECT_TRUE(nodeOf->sharePaths().empty());
}

TEST_F(CloudDrives, AnUnpluggedSharedDriveShowsDisconnectedAndAClickWithdrawsIt) {
    mounted({"X"});
    clickAt(rowAt(0));
    mounted({});  // its folder stays behind, the drive is gone
    QImage away = render();
    save(away, "drive-away.png");
    EXPECT_EQ(statusTone(away, 0), "dim");
    EXPECT_EQ(symbolTone(away, 0), "dim");
    EXPECT_TRUE(knobOn(away, 0));
    clickAt(rowAt(0));
    EXPECT_TRUE(nodeOf->sharePaths().empty());
    // No row is left: the empty note and the button below it.
    QImage empty = render();
    save(empty, "drive-empty.png");
    EXPECT_EQ(tone(empty, 84, firstRow, 200, 14), "dim");  // "Nenhum HD externo conectado." stands there
}

TEST_F(CloudDrives, DemonstrationDrivesAreAllConnectedAndTheSharedOneIsOn) {
    view().demoDrives = std::vector<std::string>{"/media/demo/Arquivo", "/media/demo/Fotos"};
    nodeOf->add("/media/demo/Fotos");
    QImage image = render();
    save(image, "drive-demo.png");
    EXPECT_EQ(statusTone(image, 0), "dim");
    EXPECT_FALSE(knobOn(image, 0));
    EXPECT_EQ(statusTone(image, 1), "green");
    EXPECT_TRUE(knobOn(image, 1));
}

TEST_F(CloudDrives, TheFolderButtonClosesThePanelAndSharesTheChosenFolder) {
    const std::string chosen = (folder / "Projetos").string();
    fs::create_directories(chosen);
    std::vector<platform::DialogRequest> asked;
    std::optional<std::string> answer = chosen;
    platform::setDialogHook([&](const platform::DialogRequest& request) {
        asked.push_back(request);
        return platform::DialogAnswer{0, answer};
    });
    const Point button{233, firstRow + 28 + 20};
    clickAt(button);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::openPanel);
    EXPECT_EQ(asked[0].prompt, "Deixar disponível");
    EXPECT_EQ(asked[0].title, "Tudo dentro desta pasta ficará acessível pela sua conta.");
    EXPECT_EQ(nodeOf->sharePaths(), std::vector<std::string>{chosen});
    // The shared folder's row: a folder, available; a cancelled choice changes nothing.
    QImage image = render();
    save(image, "drive-folder.png");
    EXPECT_EQ(statusTone(image, 0), "green");
    answer.reset();
    clickAt({233, firstRow + 54 + 20});
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(nodeOf->sharePaths(), std::vector<std::string>{chosen});
}

}  // namespace
