// The four detail drawers: their rows and bars from the process sample, names, footers and
// accents, when their pills take clicks, their pictures, and emptying the Trash behind the disk
// drawer over a fixture home.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/fs/fs.h"
#include "platform/trash/trash.h"
#include "platform/ui/dialogs.h"
#include "tests/main/panel/panel_drawer_host.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::Rect;
using testing_ui::Canvas;
using Drawer = PanelView::Drawer;

using paneltest::secs;

// The figures are in the drawers' own units: processor in percent of one core (250 is two and a
// half cores), memory in bytes, disk in bytes per second. The second field, the path an icon is
// found by, stays empty.
AppUse use(std::string name, double cpu, double mem = 0, double disk = 0, int64_t gpu = 0) {
    return AppUse{std::move(name), std::nullopt, cpu, mem, disk, gpu};
}

// Puts process figures straight into the host's sampler, so the expected rows depend on no real
// process; each test then bends only the stats it is about.
class DetailTest : public paneltest::DrawerTest {
protected:
    void SetUp() override {
        DrawerTest::SetUp();
        // Must follow the base SetUp, which installs the fake clock read here. Two seconds are
        // past the staggered entrance, so rows and pills are drawn fully in.
        openedAgo(2);
        // Comes first so that the fields set below are not overwritten by the ordinary figures.
        host->ordinaryStats();
        SystemStats& s = host->stats;
        s.gpuTemp = 61;
        s.gpuFan = 35;
        s.gpuPower = 18;
        s.vramUsed = 2.1e9;
        s.swapUsed = 3e8;
    }
    // Plays a finished sample. The time is set along with the apps because an empty lastUpdate
    // means that nothing has been measured yet.
    void sampled(std::vector<AppUse> apps) {
        host->procs->apps = std::move(apps);
        host->procs->lastUpdate = clock.now();
    }
    // The base render also selects the drawer, which requests a process sample and, for drawer 3,
    // an unforced junk scan. Tests that set junk items by hand therefore set the scan time too, or
    // that scan could replace them.
    Canvas render(int n, const std::string& name = "") { return DrawerTest::render(Drawer::detail(n), name); }
    // The drawer's rows as (bar share, value text).
    void expectRows(int n, const std::vector<std::pair<double, std::string>>& expected) const {
        auto rows = view.detailRows(n);
        // Stops this helper before the loop could index past the shorter list; the calling test
        // still goes on.
        ASSERT_EQ(rows.size(), expected.size()) << n;
        for (size_t k = 0; k < rows.size(); ++k) {
            // Shares are quotients, so they are compared with a tolerance, one small enough to
            // tell the memory drawer's 0.0000075 from zero.
            EXPECT_NEAR(rows[k].share, expected[k].first, 1e-12) << n << " " << k;
            EXPECT_EQ(rows[k].value, expected[k].second) << n << " " << k;
        }
    }
};

TEST_F(DetailTest, RowsAndBarsOfEachDrawer) {
    sampled({use("Editor", 40)});
    // 40 is divided by 100, not by itself: a lone light app must not fill its bar.
    expectRows(0, {{0.4, "40%"}});  // the scale is at least one core

    sampled({use("Encoder", 125), use("Renderer", 250), use("Idle", 0)});
    // Rows come out largest first although the encoder was given first, and the idle app gets
    // none. Above one core the largest sets the scale: 125 / 250 = 0.5.
    expectRows(0, {{1.0, "250%"}, {0.5, "125%"}});

    sampled({use("WindowServer", 0, 0, 0, 4), use("Browser", 0, 0, 0, 2), use("Shell", 0)});
    // Graphics use has no unit to show, so the value is a word; the bar is still relative to the
    // largest, 2 / 4 = 0.5.
    expectRows(1, {{1.0, "tela"}, {0.5, "em uso"}});

    sampled({use("Browser", 0, 4e9), use("Mail", 0, 8e8), use("Tiny", 0, 120000)});
    // Memory is scaled to the machine's total, not to the largest app: 4 GB at 0.25 means 16 GB,
    // and 120,000 / 16e9 = 0.0000075. Even so small a share keeps its row.
    expectRows(2, {{0.25, "4.0 GB"}, {0.05, "800 MB"}, {0.0000075, "120 KB"}});

    // Disk: at most four, only above 50,000 B/s, scaled to at least 1 MB/s.
    sampled(
        {use("Copier", 0, 0, 4e6), use("Indexer", 0, 0, 500000), use("Quiet", 0, 0, 50000), use("Faint", 0, 0, 50001)});
    // The limit is exclusive: 50,000 is dropped and 50,001 stays. The largest is above 1 MB/s and
    // sets the scale, so 500,000 / 4e6 = 0.125.
    expectRows(3, {{1.0, "4 MB/s"}, {0.125, "500 KB/s"}, {50001 / 4e6, "50 KB/s"}});
    sampled({use("A", 0, 0, 5e6), use("B", 0, 0, 4e6), use("C", 0, 0, 3e6), use("D", 0, 0, 2e6), use("E", 0, 0, 1e6)});
    // The fifth app, at 1 MB/s, is well above the limit and is left out only by the count of four.
    expectRows(3, {{1.0, "5 MB/s"}, {0.8, "4 MB/s"}, {0.6, "3 MB/s"}, {0.4, "2 MB/s"}});
    sampled({use("Slow", 0, 0, 300000)});
    // Here the floor of the scale applies: 300,000 / 1,000,000 = 0.3, where scaling to the largest
    // would give a full bar.
    expectRows(3, {{0.3, "300 KB/s"}});
}

