// The full panel's toolbar: the six tools as the state makes them, their places, what a click
// on each does, and the toast's fade on a fake clock.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "main/design/design.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/canvas.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::Point;
using platform::Rect;
using testing_ui::Canvas;
using Drawer = PanelView::Drawer;
using Mode = PanelView::Mode;

// Checks the full panel's six tools, the clicks on them and the toast that some clicks raise. A
// tool's look is computed afresh from the view's mode, open drawer and pointer and from the host's
// keep-awake and battery state, so a test changes those and asks again. Clicks go straight to the
// view by the tool's id; their effects show in the view's drawer, mode or toast, or in the list of
// calls the host records. A fake clock stands behind keep-awake times and the toast's age.
class ToolbarTest : public testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock);
        view.model = &model;
        view.app = host;
    }
    void TearDown() override { platform::setClock(nullptr); }
    // Builds the whole list again at each call, so the answer matches the state of that moment. An
    // unknown id fails the test but still returns an empty tool, which lets the remaining checks
    // run.
    PanelView::Tool tool(const std::string& id) const {
        for (const auto& t : view.tools())
            if (t.id == id) return t;
        ADD_FAILURE() << "no tool " << id;
        return {};
    }

    platform::FakeClock clock;
    Model model;
    std::shared_ptr<paneltest::RecordingHost> host = std::make_shared<paneltest::RecordingHost>();
    PanelView view{Rect{0, 0, 384, 204}};
};

// A background marks an open drawer or the current mode, never a feature that is merely on:
// running keep-awake turns its tool amber but leaves it without one. Times drop the odd seconds,
// so 7530 seconds read 2h05 and 3550 read 59min.
TEST_F(ToolbarTest, ToolsShowTheirStateInSymbolLabelColourAndBackground) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string id;
        std::string symbol;
        std::string label;
        platform::Color color;
        bool background;
    };
    const Case cases[] = {
        {"keep-awake off", [] {}, "cafe", "cup.and.saucer", "Café", Color::hvDim, false},
        {"keep-awake on: its time left, but no background for being on",
         [&] { host->keepAwakeFor(2 * 3600 + 5 * 60 + 30); }, "cafe", "cup.and.saucer.fill", "2h05", Color::hvAmber,
         false},
        {"keep-awake under an hour", [&] { host->keepAwakeFor(59 * 60 + 10); }, "cafe", "cup.and.saucer.fill", "59min",
         Color::hvAmber, false},
        {"keep-awake drawer open", [&] { view.setUserDrawer(Drawer::cafe()); }, "cafe", "cup.and.saucer", "Café",
         Color::hvDim, true},
        {"battery charging", [&] { host->addBattery(80, true); }, "bateria", "battery.100.bolt", "80%", Color::hvGreen,
         false},
        {"battery not charging", [&] { host->addBattery(43, false); }, "bateria", "battery.75", "43%", Color::hvGreen,
         false},
        {"battery alerts off",
         [&] {
             host->addBattery(43, false);
             host->battery.setEnabled(false);
         },
         "bateria", "battery.75", "Alerta off", Color::hvDim, false},
        {"no battery", [] {}, "bateria", "battery.0", "Bateria", Color::hvDim, false},
        {"storage", [] {}, "disco", "internaldrive", "Armazenam.", Color::hvDim, false},
        {"transfer mode", [&] { view.mode = Mode::transfer; }, "transfer", "arrow.left.arrow.right", "Transferir",
         Color::hvCyan, true},
        {"transfer in system mode", [] {}, "transfer", "arrow.left.arrow.right", "Transferir", Color::hvDim, false},
        {"system mode", [] {}, "sistema", "gauge.medium", "Sistema", Color::hvCyan, true},
        {"system in transfer mode", [&] { view.mode = Mode::transfer; }, "sistema", "gauge.medium", "Sistema",
         Color::hvDim, false},
        {"assistant closed", [] {}, "ia", "sparkles", "Assistente", Color::hvDim, false},
        {"assistant open", [&] { view.setUserDrawer(Drawer::chat()); }, "ia", "sparkles", "Assistente", Color::hvCyan,
         true},
    };
    for (const auto& c : cases) {
        // Battery files, alert setting and keep-awake time all live in the host, so each case gets
        // a new one. The arrange functions reach it through the fixture and therefore act on the
        // new host.
        host = std::make_shared<paneltest::RecordingHost>();
        view.app = host;
        view.mode = Mode::system;
        view.setUserDrawer(Drawer::none());
        // A pointer left over a tool would give it a background and spoil the comparison.
        view.mouse = PanelView::outside;
        c.arrange();
        PanelView::Tool t = tool(c.id);
        EXPECT_EQ(t.symbol, c.symbol) << c.name;
        EXPECT_EQ(t.label, c.label) << c.name;
        EXPECT_EQ(t.color, c.color) << c.name;
        EXPECT_EQ(t.iconColor, c.color) << c.name;
        EXPECT_EQ(t.background, c.background) << c.name;
        // The symbol's name has to yield a picture too, which comparing texts could not show.
        EXPECT_TRUE(PanelView::symbol(t.symbol, 13, t.color)) << c.symbol;
    }
}

