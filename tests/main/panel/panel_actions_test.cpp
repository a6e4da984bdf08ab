// The main panel's commands: the right click's menu by job state and form, the actions on a
// real job folder and with stand-in programs on PATH, and the menu popping up on a real X
// server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/workspace/workspace.h"
#include "tests/main/panel/panel_test_host.h"
#include "tests/platform_qt/events.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xvfb.h"

namespace {

using platform::Rect;
using A = PanelAction;

// A separator is an item without an action. Giving it a dash keeps its place in the list, so the
// comparison checks the grouping as well as the titles.
std::vector<std::string> titles(const std::vector<PanelMenuItem>& items) {
    std::vector<std::string> list;
    for (const auto& item : items) list.push_back(item.action ? item.title : "—");
    return list;
}

TEST(PanelMenu, ItemsFollowTheJobsStateAndTheForm) {
    // These rows close the menu whatever the job's state and the panel's form.
    const std::vector<std::string> tail = {"—",
                                           "Abrir andamento (log)",
                                           "Abrir relatório",
                                           "Abrir pasta de destino",
                                           "—",
                                           "Ocultar painel (continua na bandeja do sistema)",
                                           "Sair do HALVORA"};
    struct Case {
        Look look;
        bool compact;
        std::vector<std::string> head;  // before the compact toggle's separator
    };
    // Work under way can be paused, even while it waits for space. Paused work can be unpaused,
    // and work that ended with something left to do can be resumed. The other states offer only a
    // new transfer.
    const Case cases[] = {
        {Look::copying, false, {"Nova transferência…", "Pausar cópia"}},
        {Look::verifying, false, {"Nova transferência…", "Pausar cópia"}},
        {Look::waitingSpace, true, {"Nova transferência…", "Pausar cópia"}},
        {Look::paused, true, {"Nova transferência…", "Retomar cópia"}},
        {Look::error, false, {"Nova transferência…", "Retomar / refazer pendências"}},
        {Look::stopped, false, {"Nova transferência…", "Retomar / refazer pendências"}},
        {Look::doneIssues, false, {"Nova transferência…", "Retomar / refazer pendências"}},
        {Look::waitingHD, false, {"Nova transferência…"}},
        {Look::done, false, {"Nova transferência…"}},
        {Look::starting, true, {"Nova transferência…"}},
        {Look::none, false, {"Nova transferência…"}},
    };
    // For a paused job in compact form the expected menu is the two rows of the head, a separator,
    // the row that expands the panel and the seven of the tail, 11 in all.
    for (const auto& c : cases) {
        std::vector<std::string> want = c.head;
        want.push_back("—");
        want.push_back(c.compact ? "Expandir painel" : "Modo compacto");
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(titles(panel_actions::menu(c.look, c.compact)), want) << int(c.look) << " " << c.compact;
    }
    // Each row names its own action.
    std::vector<std::optional<A>> actions;
    // Separators stay in the list as empty actions, so a row that swapped places with one would
    // show.
    for (const auto& item : panel_actions::menu(Look::paused, false)) actions.push_back(item.action);
    EXPECT_EQ(actions, (std::vector<std::optional<A>>{A::newTransfer, A::unpause, std::nullopt, A::toggleCompact,
                                                      std::nullopt, A::openLog, A::openReport, A::openFolder,
                                                      std::nullopt, A::hidePanelAction, A::quit}));
    // The titles for a paused and a failed job both begin with the same verb, but the actions
    // differ: unpausing writes to the control file, while resuming goes through the application.
    EXPECT_EQ(panel_actions::menu(Look::error, false)[1].action, A::resume);
    EXPECT_EQ(panel_actions::menu(Look::copying, false)[1].action, A::pauseCopy);
}

// Gives each test a real job folder, a model that points to it and a host that records the calls
// it gets in place of the application.
class PanelActionsTest : public testing::Test {
protected:
    void SetUp() override {
        model.jobDir = job.path().string();
        view.model = &model;
        view.app = host;
    }
    // A hook set by a test captures that test's locals by reference, so it must not stay installed
    // after the test has ended.
    void TearDown() override { platform::setWorkspaceHook(nullptr); }
    nlohmann::json control() const {
        // Parsing without exceptions turns a missing or broken file into a discarded value, which
        // then fails the comparison instead of throwing.
        std::ifstream in(job / "control.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    testsupport::TempFolder job{"hlv-panel-job"};
    // The view keeps a plain pointer to this model. Declared before the view, the model is
    // destroyed after it.
    Model model;
    std::shared_ptr<paneltest::RecordingHost> host = std::make_shared<paneltest::RecordingHost>();
    PanelView view{Rect{0, 0, 384, 204}};
};

TEST_F(PanelActionsTest, PauseAndUnpauseWriteOnlyTheirKeyIntoTheControlFile) {
    // A key of somebody else is there from the start, to show that pausing merges into the file
    // and does not replace it.
    platform::atomicWrite(job / "control.json", R"({"floor_gb": 20})");
    view.pauseCopy();
    EXPECT_EQ(control(), (nlohmann::json{{"floor_gb", 20}, {"paused", true}}));
    view.unpause();
    // Unpausing sets the key to false and does not remove it.
    EXPECT_EQ(control(), (nlohmann::json{{"floor_gb", 20}, {"paused", false}}));
    // Without a job folder there is nothing to write into.
    model.jobDir.reset();
    view.pauseCopy();
    // Pausing would have written true, so the false left by the unpausing shows that the file was
    // not touched.
    EXPECT_EQ(control()["paused"], false);
}

TEST_F(PanelActionsTest, TheLogIsOpenedOnlyWhenItIsARegularFile) {
    std::vector<std::string> opened;
    // The hook records what would be opened, so no program has to start.
    platform::setWorkspaceHook(
        [&](const std::string& verb, const std::string& target) { opened.push_back(verb + " " + target); });
    view.openLog();  // not written yet
    testsupport::TempFolder elsewhere{"hlv-panel-elsewhere"};
    // The target is a regular file, so a check that followed the link would accept it. The path
    // itself has to be examined.
    platform::atomicWrite(elsewhere / "run.desktop", "[Desktop Entry]\nExec=false\n");
    std::filesystem::create_symlink(elsewhere / "run.desktop", job / "log.txt");
    view.openLog();  // a link in its place
    // Removing a symbolic link leaves its target alone.
    std::filesystem::remove(job / "log.txt");
    std::filesystem::create_directory(job / "log.txt");
    view.openLog();  // a folder in its place
    // One check for the three tries: a missing file, a link and a folder.
    EXPECT_TRUE(opened.empty());
    std::filesystem::remove(job / "log.txt");
    platform::atomicWrite(job / "log.txt", "copiando\n");
    view.openLog();
    EXPECT_EQ(opened, std::vector<std::string>{"open " + (job / "log.txt").string()});
    model.jobDir.reset();
    view.openLog();
    // Still the one entry from before, as without a job folder there is no log to open.
    EXPECT_EQ(opened.size(), 1u);
}

// A stand-in program that leaves its name in `marks` when it runs.
void standIn(const std::filesystem::path& folder, const std::string& name, const std::filesystem::path& marks) {
    auto path = folder / name;
    platform::atomicWrite(path, "#!/bin/sh\necho " + name + " >> '" + marks.string() + "'\n", 0755);
}

TEST_F(PanelActionsTest, StorageOpensTheFirstDiskUsageViewerInstalled) {
    testsupport::TempFolder bin{"hlv-panel-bin"};
    auto marks = bin / "marks";
    // Copied into a string, because the pointer from getenv may not outlive the setenv below. An
    // unset PATH is saved as empty.
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    auto ran = [&] {
        // Before the first program has run there is no file, and reading it gives an empty string.
        std::ifstream in(marks);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        return all;
    };
    // The programs write their marks some time after the call. The text is read again at the end,
    // so a failure shows what was there and not just a timeout.
    auto after = [&](const std::string& want) {
        testing_ui::waitUntil([&] { return ran() == want; }, 10000);
        return ran();
    };
    standIn(bin, "filelight", marks);
    view.openStorage();
    EXPECT_EQ(after("filelight\n"), "filelight\n");
    // With both installed baobab is preferred, so the second run adds its name and not filelight's
    // again.
    standIn(bin, "baobab", marks);
    view.openStorage();
    EXPECT_EQ(after("filelight\nbaobab\n"), "filelight\nbaobab\n");
    std::filesystem::remove(bin / "baobab");
    std::filesystem::remove(bin / "filelight");
    // The marks start afresh, so anything started by the call without viewers would show up beside
    // gnome-disks below.
    std::filesystem::remove(marks);
    view.openStorage();  // neither: nothing, and no complaint
    standIn(bin, "gnome-disks", marks);
    view.openDiskUtility();
    EXPECT_EQ(after("gnome-disks\n"), "gnome-disks\n");
    ::setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(PanelActionsTest, ActionsThroughTheApplicationReachItAndDoNothingOnceItIsGone) {
    struct Case {
        A action;
        bool compact;
        std::string call;
    };
    const Case cases[] = {
        {A::newTransfer, false, "showLauncher"},
        {A::resume, false, "resumeActive"},
        {A::toggleCompact, false, "setCompact on animated"},
        {A::toggleCompact, true, "setCompact off animated"},
        {A::openReport, false, "showTransferDetails"},
        {A::hidePanelAction, false, "hidePanel"},
        {A::revealDone, false, "revealDone"},
        {A::lowerMargin, false, "lowerMargin"},
        {A::quit, false, "quitApp"},
    };
    // The calls are cleared for each case and compared as a whole, so each action must reach the
    // host exactly once.
    for (const auto& c : cases) {
        host->calls.clear();
        // The toggle asks for the opposite of the view's present form: false leads to on and true
        // to off.
        view.compact = c.compact;
        view.perform(c.action);
        EXPECT_EQ(host->calls, std::vector<std::string>{c.call});
    }
    // Keeps the recorder alive after the fixture and the view have let go of it, so its list can
    // still be read.
    auto held = host;
    host.reset();
    view.app.reset();
    held->calls.clear();
    // Quitting is left out because it ends the event loop even without the application, which the
    // next test covers.
    for (const auto& c : cases)
        if (c.action != A::quit) view.perform(c.action);
    EXPECT_TRUE(held->calls.empty());
}

// Ending the loop marks the whole thread as quitting, so the test runs in a child of its own.
TEST_F(PanelActionsTest, QuitEndsTheEventLoopEvenWithoutTheApplication) {
    // The variable tells the two runs apart: without it the test starts its own program again, and
    // with it the test does the real work.
    if (!std::getenv("HLV_PANEL_QUIT_CHILD")) {
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HLV_PANEL_QUIT_CHILD", "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        child.start(QCoreApplication::applicationFilePath(),
                    {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        ASSERT_TRUE(child.waitForFinished(60000));
        std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output;
        // The exit code alone is not enough, since a filter that matches no test can end with 0 as
        // well. The summary line proves that the one test ran.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    view.app.reset();
    // Quitting has an effect only on a loop that is running, so it is posted to run once exec()
    // has begun.
    QTimer::singleShot(0, &view, [&] { view.quit(); });
    // If quitting did not end the loop, this would do so after 5 seconds, and the 7 would fail the
    // check below instead of hanging the child.
    QTimer::singleShot(5000, &view, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(PanelActionsTest, ModeSwitchFromAnOpenAlertShrinksTheWindowBackTo204) {
    model.look = Look::waitingSpace;
    view.mode = PanelView::Mode::transfer;
    // The test means something only if the alert is open before the switch, so this is fatal.
    ASSERT_EQ(view.drawer(), PanelDrawer::alert());
    EXPECT_EQ(panel_frame::drawerHeight(view.drawer(), false), panel_frame::alertHeight);
    host->calls.clear();
    view.setMode(PanelView::Mode::system);
    // The switch itself must ask the host for the new window size, and the drawer it leaves has no
    // height.
    EXPECT_EQ(host->calls, std::vector<std::string>{"syncAlertSize"});
    EXPECT_EQ(panel_frame::drawerHeight(view.drawer(), false), 0);
}

// On a real X server: a right click on the shown panel pops its menu up under the pointer.
TEST(PanelMenuOnX11, ARightClickOpensTheMenu) {
    // When the test has been rerun on a virtual X server, that run did the work and nothing is
    // left to do here.
    if (testsupport::rerunOnXvfb()) return;
    Model model;
    model.look = Look::copying;
    PanelView view{Rect{0, 0, 384, 204}};
    view.model = &model;
    view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    view.move(100, 100);
    view.show();
    // This wait gives a negative value when it times out, so 0 or more is success.
    ASSERT_GE(testing_ui::waitUntil([&] { return view.isVisible(); }, 5000), 0);
    // Leaves the X server some time to put the window up before the pointer goes there.
    testing_ui::runFor(300);
    // The panel covers 100 to 484 across and 100 to 304 down, so the point 200, 150 lies on it.
    // Button 3 is the right one.
    QProcess::execute("xdotool", {"mousemove", "200", "150", "click", "3"});
    // Gives null while there is no popup, and also when the popup is not a menu.
    auto popup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    ASSERT_GE(testing_ui::waitUntil([&] { return popup() != nullptr; }, 10000), 0);
    QStringList texts;
    for (QAction* action : popup()->actions())
        if (!action->isSeparator()) texts << action->text();
    // The 11 rows of the menu less its 3 separators.
    EXPECT_EQ(texts.size(), 8);
    // value() gives an empty string for an index out of range, so a shorter menu fails the check
    // and does not crash.
    EXPECT_EQ(texts.value(1), "Pausar cópia");
    EXPECT_EQ(texts.value(7), "Sair do HALVORA");
    EXPECT_NEAR(popup()->pos().x(), 200, 40);
    popup()->close();
}

}  // namespace