TEST_F(DetailTest, TheLineInPlaceOfRows) {
    // Nothing has been sampled yet, so an empty list means "still measuring" rather than "nothing
    // busy".
    EXPECT_EQ(view.detailEmptyLine(0), "Medindo…");
    EXPECT_EQ(view.detailEmptyLine(3), "Medindo…");
    // The app has figures, yet its 50,000 B/s is not above the disk limit and its graphics use is
    // 0, so both drawers are empty after a real sample and each gives its own sentence.
    sampled({use("Quiet", 3, 1e6, 50000)});
    EXPECT_TRUE(view.detailRows(3).empty());
    EXPECT_EQ(view.detailEmptyLine(3), "Nenhum app lendo ou gravando muito agora.");
    EXPECT_EQ(view.detailEmptyLine(1), "Nada pesado agora.");
}

// Up to 26 characters stay whole; a longer name keeps its first 25 and gets the ellipsis, so the
// result is again 26 long. Accented letters count as one although they take two bytes in UTF-8:
// "Visualização de Imagens é" is 25 characters, and a cut by bytes would come earlier.
TEST(DetailNames, TwentySevenCharactersOrMoreAreCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
        {"abcdefghijklmnopqrstuvwxyz1", "abcdefghijklmnopqrstuvwxy…"},
        {"Visualização de Imagens é ótimo", "Visualização de Imagens é…"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(PanelView::detailName(name), shown) << name;
}

TEST_F(DetailTest, FootersAndAccentsAtTheirLimits) {
    // Exactly 2 GB still counts as healthy; the flag in the pair says whether the line is a
    // warning.
    host->stats.swapUsed = 2e9;
    EXPECT_EQ(view.swapLine(), std::make_pair(std::string("Swap em 2.0 GB: saudável."), false));
    host->stats.swapUsed = 2e9 + 1;
    EXPECT_TRUE(view.swapLine().second);
    // One byte more turns the warning on, but rounding still prints 2.0 GB. The prefix is 16 bytes
    // of plain ASCII, so substr cannot split a letter here.
    EXPECT_EQ(view.swapLine().first.substr(0, 16), "Swap em 2.0 GB: ");

    // The limit of 80 degrees belongs to the healthy side; half a degree more changes both the
    // sentence and its flag.
    host->stats.gpuTemp = 80;
    EXPECT_EQ(view.temperatureNote(), std::make_pair(std::string("Temperatura saudável."), false));
    host->stats.gpuTemp = 80.5;
    EXPECT_EQ(view.temperatureNote(), std::make_pair(std::string("Está quente: deixe o gabinete respirar."), true));

    // The disk's colour goes by the free bytes, its level by the share used.
    host->stats.diskTotal = 1e11;
    host->stats.diskFree = 6e10;
    EXPECT_EQ(view.detailAccent(3), Color::hvCyan);
    host->stats.diskFree = 6e10 - 1;
    EXPECT_EQ(view.detailAccent(3), Color::hvAmber);
    // Half of the disk is used: 0.5 is below 0.8 and the level is calm, while 50 GB free is under
    // the 60 GB limit of the colour, which stays amber.
    host->stats.diskFree = 5e10;
    EXPECT_EQ(view.detailAccent(3), Color::hvAmber);
    EXPECT_EQ(PanelView::level(view.detailFigure(3), 0.8, 0.92).label, "Tranquilo");
    // A total of zero, as before any reading, must give 0 and not the result of a division by
    // zero, which would spoil the level and the bar.
    host->stats.diskTotal = 0;
    EXPECT_EQ(view.detailFigure(3), 0);
    host->stats.memTotal = 0;
    EXPECT_EQ(view.detailFigure(2), 0);
}

TEST_F(DetailTest, TheDiskDrawerListsFourJunkItemsAndTotalsAll) {
    std::vector<CareScan::Item> items;
    // Sizes fall from 6 GB to 1 GB, so the total is 6 + 5 + 4 + 3 + 2 + 1 = 21 GB. The header has
    // to show that, not the 18 GB of the four items listed.
    for (int k = 0; k < 6; ++k)
        items.push_back({"Item " + std::to_string(k), "o que é", double(6 - k) * 1e9, "/nowhere"});
    host->care->items = items;
    // A scan dated now keeps render(3) from starting one of its own, as the drawer's request does
    // nothing within 600 s of the last scan.
    host->care->at = clock.now();
    EXPECT_EQ(view.junkHeader(), "ACUMULADO QUE DÁ PARA LIMPAR · 21.0 GB");
    host->care->scanning = true;  // a new scan with the old result still shown
    EXPECT_EQ(view.junkHeader(), "ACUMULADO QUE DÁ PARA LIMPAR · 21.0 GB");
    // Only with nothing to show does a running scan change the header; once it ends without finds,
    // the total reads 0 KB.
    host->care->items.clear();
    EXPECT_EQ(view.junkHeader(), "PROCURANDO O QUE ACUMULOU…");
    host->care->scanning = false;
    EXPECT_EQ(view.junkHeader(), "ACUMULADO QUE DÁ PARA LIMPAR · 0 KB");

    host->care->items = items;
    sampled({use("Copier", 0, 0, 4e6)});
    Canvas disk = render(3, "detail-disk");
    // Footer at the card's bottom (212 + 358) less 136; items 17 apart from 18 below it.
    double F = 212 + 358 - 136;
    // The fifth place must be blank. With F = 434 it spans 434 + 18 + 68 + 2 = 522 to 531, just
    // above the pills, which start at 532.
    for (int k = 0; k < 5; ++k) {  // the sixth line would lie on the pills
        Rect line{28, F + 18 + 17 * k + 2, 100, 9};
        EXPECT_EQ(paneltest::anyIn(disk, line, paneltest::light), k < 4) << k;
    }
    // The byte figures in the accent colour at the right edge.
    EXPECT_TRUE(paneltest::anyIn(disk, {300, F + 20, 58, 9}, paneltest::cyanish));

    // A long name ends before the dim detail column (which starts after the widest name, 194
    // points in at most), and that column holds no light text of it.
    host->care->items[0].name = "Cache de mídia de vídeo de um editor de imagens";
    Canvas longName = render(3, "detail-disk-long-name");
    EXPECT_TRUE(paneltest::anyIn(longName, {28, F + 20, 100, 9}, paneltest::light));
    EXPECT_FALSE(paneltest::anyIn(longName, {view.drawerCard(18).minX() + 194, F + 18, 60, 13}, paneltest::light));
}

TEST_F(DetailTest, FooterPillsTakeClicksOnlyOnceTheFooterIsMostlyIn) {
    sampled({use("Editor", 40)});
    // The footer starts 0.4 s after the switch and takes 0.35 s. At 0.6 s it is 0.2 / 0.35 = 0.571
    // of the way, which smoothstep turns into 0.606, just above the 0.6 a pill needs; at 0.5 s it
    // is only 0.198.
    const std::pair<double, size_t> cases[] = {{0.3, 0}, {0.5, 0}, {0.6, 1}, {2, 1}};
    for (const auto& [age, pills] : cases) {
        // The opening time is moved back instead of the clock forward, so each case has its exact
        // age whatever ran before it.
        view.drawerOpenedAt = clock.now() - secs(age);
        render(0);
        EXPECT_EQ(view.drawerRects.size(), pills) << age;
    }
    // Keeps the disk drawer from starting a junk scan. The last case above left the drawer 2 s
    // old, so both of its pills are in.
    host->care->at = clock.now();
    render(3);
    ASSERT_EQ(view.drawerRects.size(), 2u);
    view.drawerRects[0].second();
    // Only the last call is compared, because changing the drawer also records calls for the
    // window's size.
    EXPECT_EQ(host->calls.back(), "showCleaner");
    // The pills share 332 points, 58 to 42, with the gap of 8 taken from the second: 26 + 192.56 +
    // 8 = 226.56, and 131.44 more ends at 358, the right edge of the row.
    EXPECT_EQ(view.drawerRects[0].first, (Rect{26, 212 + 358 - 38, 332 * 0.58, 28}));
    EXPECT_EQ(view.drawerRects[1].first, (Rect{26 + 332 * 0.58 + 8, 212 + 358 - 38, 332 * 0.42 - 8, 28}));
}

TEST_F(DetailTest, EachDrawerAsAPicture) {
    sampled({use("Navegador", 152, 3.1e9, 2.5e6, 3), use("WindowServer", 21, 4e8, 60000, 5),
             use("Editor de Vídeo com um nome muito longo", 64, 1.2e9, 9e5, 1), use("Terminal", 3, 8e7)});
    host->care->items = {{"Caches de apps", "apps recriam sozinhos", 3.4e9, "/x"},
                         {"Lixeira", "já apagados, ainda ocupando", 1.2e9, "/y"}};
    // Without a recent scan, drawing the disk drawer would start one whose result could replace
    // the two items.
    host->care->at = clock.now();
    view.tileRects = {{18, 42, 81, 74}, {107, 42, 81, 74}, {196, 42, 81, 74}, {285, 42, 81, 74}};
    // Indexed by drawer number, so the order has to stay processor, graphics, memory, disk.
    const char* names[] = {"detail-cpu", "detail-gpu", "detail-memory", "detail-disk-rows"};
    for (int n = 0; n < 4; ++n) {
        Canvas canvas = render(n, names[n]);
        Rect card = view.drawerCard(18);
        // The card's outline in the accent colour and the figure in light text.
        EXPECT_TRUE(paneltest::anyIn(canvas, {card.minX() + 13, card.minY() + 28, 30, 20}, paneltest::light)) << n;
        // The first row's bar: its start in the blue of the gradient.
        EXPECT_TRUE(paneltest::anyIn(canvas, {card.maxX() - 130, card.minY() + 115, 10, 8}, paneltest::bluish)) << n;
    }
}

// The Trash of the fixture home and a volume's, filled with what users trash.
class EmptyTrashTest : public DetailTest {
protected:
    // Order matters: the host has already pointed the XDG folders into the fixture, the hook then
    // limits the volumes, and only after that are the trashes filled.
    void SetUp() override {
        DetailTest::SetUp();
        // Resolves inside the fixture tree because the host has set XDG_DATA_HOME; without that
        // the tests would empty the Trash of whoever runs them.
        trash = platform::homeTrash();
        volumeTrash = volume / (".Trash-" + std::to_string(::getuid()));
        // The list takes the place of the mount table, so no volume really mounted is touched. The
        // null first hook lets every removal go ahead.
        platform::setTrashEmptyingHooks({nullptr, std::vector<fs::path>{volume.path(), outsideVolume.path()}});
        fill(trash);
        fill(volumeTrash);
        // A volume whose trash is a link to a folder of someone else's is left alone.
        fs::create_directories(elsewhere / "kept");
        fs::create_symlink(elsewhere.path(), outsideVolume / (".Trash-" + std::to_string(::getuid())));
        host->care->at = scannedAt = clock.now();
        // Moves the fake clock off the scan of SetUp, so that a later scan carries a different
        // time and can be told apart.
        clock.advance(platform::Seconds(1));
    }
    // A junk scan ran after the one of SetUp.
    bool rescanned() {
        // The fake clock stands still between advances, so the two times are equal only when a
        // scan has finished since SetUp.
        return testsupport::waitUntil([&] { return !host->care->scanning && host->care->at == clock.now(); });
    }
    // Both hooks are global and the dialog one captures this fixture, so they are cleared before
    // it goes. A folder left read-only by a cancelled or partial emptying gets its write
    // permission back, or the temporary trees could not be deleted.
    void TearDown() override {
        platform::setDialogHook(nullptr);
        platform::setTrashEmptyingHooks({});
        for (const auto& folder : {trash, volumeTrash})
            if (fs::exists(folder / "files/caches/readonly")) ::chmod((folder / "files/caches/readonly").c_str(), 0700);
        DetailTest::TearDown();
    }
    void fill(const fs::path& at) {
        // All folders are made before "readonly" loses its write permission. Mode 0500 still lets
        // it be entered, but "deep" cannot be removed from it until the mode changes, so emptying
        // has to deal with that.
        fs::create_directories(at / "files/caches/readonly/deep");
        fs::create_directories(at / "info");
        platform::atomicWrite((at / "files/report.pdf").string(), "pdf");
        platform::atomicWrite((at / "files/caches/readonly/deep/module.bin").string(), "bin");
        ::chmod((at / "files/caches/readonly").c_str(), 0500);
        // The links lead out of the trash to files that must survive: emptying may remove the link
        // but must not follow it.
        fs::create_symlink(target / "file.txt", at / "files/link-to-file");
        fs::create_symlink(target / "folder", at / "files/link-to-folder");
        // One info file for each of the four entries in "files", which is why both folders count 4
        // when nothing was removed.
        for (const char* name : {"report.pdf", "caches", "link-to-file", "link-to-folder"})
            platform::atomicWrite((at / "info" / (std::string(name) + ".trashinfo")).string(), "[Trash Info]\n");
        platform::atomicWrite((at / "directorysizes").string(), "3 1 caches\n");
    }
    // Answers the confirmation without showing it and notes its title. Button 0 confirms, button 1
    // cancels.
    void answer(int button) {
        platform::setDialogHook([this, button](const platform::DialogRequest& request) {
            asked.push_back(request.title);
            return platform::DialogAnswer{button, std::nullopt};
        });
    }
    // Counts direct entries only, links included and not followed. It throws when the folder is
    // missing, so a count of 0 also proves that the emptied folder itself was kept.
    static size_t count(const fs::path& folder) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
        return n;
    }

    testsupport::TempFolder target{"hlv-trash-target"};
    testsupport::TempFolder volume{"hlv-trash-volume"};
    testsupport::TempFolder outsideVolume{"hlv-trash-linked"};
    testsupport::TempFolder elsewhere{"hlv-trash-elsewhere"};
    fs::path trash, volumeTrash;
    CareScan::Date scannedAt;
    std::vector<std::string> asked;

public:
    // Runs before SetUp, so the links made there point at something that exists.
    EmptyTrashTest() {
        fs::create_directories(target / "folder/inside");
        platform::atomicWrite((target / "file.txt").string(), "mine");
        platform::atomicWrite((target / "folder/inside/note.txt").string(), "note");
    }
};

