// The floating main panel as the application builds and moves it: its first place and mode,
// the saved compact form, the frame changes that remember "origin", the drawer's height, the
// menu rows and the job poll acting on it; on X11 its desktop properties, a drag that snaps
// and the outside click that closes the keep-awake drawer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <nlohmann/json.hpp>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/panel/panel_frame.h"
#include "platform/fs/fs.h"
#include "platform/notify/sound.h"
#include "platform/process/process.h"
#include "platform/ui/screen.h"
#include "tests/main/app/app_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/support/xvfb.h"

namespace {

using platform::Point;
using platform::Rect;
using platform::Screen;
using testing_ui::runFor;
using testing_ui::waitUntil;

// Drives the application's real floating panel and checks three things after each step: the
// window's frame, the stored "origin", and the view's mode, drawer and compact form. Frames are
// compared in y-up coordinates, so a rectangle's y is its bottom edge and maxY() its top. An
// animated change has to be followed by settle() before the final frame or origin is read. The job
// tests point the global activeJobFile at a folder of their own, backed by a real child process,
// and TearDown ends that process and puts the path back. The X11 tests repeat the idea with a real
// pointer on a private display.
class MainPanel : public apptest::AppFixture {
protected:
    // The names are the settings these tests write or make the panel write; a test that touches
    // another one should add it here, or its value may reach the next test.
    MainPanel()
        : AppFixture({"origin", "compact", "mode", "hidden", "hideTipShown", "caffeineUntil", "caffeineStart"}) {}
    void TearDown() override {
        // The guard matters: kill() with 0 signals the whole process group, and with -1, what a
        // failed fork leaves here, every process it may reach. The waitpid() reaps the child so
        // that no zombie stays behind.
        if (worker > 0) {
            ::kill(worker, SIGKILL);
            ::waitpid(worker, nullptr, 0);
        }
        platform::setSoundHook(nullptr);
        AppFixture::TearDown();
        // Put back last, so the path still names the test's own file while the base class tears
        // down.
        activeJobFile = savedPointer;
    }

    // Where the window is, in the Mac's y-up coordinates the placement rules speak of.
    Rect frame() const { return Screen::macFromDesktop(app->panel->frame()); }
    Rect visible() const { return app->screenFrame(); }
    std::optional<std::string> origin() const { return Prefs::d().stringFor("origin"); }
    // Builds the expected text with the panel's own formatter, so the tests compare places and do
    // not fix how the text is written.
    static std::string text(const Rect& frame) { return panel_frame::originText({frame.x, frame.y}); }
    // Until the frame animation has ended.
    void settle() { runFor(400); }

    // An active job folder whose worker (a sleeper with "--job <folder>") reports `state`.
    void job(const std::string& state) {
        // Two steps lead to a job: this file holds the path of the job folder, and that folder
        // holds status.json.
        activeJobFile = baseDir + "/active_job.txt";
        std::string folder = baseDir + "/jobs/Fotos-20260301-1234";
        std::filesystem::create_directories(folder);
        platform::atomicWrite(activeJobFile, folder);
        // A second call in the same test keeps the running worker and rewrites the files, so only
        // the state changes and the recorded pid stays the same.
        if (worker <= 0) {
            worker = ::fork();
            // The child goes straight to exec. If that fails, _exit leaves without running the
            // exit handlers and buffers copied from the test program.
            if (worker == 0) {
                ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "sh", "--job", folder.c_str(), nullptr);
                ::_exit(127);
            }
            // Between fork and exec the child still shows the test program's command line. The
            // wait lasts until "--job" and the folder can be seen there; the shell loop itself
            // ignores both.
            waitUntil([&] { return platform::processRunsWith(worker, {"--job", folder}); }, 5000);
        }
        // Written after the wait, so the pid normally names a process that already carries the
        // folder in its arguments.
        nlohmann::json record = {{"name", "Fotos"},  {"src", home + "/Fotos"}, {"dst", home + "/HD/Fotos"},
                                 {"pid", worker},    {"state", state},         {"message", ""},
                                 {"part", "2019"},   {"parts_done", 1},        {"parts_total", 3},
                                 {"files_total", 4}, {"files_done", 2},        {"bytes_done", 1e6},
                                 {"total_bytes", 0}, {"failures", 0}};
        platform::atomicWrite(folder + "/status.json", record.dump());
    }