TEST_F(ToolbarTest, HoveringLightensOnlyAnInactiveToolsIcon) {
    // The tool's rectangle is known without drawing, and y = 180 is the middle of the row from 160
    // to 200.
    view.mouse = {tool("sistema").rect.midX(), 180};
    // The current mode's tool keeps its cyan under the pointer; lightening it would hide which
    // mode is on.
    EXPECT_EQ(tool("sistema").iconColor, Color::hvCyan);
    EXPECT_TRUE(tool("sistema").hover && tool("sistema").background);
    view.mouse = {tool("disco").rect.midX(), 180};
    EXPECT_EQ(tool("disco").iconColor, Color::hvText);
    EXPECT_TRUE(tool("disco").background);
    // The pointer has moved on to another tool, and hovering must follow it without a redraw.
    EXPECT_FALSE(tool("sistema").hover);
}

// The 348 points between the margins divide into six tools of 58, so the last one ends at 18 + 6 ×
// 58 = 366. Drawing is what registers these rectangles, each paired with the id that a click
// passes on.
TEST_F(ToolbarTest, SixToolsOf58PointsFrom18To366AreRegisteredInOrder) {
    Canvas canvas(384, 204, 2);
    canvas.draw([&] { view.drawToolbar(18); });
    ASSERT_EQ(view.toolRects.size(), 6u);
    const char* ids[] = {"cafe", "bateria", "disco", "transfer", "sistema", "ia"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(view.toolRects[i].second, ids[i]);
        EXPECT_NEAR(view.toolRects[i].first.x, 18 + 58 * double(i), 1e-9);
        EXPECT_NEAR(view.toolRects[i].first.width, 58, 1e-9);
        EXPECT_EQ(view.toolRects[i].first.y, 160);
        EXPECT_EQ(view.toolRects[i].first.height, 40);
    }
    EXPECT_NEAR(view.toolRects.back().first.maxX(), 366, 1e-9);
    // The separator line over the tools.
    EXPECT_GT(canvas.alpha(100, 156.5), 0.05);
    // Without the application there is no toolbar to draw or click.
    view.app.reset();
    Canvas empty(384, 204, 2);
    empty.draw([&] { view.drawToolbar(18); });
    EXPECT_TRUE(empty.ink(0).isEmpty());
    // Without the application a click must do nothing, not even open a drawer that the view could
    // show by itself.
    view.toolClicked("cafe");
    EXPECT_EQ(view.userDrawer(), Drawer::none());
}