TEST_F(EmptyTrashTest, EmptyingRemovesWhatTheTrashesHoldAndNothingTheyPointAt) {
    answer(0);
    view.emptyTrash();
    // Checked without waiting: the question is asked within the call, while the result arrives
    // later through the main loop.
    EXPECT_EQ(asked, std::vector<std::string>{"Esvaziar a Lixeira?"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.toast.has_value(); }));
    EXPECT_EQ(view.toast->text, "Lixeira esvaziada");
    EXPECT_TRUE(rescanned());  // forced, although the last scan is recent
    for (const auto& folder : {trash, volumeTrash}) {
        EXPECT_EQ(count(folder / "files"), 0u) << folder;
        EXPECT_EQ(count(folder / "info"), 0u) << folder;
        EXPECT_FALSE(fs::exists(folder / "directorysizes")) << folder;
    }
    // The content is compared too, so a target emptied or rewritten through its link would be
    // noticed.
    EXPECT_EQ(platform::readFile((target / "file.txt").string()), "mine");
    EXPECT_TRUE(fs::exists(target / "folder/inside/note.txt"));
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
}

TEST_F(EmptyTrashTest, CancellingRemovesNothing) {
    answer(1);
    view.emptyTrash();
    // A condition that is never met runs the loop for the whole time, giving a wrongly started
    // removal or scan the chance to show itself.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_FALSE(view.toast);
    EXPECT_FALSE(host->care->scanning);
    EXPECT_EQ(host->care->at, scannedAt);
    EXPECT_EQ(count(trash / "files"), 4u);
    EXPECT_EQ(count(trash / "info"), 4u);
}

