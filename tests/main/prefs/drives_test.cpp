// The "hd" page: the path list, the detail of each path, the node's line, the note, and the
// share switch over the application's real drive node, with drives mounted in a fake table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/design/hv_button.h"
#include "main/node/drive_places.h"
#include "main/node/hd_node.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_pages.h"
#include "platform/ui/dialogs.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"

namespace fs = std::filesystem;

namespace {

using platform::Value;
using prefstest::controlOf;
using prefstest::labelWith;
using prefstest::texts;
using Paths = std::vector<std::string>;

// Checks the drives page at two levels: first the plain functions that make its list and its
// texts, then the whole page over the application's drive node. The page tests replace the
// system's mount table with a file in the test folder, so the drives found depend only on what the
// test writes there. The clicks go through the page to the node's shares, and the results are read
// back from the node, the settings and the page. The fake places are static state of the node's
// class and have to be cleared after each test.
TEST(DrivesPage, PathListHasVolumesFirstThenEachShareOnce) {
    struct Case {
        const char* name;
        Paths volumes, shares, listed;
    };
    // In the third case B is already listed as a volume, so the share with the same path is
    // skipped, and the second Fotos is skipped as a repeat. That leaves A, B and Fotos, with the
    // volumes in front although Fotos came first among the shares.
    const Case cases[] = {
        {"volumes only", {"/media/ana/A", "/media/ana/B"}, {}, {"/media/ana/A", "/media/ana/B"}},
        {"shares only", {}, {"/home/ana/Fotos", "/media/ana/Velho"}, {"/home/ana/Fotos", "/media/ana/Velho"}},
        {"a share that is a volume",
         {"/media/ana/A", "/media/ana/B"},
         {"/home/ana/Fotos", "/media/ana/B", "/home/ana/Fotos"},
         {"/media/ana/A", "/media/ana/B", "/home/ana/Fotos"}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(prefspages::drivePaths(c.volumes, c.shares), c.listed) << c.name;
}

TEST(DrivesPage, NoteNodeLineAndDetail) {
    // The https scheme is dropped from the address shown in the sentence.
    EXPECT_EQ(prefspages::drivesNote("https://nuvem.halvora.cloud"),
              "Os HDs e pastas ligados aqui ficam acessíveis em nuvem.halvora.cloud, de qualquer lugar. Vale enquanto "
              "este computador estiver ligado e na internet. O arquivo só sai daqui quando você pede.");
    EXPECT_NE(prefspages::drivesNote("http://localhost:8730").find(" em http://localhost:8730, "), std::string::npos);
    EXPECT_NE(prefspages::drivesNote("https://a.exemplo.com/x/https://b").find(" em a.exemplo.com/x/b, "),
              std::string::npos);

    struct Line {
        std::optional<std::string> error;
        bool polled;
        const char* text;
    };
    // An error wins whether or not the node has polled. Only without one does polled choose
    // between waiting and connected.
    for (const Line& c :
         {Line{"Sem rede.", true, "Situação: Sem rede."}, Line{"Sem rede.", false, "Situação: Sem rede."},
          Line{std::nullopt, false, "Situação: aguardando conexão."},
          Line{std::nullopt, true, "Situação: conectado ao servidor."}})
        EXPECT_EQ(prefspages::nodeLine(c.error, c.polled), c.text);

    EXPECT_EQ(prefspages::driveDetail("/nao/existe/mesmo"), "Desconectado");
    // The free and total sizes depend on the machine, so only the fixed words between them are
    // checked.
    std::string here = prefspages::driveDetail(fs::temp_directory_path().string());
    EXPECT_NE(here.find(" livres de "), std::string::npos) << here;
}

class DrivesPageTest : public prefstest::PrefsTest {
protected:
    // These are the settings this suite writes: the server address before the application starts,
    // the other two through the page's switches.
    DrivesPageTest() : PrefsTest({"hdShares", "hdAwake", "server"}) {}
    void beforeApp() override {
        // No server answers here: the node's loop, restarted by a share change, gets nowhere.
        Prefs::d().set("server", Value(std::string("http://localhost:1")));
        media = folder / "media";
        fs::create_directories(media / "Arquivo");
        fs::create_directories(folder / "by-uuid");
        // One line in the layout of Linux's mountinfo, with the mount point as its fifth field.
        // Only Arquivo is listed, so another path under media counts as not mounted.
        std::ofstream(folder / "mountinfo")
            << "36 25 8:17 / " << (media / "Arquivo").string() << " rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
        HDNode::setPlaces(
            node::DrivePlaces{{media.string()}, (folder / "mountinfo").string(), (folder / "by-uuid").string()});
    }
    // The node is stopped while the application still exists, and the fake places are cleared
    // last, so the node never sees the real mount table during the test. The check for null covers
    // a setup that ended before there was an application.
    void TearDown() override {
        if (auto drives = node()) drives->stop();
        PrefsTest::TearDown();
        HDNode::setPlaces(std::nullopt);
    }
    // The application holds its node under a more general type, so the cast gives null if it is of
    // another kind.
    std::shared_ptr<HDNode> node() { return app ? std::dynamic_pointer_cast<HDNode>(app->node) : nullptr; }

    fs::path media;
};

TEST_F(DrivesPageTest, ListsDrivesAndSharesAndTheSwitchChangesTheSharesInPlace) {
    auto drives = node();
    ASSERT_TRUE(drives);
    // Fotos exists on disk and Velho is never created, so of the two shares only Velho is shown as
    // disconnected.
    fs::create_directories(folder / "Fotos");
    drives->shares = {{"1", (folder / "Fotos").string(), "Fotos", std::nullopt},
                      {"2", (media / "Velho").string(), "Velho", std::nullopt}};
    drives->lastError = "Servidor fora do ar.";
    prefs().show(std::string("hd"));

    // Checked before the rows, so that a mount table that was not read fails here and not as a
    // puzzling difference in the page.
    auto volumes = HDNode::externalVolumes();
    ASSERT_EQ(volumes, Paths{(media / "Arquivo").string()}) << "the fake mount table's drive";
    auto shown = texts(page());
    // Turns a text into its position on the page. The comparisons below then form one chain: the
    // mounted drive, the shares in their own order, and the chooser.
    auto at = [&](const std::string& text) { return std::find(shown.begin(), shown.end(), text) - shown.begin(); };
    ASSERT_LT(at("Arquivo"), at("Fotos"));
    ASSERT_LT(at("Fotos"), at("Velho"));
    ASSERT_LT(at("Velho"), at("Escolher só uma pasta"));
    EXPECT_EQ(shown.back(), "Situação: Servidor fora do ar.");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Desconectado"), 1) << "only the unmounted share";
    EXPECT_FALSE(labelWith(page(), "Nenhum HD externo conectado agora."));
    EXPECT_FALSE(controlOf<HVSwitch>(page(), "Arquivo")->isOn());
    EXPECT_TRUE(controlOf<HVSwitch>(page(), "Fotos")->isOn());
    auto* gone = controlOf<HVSwitch>(page(), "Velho");
    ASSERT_TRUE(gone && gone->isOn());

    // A QPointer becomes null when its object is deleted. Once the pending deletes have run, a
    // page that had been replaced could no longer compare equal to the current one.
    QPointer<FlipView> before = prefs().page();
    // The shares go from Fotos, Velho to Fotos alone, and then to Fotos, Arquivo: switching off
    // removes the entry and switching on appends one.
    testing_ui::click(*gone);
    testing_ui::click(*controlOf<HVSwitch>(page(), "Arquivo"));
    prefstest::flushDeletes();
    EXPECT_EQ(prefs().page(), before.data()) << "no rebuild";
    ASSERT_EQ(drives->shares.size(), 2u);
    EXPECT_EQ(drives->shares[0].path, (folder / "Fotos").string());
    EXPECT_EQ(drives->shares[1].path, (media / "Arquivo").string());
    // The stored bytes are decoded and compared with the node's list, so a change that stayed in
    // memory would fail here.
    auto stored = Prefs::d().dataFor("hdShares");
    ASSERT_TRUE(stored);
    auto decoded = HDNode::decodeShares(*stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, drives->shares);
}

TEST_F(DrivesPageTest, NothingSharedShowsTheEmptyNoteAndTheAwakeSwitchStores) {
    // The drive's folder goes and opening the file for writing empties the table. Both happen
    // before the page is shown, so its list finds no drive.
    fs::remove_all(media / "Arquivo");
    std::ofstream(folder / "mountinfo").flush();
    prefs().show(std::string("hd"));
    auto shown = texts(page());
    auto empty = std::find(shown.begin(), shown.end(), "Nenhum HD externo conectado agora.");
    ASSERT_NE(empty, shown.end());
    EXPECT_EQ(*(empty + 1), "Escolher só uma pasta") << "the chooser's row follows directly";
    EXPECT_TRUE(controlOf<HVButton>(page(), "Escolher só uma pasta"));
    // There is no error and no finished poll yet, which gives the waiting line.
    EXPECT_EQ(shown.back(), "Situação: aguardando conexão.");
    auto* awake = controlOf<HVSwitch>(page(), "Não deixar o computador dormir");
    ASSERT_TRUE(awake && !awake->isOn());
    testing_ui::click(*awake);
    EXPECT_TRUE(Prefs::on("hdAwake"));
    EXPECT_FALSE(node()->awakeHeld()) << "nothing is shared, so nothing keeps the machine awake";
}

TEST_F(DrivesPageTest, TheChooserSharesTheFolderChosenAndACancelChangesNothing) {
    fs::remove_all(media / "Arquivo");
    std::ofstream(folder / "mountinfo").flush();
    const fs::path chosen = folder / "Projetos";
    fs::create_directories(chosen);
    std::vector<platform::DialogRequest> asked;
    // The hook holds this by reference, so changing it later changes the next answer: a path
    // stands for a choice and nullopt for a cancel.
    std::optional<std::string> answer = chosen.string();
    platform::setDialogHook([&](const platform::DialogRequest& request) {
        asked.push_back(request);
        return platform::DialogAnswer{0, answer};
    });
    // The hook refers to local variables of this test, so it has to be removed before they go. The
    // destructor does that on every way out, including the early return of a failed ASSERT, and as
    // this object is declared after them it is destroyed first.
    struct HookOff {
        ~HookOff() { platform::setDialogHook(nullptr); }
    } hookOff;
    prefs().show(std::string("hd"));
    testing_ui::click(*controlOf<HVButton>(page(), "Escolher só uma pasta"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, platform::DialogRequest::Kind::openPanel);
    EXPECT_EQ(asked[0].prompt, "Deixar disponível");
    EXPECT_EQ(asked[0].title, "Tudo dentro desta pasta ficará acessível pela sua conta.");
    ASSERT_EQ(node()->shares.size(), 1u);
    EXPECT_EQ(node()->shares[0].path, chosen.string());
    // The visible page was built again with the new share, switched on.
    prefstest::flushDeletes();
    // Looked up only after the pending deletes have run, so the switch found belongs to the new
    // page.
    auto* shared = controlOf<HVSwitch>(page(), "Projetos");
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->isOn());
    EXPECT_FALSE(labelWith(page(), "Nenhum HD externo conectado agora."));

    answer.reset();
    QPointer<FlipView> before = prefs().page();
    // The button is found again because the first choice replaced the page it was on.
    testing_ui::click(*controlOf<HVButton>(page(), "Escolher só uma pasta"));
    prefstest::flushDeletes();
    // The second request shows that the dialog did open, so the unchanged share list comes from
    // the cancel and not from a click that did nothing.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(node()->shares.size(), 1u);
    EXPECT_EQ(prefs().page(), before.data()) << "a cancel rebuilds nothing";
}

}  // namespace