// A second click on a drawer's tool closes it, and a click on another drawer's tool replaces it in
// one step. The tools for storage and transfer call the host instead, and the record is cleared
// before those clicks so that only their own calls are compared.
TEST_F(ToolbarTest, ClicksOpenAndCloseDrawersAndWindows) {
    view.toolClicked("cafe");
    EXPECT_EQ(view.userDrawer(), Drawer::cafe());
    view.toolClicked("cafe");
    EXPECT_EQ(view.userDrawer(), Drawer::none());
    view.toolClicked("cafe");
    view.toolClicked("ia");  // replaces the keep-awake drawer
    EXPECT_EQ(view.userDrawer(), Drawer::chat());
    view.toolClicked("ia");
    EXPECT_EQ(view.userDrawer(), Drawer::none());

    host->calls.clear();
    view.toolClicked("disco");
    EXPECT_EQ(host->calls, std::vector<std::string>{"showCleaner"});

    // No job: the new-transfer window, and the mode stays.
    host->calls.clear();
    view.toolClicked("transfer");
    // The whole list is compared, so a details window opened as well would fail the test.
    EXPECT_EQ(host->calls, std::vector<std::string>{"showLauncher"});
    EXPECT_EQ(view.mode, Mode::system);
    // A job: to transfer mode, then its details.
    model.jobDir = "/tmp/job";
    host->calls.clear();
    view.toolClicked("transfer");
    EXPECT_EQ(view.mode, Mode::transfer);
    // The order counts: the window's size is brought in line with the new mode before the details
    // are shown.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"syncAlertSize", "showTransferDetails"}));
    view.toolClicked("sistema");
    EXPECT_EQ(view.mode, Mode::system);
    // The mode is written to the program's standard settings, not to the host's own store, so it
    // outlasts this test's host.
    EXPECT_EQ(platform::Defaults::standard().stringFor("mode"), "system");
    host->calls.clear();
    view.toolClicked("no such tool");
    // An id that belongs to no tool must pass without reaching the host.
    EXPECT_TRUE(host->calls.empty());
}

// On a machine without a battery the click only explains itself: alerts stay enabled and nothing
// is written. Once there is a battery, each click flips the setting, stores it and names the new
// state in the toast.
TEST_F(ToolbarTest, TheBatteryToolSwitchesAlertsOnlyWhereThereIsABattery) {
    view.toolClicked("bateria");
    ASSERT_TRUE(view.toast);
    EXPECT_EQ(view.toast->text, "Este computador não tem bateria · útil em notebooks");
    EXPECT_TRUE(host->battery.enabled());
    // Asks whether a value was stored at all, since reading it as a boolean could not tell a
    // missing setting from one switched off.
    EXPECT_FALSE(host->store.stored("batteryAlert"));

    // Adding the battery also makes the watch read it at once, so the next click already finds it.
    host->addBattery(60, false);
    view.toolClicked("bateria");
    EXPECT_FALSE(host->battery.enabled());
    EXPECT_EQ(view.toast->text, "Alerta de bateria desligado");
    EXPECT_FALSE(host->store.boolFor("batteryAlert"));
    view.toolClicked("bateria");
    EXPECT_TRUE(host->battery.enabled());
    EXPECT_EQ(view.toast->text, "Alerta de bateria ligado (20%, 10%, 5%)");
}

TEST_F(ToolbarTest, TheToastFadesInRisesAndIsClearedAfterItsLife) {
    view.showToast("Vai abrir sozinho ao ligar o computador");
    auto at = [&](double seconds) {
        // Moves the toast's start back instead of the clock forward, so any age can be drawn
        // directly. It needs a toast to be present, so the age that clears it has to come last.
        view.toast->shownAt = clock.now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                std::chrono::duration<double>(seconds));
        Canvas canvas(384, 204, 2);
        canvas.draw([&] { view.drawToast(); });
        canvas.keep("toast-" + std::to_string(int(seconds * 100)));
        return canvas;
    };
    EXPECT_TRUE(at(0).ink(0).isEmpty());
    for (double seconds : {0.15, 2.2}) {
        Canvas full = at(seconds);
        QRectF ink = full.ink(0.05);
        EXPECT_NEAR(ink.top(), PanelView::toastTop - 0.5, 1) << seconds;  // risen to its place
        EXPECT_NEAR(ink.height(), 23, 1) << seconds;
        // The pill is centred on the panel, whose width of 384 puts the middle at 192.
        EXPECT_NEAR(ink.center().x(), 192, 1) << seconds;
        EXPECT_NEAR(full.alpha(ink.left() + 6, ink.center().y()), 0.96, 0.03) << seconds;
    }
    Canvas fading = at(2.4);  // half faded, half sunk
    EXPECT_NEAR(fading.ink(0.01).top(), PanelView::toastTop - 3 - 0.5, 1);
    EXPECT_TRUE(view.toast);
    EXPECT_TRUE(at(2.61).ink(0).isEmpty());
    // Drawing the toast past its life is what removes it; no timer takes part in this test.
    EXPECT_FALSE(view.toast);
}