    // 0 means not started; job() and TearDown both test for that.
    pid_t worker = 0;
    // Read when the fixture object is built, before job() can redirect the global.
    std::string savedPointer = activeJobFile;
};

TEST_F(MainPanel, IsBuiltAtTheTopRightOfTheWorkAreaOrWhereItWasLeft) {
    // The fixture's application goes first, because each case must write "origin" before its own
    // panel is built.
    app.reset();
    auto screen = Screen::main();
    ASSERT_TRUE(screen);
    Rect v = screen->macVisibleFrame();
    // 384 by 204 is the full panel and 12 the margin. On a work area from (0, 0) to (1280, 800)
    // this gives x = 1280 - 384 - 12 = 884 and y = 800 - 204 - 12 = 584, the panel's bottom-left
    // corner.
    Point topRight{v.maxX() - 384 - 12, v.maxY() - 204 - 12};
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        Point at;
    };
    // The second place is far enough from the edges to be kept as saved, without a snap. The third
    // lies one point beyond the allowed 50, so the saved place is dropped for the default one.
    const Case cases[] = {
        {"nothing saved", std::nullopt, topRight},
        {"a saved place", panel_frame::originText({v.minX() + 150, v.minY() + 100}), {v.minX() + 150, v.minY() + 100}},
        {"outside the frame grown by 50", panel_frame::originText({v.maxX() + 51, v.minY() + 100}), topRight},
        {"a text that is no point reads as (0, 0), then snaps", "no meio", {v.minX() + 12, v.minY() + 12}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.saved) {
            Prefs::d().set("origin", platform::Value(*test.saved));
        } else {
            // Removed, not set to an empty text: an unreadable text counts as a saved place, as
            // the last case shows.
            Prefs::d().remove("origin");
        }
        app = std::make_shared<App>();
        app->buildPanel();
        EXPECT_TRUE(app->panel->isVisible());
        EXPECT_EQ(frame(), (Rect{test.at.x, test.at.y, 384, 204}));
        EXPECT_EQ(origin(), text(frame()));  // stored at once: nothing animates at start
        EXPECT_EQ(app->panel->level(), platform::WindowLevel::floating);
        EXPECT_TRUE(app->panel->onAllDesktops());
        EXPECT_EQ(app->effect->radius(), 18);
        // Released inside the loop, so the old panel is gone before the next case changes the
        // setting.
        app.reset();
    }
}

TEST_F(MainPanel, OpensInTheModeTheJobAsksWithoutStoringIt) {
    app.reset();
    struct Case {
        const char* name;
        std::optional<std::string> job;  // the worker's state, or no job folder
        const char* saved;
        PanelMode mode;
    };
    // Both cases save the mode opposite to the expected one, so a panel that simply followed the
    // setting would fail. The case without a job has to come first, because job() leaves its
    // folder in place for the rest of the test.
    const Case cases[] = {
        {"no job folder, saved transfer", std::nullopt, "transfer", PanelMode::system},
        {"copying, saved system", "copiando", "system", PanelMode::transfer},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.job) job(*test.job);
        Prefs::d().set("mode", platform::Value(std::string(test.saved)));
        app = std::make_shared<App>();
        // Loading comes before building, since the opening mode depends on the job already known
        // to the model.
        app->loadJob();
        app->buildPanel();
        EXPECT_EQ(app->view->mode, test.mode);
        EXPECT_EQ(Prefs::d().stringFor("mode"), test.saved);
        app.reset();
    }
}

TEST_F(MainPanel, ASavedCompactFormShowsTheStripAtOnceInTheCorner) {
    // Set before buildPanel(), which reads it to choose the first form; there is no call to
    // setCompact() here.
    Prefs::d().set("compact", platform::Value(true));
    app->buildPanel();
    Rect v = visible();
    EXPECT_TRUE(app->view->compact);
    // The strip is 300 by 52. On a work area of 1280 by 800 it starts at x = 1280 - 300 - 12 = 968
    // and y = 800 - 52 - 12 = 736.
    EXPECT_EQ(frame(), (Rect{v.maxX() - 300 - 12, v.maxY() - 52 - 12, 300, 52}));
    EXPECT_EQ(app->effect->radius(), 25);
    EXPECT_EQ(origin(), text(frame()));
    // Back to full size, animated, by the same top-right corner; stored when it ends.
    app->setCompact(false, true);
    // The setting changes at the call, while the frame and its origin are checked after the
    // animation.
    EXPECT_FALSE(Prefs::on("compact"));
    settle();
    // The right and top edges stay, so the origin moves left by 384 - 300 = 84 and down by 204 -
    // 52 = 152.
    EXPECT_EQ(frame(), (Rect{v.maxX() - 384 - 12, v.maxY() - 204 - 12, 384, 204}));
    EXPECT_EQ(origin(), text(frame()));
    EXPECT_EQ(app->effect->radius(), 18);
}