TEST_F(EmptyTrashTest, WhatCannotBeRemovedIsCountedInTheToast) {
    // The hook names the files whose removal is to fail. "module.bin" also keeps the folders above
    // it, yet the toast counts trashed items: "report.pdf" and "caches" make 2, however deep the
    // failure lies.
    platform::setTrashEmptyingHooks(
        {[](const std::string& name) { return name == "module.bin" || name == "report.pdf"; },
         std::vector<fs::path>{}});
    answer(0);
    view.emptyTrash();
    ASSERT_TRUE(testsupport::waitUntil([&] { return view.toast.has_value(); }));
    // The file itself, and the folder that still holds one.
    EXPECT_EQ(view.toast->text, "Lixeira esvaziada em parte · 2 itens ficaram");
    // A partial emptying frees space as well, so the junk figures are taken anew here too.
    EXPECT_TRUE(rescanned());
    EXPECT_TRUE(fs::exists(trash / "files/report.pdf"));
    EXPECT_TRUE(fs::exists(trash / "files/caches/readonly/deep/module.bin"));
    // Failures do not stop the rest: the link is gone. symlink_status looks at the link itself, so
    // a link left behind would be seen whatever it points at.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(trash / "files/link-to-file")));
    EXPECT_EQ(count(volumeTrash / "files"), 4u);  // no volume in this mount table
}

}  // namespace