// The rows of a text line of `body` that lie under the toast's columns: each run of rows holding
// glyph ink between the tiles (or the bar) and the toolbar's separator.
std::vector<std::pair<double, double>> textBands(const Canvas& body, double left, double right) {
    // Scans rows half a point apart from y = 118 to 156 and joins neighbouring inked rows into one
    // band. Ink in the rows at 122 and 122.5 gives the band from 122 to 123, and the next blank
    // row closes it. A band therefore ends just past its last inked row, which lets it be compared
    // directly with the pill's edges.
    std::vector<std::pair<double, double>> bands;
    bool inBand = false;
    for (double y = 118; y < 156; y += 0.5) {
        bool inked = false;
        // One inked pixel settles the row, so the search stops there; alpha of 0.3 or less is too
        // faint to count.
        for (double x = left; x < right && !inked; x += 0.5) inked = body.alpha(x, y) > 0.3;
        if (inked && !inBand) bands.push_back({y, y + 0.5});
        // Comes after the push above, so there is a last band to extend even on a band's first
        // row.
        if (inked) bands.back().second = y + 0.5;
        inBand = inked;
    }
    return bands;
}

// The toast lies over the body's lower lines: it sits in the room between the system view's names
// line and the toolbar, and never cuts a line of either body through its glyphs (a line lies
// wholly above, below or under the pill).
TEST_F(ToolbarTest, TheToastCutsNoLineOfTheBodyAndClearsTheNamesLine) {
    host->ordinaryStats();
    host->stats.cpuName = "AMD EPYC 7763 64-Core Processor";
    host->stats.gpuName = "Radeon RX 580 Graphics";
    view.showToast("Bateria em 20% · conecte o carregador");
    // At 0.8 seconds the toast has finished rising and has not begun to fade, so the pill is
    // measured at its resting place.
    clock.advance(platform::Seconds(0.8));
    Canvas toast(384, 204, 2);
    toast.draw([&] { view.drawToast(); });
    QRectF pill = toast.ink(0.05);
    // Without a pill every comparison below would be meaningless.
    ASSERT_FALSE(pill.isEmpty());
    // The tools begin at 160; the extra half point allows for the pill's soft edge.
    EXPECT_LE(pill.bottom(), 160.5);  // above the tools' row

    struct Case {
        const char* name;
        Mode mode;
        bool job;
        bool namesLine;  // the system view's names line is the first band
    };
    const Case cases[] = {
        {"system view, no job", Mode::system, false, true},
        {"system view with the transfer line", Mode::system, true, true},
        {"transfer card", Mode::transfer, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without the previous one's job. The view's pointer stays good, because
        // the model is assigned to and not replaced.
        model = Model();
        if (c.job) {
            // This job has 40 of 100 GB done, which matches the 0.4 handed to the transfer card
            // below.
            paneltest::copyingJob(model);
            model.st.src = "/home/ana/Fotos de família";  // a detail line as wide as the pill
            model.st.part = "Álbum de 2024";
        }
        view.mode = c.mode;
        // The body gets a canvas of its own, because under the toast its lines could no longer be
        // measured.
        Canvas body(384, 204, 2);
        body.draw([&] {
            if (c.mode == Mode::system)
                view.drawSystem(model, 0, 18, 0);
            else
                view.drawTransferCard(model, 0.4, 0, 0);
        });
        body.keep(std::string("toast-over-") + (c.mode == Mode::system ? "system" : "card") + (c.job ? "-job" : ""));
        // Only the columns that the pill covers matter; text to its left or right cannot be cut by
        // it.
        auto bands = textBands(body, pill.left(), pill.right());
        // With no bands the loop would pass without checking anything, and front() below would
        // have no element to return.
        ASSERT_FALSE(bands.empty());
        for (auto [top, bottom] : bands) {
            // A band may end at or before the pill's top, or lie wholly within its height. With a
            // pill from 133 to 156, a line at 122–131 passes, one at 140–150 passes as hidden, and
            // one at 130–136 fails because its lower part would be cut off.
            bool above = bottom <= pill.top(), under = top >= pill.top() && bottom <= pill.bottom();
            EXPECT_TRUE(above || under) << "a line at " << top << "–" << bottom << " and the pill at " << pill.top()
                                        << "–" << pill.bottom();
        }
        // Being hidden is not enough for the names line: it has to stay readable above the toast.
        if (c.namesLine) EXPECT_LE(bands.front().second, pill.top());
    }
}

}  // namespace