TEST_F(MainPanel, TheOriginIsStoredAtOnceOrWhenTheLastAnimationEnds) {
    app->buildPanel();
    Rect v = visible();
    Rect first{v.minX() + 100, v.minY() + 100, 384, 204};
    app->setFrame(first, false);
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(origin(), text(first));

    Rect second{v.minX() + 140, v.minY() + 120, 384, 204};
    Rect third{v.minX() + 60, v.minY() + 80, 384, 204};
    app->setFrame(second, true);
    EXPECT_EQ(origin(), text(first));  // still moving
    // Short on purpose: the next call has to arrive while this animation is still running.
    runFor(60);
    app->setFrame(third, true);  // replaces the first animation, which stores nothing
    // panelFrame() already gives the target of the move, whereas frame() reads where the window is
    // now.
    EXPECT_EQ(app->panelFrame(), third);
    // By now 180 ms have passed since the second move began and 120 since the third. The origin
    // still being the first place shows that the interrupted move wrote nothing.
    runFor(120);
    EXPECT_EQ(origin(), text(first));
    settle();
    EXPECT_EQ(frame(), third);
    EXPECT_EQ(origin(), text(third));
}

TEST_F(MainPanel, TheFullPanelGrowsWithItsDrawerFromTheEdgeAwayFromTheCentre) {
    app->buildPanel();
    Rect v = visible();
    struct Case {
        const char* name;
        Rect start;
        PanelDrawer drawer;
        Rect end;
    };
    double top = v.maxY() - 12;
    // The keep-awake drawer adds 300 - 204 = 96 points and the chat 524 - 204 = 320. With y
    // pointing up, keeping the top means lowering the origin: with top at 788, y goes from 584 to
    // 488. The cases share one panel and run in order, so the last one closes the chat that the
    // second opened.
    const Case cases[] = {
        {"upper half keeps the top edge",
         {v.minX() + 12, top - 204, 384, 204},
         PanelDrawer::cafe(),
         {v.minX() + 12, top - 300, 384, 300}},
        {"lower half keeps the bottom edge",
         {v.minX() + 12, v.minY() + 12, 384, 204},
         PanelDrawer::chat(),
         {v.minX() + 12, v.minY() + 12, 384, 524}},
        {"closing the drawer shrinks back",
         {v.minX() + 12, v.minY() + 12, 384, 524},
         PanelDrawer::none(),
         {v.minX() + 12, v.minY() + 12, 384, 204}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Placed without animation, so the drawer change starts from this exact frame and its half
        // of the screen.
        app->setFrame(test.start, false);
        app->view->setUserDrawer(test.drawer);
        settle();
        EXPECT_EQ(frame(), test.end);
        EXPECT_EQ(origin(), text(test.end));
    }
}

TEST_F(MainPanel, MenuRowsActOnThePanel) {
    app->buildPanel();
    app->setCompact(true, false);
    // Rebuilds the menu at each call because the titles depend on the panel's visibility, and
    // returns a copy, which outlives the next rebuild.
    auto row = [&](const std::string& title) -> platform::MenuItem {
        app->rebuildMenu(app->statusMenu());
        for (const auto& item : app->statusMenu().items())
            if (item.title == title) return item;
        // ASSERT macros cannot be used in a lambda that returns a value. The failure is recorded
        // and an item without an action comes back, which the caller's ASSERT_TRUE stops at.
        ADD_FAILURE() << "no row " << title;
        return {};
    };
    auto hide = row("Ocultar painel");
    EXPECT_EQ(hide.key, "p");
    ASSERT_TRUE(hide.action);
    hide.action();
    EXPECT_FALSE(app->panel->isVisible());
    EXPECT_TRUE(Prefs::on("hidden"));
    auto show = row("Mostrar painel");
    ASSERT_TRUE(show.action);
    show.action();
    EXPECT_TRUE(app->panel->isVisible());
    EXPECT_FALSE(Prefs::on("hidden"));
    EXPECT_TRUE(app->view->compact);  // showing keeps the strip
    // "Sistema" opens the full panel in system mode and remembers the mode.
    app->view->mode = PanelMode::transfer;
    auto system = row("Sistema");
    ASSERT_TRUE(system.action);
    system.action();
    EXPECT_FALSE(app->view->compact);
    EXPECT_EQ(app->view->mode, PanelMode::system);
    EXPECT_EQ(Prefs::d().stringFor("mode"), "system");
    settle();
    EXPECT_EQ(frame().size(), (platform::Size{384, 204}));
}

TEST_F(MainPanel, APollFindingTheJobWaitingForSpaceBringsTheTransferForward) {
    // Stands in for the sound while the alert is raised; TearDown removes it.
    platform::setSoundHook([](const std::string&) { return true; });
    job("copiando");
    app->loadJob();
    // Sets the starting point by hand, so the poll below sees a change from copying to waiting and
    // not a first look.
    app->lastLook = app->model->look;
    ASSERT_EQ(app->lastLook, Look::copying);
    app->buildPanel();
    ASSERT_EQ(app->view->mode, PanelMode::transfer);
    // The wrong mode and a hidden panel, so the poll has both to undo.
    app->view->mode = PanelMode::system;
    app->hidePanel();
    Rect before = frame();

    job("aguardando_espaco");
    app->tick();
    EXPECT_EQ(app->view->mode, PanelMode::transfer);
    EXPECT_FALSE(Prefs::d().stringFor("mode"));  // by assignment: the user's mode is not stored
    EXPECT_TRUE(app->panel->isVisible());
    EXPECT_FALSE(Prefs::on("hidden"));
    EXPECT_TRUE(app->alertShown);
    settle();
    // The waiting panel is 338 high, 134 more than the full one. With its top at 788 the origin
    // drops from 584 to 450.
    EXPECT_EQ(frame(), (Rect{before.x, before.maxY() - 338, 384, 338}));  // upper half: the top stays
    // Back to copying: the next poll shrinks it again.
    job("copiando");
    app->tick();
    EXPECT_FALSE(app->alertShown);
    settle();
    EXPECT_EQ(frame(), before);
}

// What offscreen Qt cannot show: the window's desktop properties, a drag by the real pointer
// and a click in another application. The test runs itself again on a private Xvfb display.
class MainPanelOnX11 : public MainPanel {};

std::string windowProperties(WId window) {
    QProcess xprop;
    // If xprop fails or takes over 5 seconds, the text returned is empty or partial and the
    // caller's searches fail.
    xprop.start("xprop", {"-id", QString::number(window), "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    xprop.waitForFinished(5000);
    return xprop.readAllStandardOutput().toStdString();
}

TEST_F(MainPanelOnX11, StaysOnEveryDesktopSnapsAfterADragAndAnOutsideClickClosesOnlyKeepAwake) {
    // True in the outer run, which then has nothing left to do; the rest of the body is for the
    // run on the private display.
    if (testsupport::rerunOnXvfb()) return;
    if (QStandardPaths::findExecutable("xprop").isEmpty()) GTEST_SKIP() << "needs xprop (x11-utils)";
    app->buildPanel();
    runFor(300);
    // The second pass checks that the properties survive hiding and showing the window.
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing == 0 ? "as built" : "hidden and shown again");
        std::string properties = windowProperties(app->panel->winId());
        for (const char* state :
             {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
            EXPECT_NE(properties.find(state), std::string::npos) << properties;
        // 4294967295 is 0xFFFFFFFF, the value that window managers use for "on all desktops".
        EXPECT_NE(properties.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295"), std::string::npos) << properties;
        app->hidePanel();
        runFor(200);
        app->showPanel();
        runFor(300);
    }

    // The strip dragged to 40 pixels from the left edge of the work area lands 12 from it.
    auto xdotool = [](const QStringList& arguments) { QProcess::execute("xdotool", arguments); };
    app->setCompact(true, false);
    runFor(200);
    Rect desktop = app->panel->frame();
    // The pointer and panel->frame() use y-down desktop coordinates, so the work area is converted
    // before the two are mixed.
    Rect work = Screen::desktopFromMac(visible());
    // 26 is half the strip's height of 52, and 120 is how far from its left edge it is held.
    int grabX = int(desktop.x + 120), grabY = int(desktop.y + 26);
    xdotool({"mousemove", QString::number(grabX), QString::number(grabY), "mousedown", "1"});
    runFor(100);
    // The grip offset is added back, so the strip's own left edge, not the pointer, ends 40 from
    // the work area.
    int dropX = int(work.minX() + 40 + 120);
    // Moves in fifths, so the panel sees a drag and not one jump. From 1088 to 160 the first stop
    // is 1088 - 928 / 5 = 903, and the fifth is exactly 160.
    for (int step = 1; step <= 5; ++step) {
        xdotool({"mousemove", QString::number(grabX + (dropX - grabX) * step / 5), QString::number(grabY + 30)});
        runFor(40);
    }
    xdotool({"mouseup", "1"});
    EXPECT_GE(waitUntil([&] { return app->panel->frame().x == work.minX() + 12; }, 3000), 0) << app->panel->frame().x;
    // The place can be right before the animation has finished, and the origin is stored at its
    // end.
    runFor(400);
    EXPECT_EQ(origin(), text(frame()));
    EXPECT_TRUE(app->view->compact);  // a drag is no click
    // A still click on the strip opens the full panel.
    desktop = app->panel->frame();
    xdotool({"mousemove", QString::number(int(desktop.x + 120)), QString::number(int(desktop.y + 26)), "click", "1"});
    EXPECT_GE(waitUntil([&] { return !app->view->compact; }, 3000), 0);

    // A click on the bare screen closes the keep-awake drawer, and no other.
    app->view->setUserDrawer(PanelDrawer::chat());
    // The bottom-right corner of the 1280 by 800 screen, far from the panel, which now stands at
    // the left edge.
    xdotool({"mousemove", "1270", "790", "click", "1"});
    // A fixed wait, because a drawer that stays open gives no event to wait for.
    runFor(400);
    EXPECT_EQ(app->view->userDrawer(), PanelDrawer::chat());
    app->view->setUserDrawer(PanelDrawer::cafe());
    xdotool({"mousemove", "1270", "790", "click", "1"});
    EXPECT_GE(waitUntil([&] { return app->view->userDrawer() == PanelDrawer::none(); }, 3000), 0);
}

TEST_F(MainPanelOnX11, TheCleanerFromTheMenuOpensWhollyOnScreenAboveThePanelAndEscapeClosesIt) {
    if (testsupport::rerunOnXvfb()) return;
    app->buildPanel();
    app->showPanel();
    runFor(300);
    app->perform(MenuAction::menuStorage);
    QWidget* window = app->cleaner->window.get();
    ASSERT_NE(window, nullptr);
    ASSERT_GE(waitUntil([&] { return window->isVisible(); }, 3000), 0);
    runFor(500);
    QRect frame = window->frameGeometry();
    QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    // Where the two windows meet (a 1280 × 800 screen has no room beside the panel), the screen
    // shows the cleaner.
    QRect both = frame & app->panel->frameGeometry();
    if (!both.isEmpty()) {
        QPoint spot = both.center();
        // Compares one pixel as the screen shows it with the same pixel drawn by the cleaner
        // alone; they differ if the panel covers it.
        QImage screen = window->screen()->grabWindow(0, spot.x(), spot.y(), 1, 1).toImage();
        QImage own = window->grab(QRect(window->mapFromGlobal(spot), QSize(1, 1))).toImage();
        ASSERT_FALSE(screen.isNull());
        EXPECT_EQ(screen.pixelColor(0, 0).rgb(), own.pixelColor(0, 0).rgb()) << "the cleaner lies under the panel";
    }
    // Escape, typed into it, closes it.
    ASSERT_GE(waitUntil([&] { return QApplication::activeWindow() == window; }, 3000), 0);
    QProcess::execute("xdotool", {"key", "Escape"});
    EXPECT_GE(waitUntil([&] { return !window->isVisible(); }, 3000), 0);
}

}  // namespace
