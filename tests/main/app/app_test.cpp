// The application object's own behaviour: notifications as the desktop receives them, and the
// actions of the menu and the panels over stand-ins of the windows they reach.

#include "main/app/app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/panel/panel_types.h"
#include "platform/task/task.h"
#include "tests/main/app/app_fixture.h"
#include "tests/main/app/menu_titles.h"
#include "tests/support/desktop_bus.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

// Every test gets an application with its home and data in a folder of its own and fresh
// settings for what it touches.
class AppTest : public apptest::AppFixture {
protected:
    // Hiding the panel, showing it or changing its mode writes several of these, so they are
    // listed even where a test reads just one.
    AppTest()
        : AppFixture({"snoozeUntil", "nTransfer", "nCare", "hidden", "hideTipShown", "caffeineUntil", "caffeineStart",
                      "origin", "compact", "mode"}) {}
};

// Adds a recording notification service on the desktop bus, so tests read what really arrived
// there and not what the application meant to send. Notifications arrive asynchronously, hence the
// waits.
class NotifyOnBus : public AppTest {
protected:
    bool needsBus() const override { return true; }
    void SetUp() override {
        AppTest::SetUp();
        // A skip in the base SetUp returns from that function alone; without this check the
        // derived one would go on and fail where there is no bus.
        if (IsSkipped()) return;
        // A fatal failure in SetUp keeps the test body from running, so no test waits on a service
        // that never started.
        ASSERT_TRUE(service.running()) << service.problem();
    }
    // The summaries once `count` notifications arrived, or when the wait ran out. A check that
    // nothing more comes asks for one more than expected with a short wait.
    std::vector<std::string> summaries(size_t count, std::chrono::milliseconds limit = 5s) {
        std::vector<std::string> list;
        // The service returns everything received so far, not just what is new, so counts in a
        // test add up from its start.
        for (const auto& note : service.waitFor(count, limit)) list.push_back(note.summary);
        return list;
    }
    testsupport::RecordingNotifications service{"HALVORA Cloud", ::getpid()};
};

TEST_F(NotifyOnBus, ReachesTheDesktopWithTheProductInFrontAndTheDefaultSound) {
    app->notify("Link copiado", "https://nuvem.example.com/s/1", "nLinks");
    auto received = service.waitFor(1, 5s);
    // Fatal, because the lines below index the first element.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].appName, "HALVORA Cloud");
    // The caller passes the bare title; notify() puts the product and the dot in front.
    EXPECT_EQ(received[0].summary, "HALVORA · Link copiado");
    EXPECT_EQ(received[0].body, "https://nuvem.example.com/s/1");
    // In the notification protocol 0 means a new bubble, so an earlier one is not overwritten.
    EXPECT_EQ(received[0].replacesId, 0u);
    EXPECT_EQ(received[0].hints["sound-name"], "message-new-instant");
}

TEST_F(NotifyOnBus, TwoEqualCallsGiveTwoNotifications) {
    app->notify("Cópia retomada", "Fotos voltou a copiar.");
    app->notify("Cópia retomada", "Fotos voltou a copiar.");
    auto received = service.waitFor(2, 5s);
    ASSERT_EQ(received.size(), 2u);
    // Different ids show that the second call neither replaced the first nor was dropped as a
    // repeat.
    EXPECT_NE(received[0].id, received[1].id);
}

TEST_F(NotifyOnBus, EachKindFollowsItsSettingAndNoKindMeansTransfers) {
    // Only this kind is switched off. "nBattery" is not set here and still goes through, so a
    // registered kind without a stored value counts as on.
    Prefs::d().set("nCare", Value(false));
    app->notify("Acumulou 31 GB de lixo", "", "nCare");
    app->notify("Bateria em 10%", "Conecte o carregador.", "nBattery");
    // The care notice was sent first, so if it had passed it would be in this list and the
    // comparison would fail.
    EXPECT_EQ(summaries(1), std::vector<std::string>{"HALVORA · Bateria em 10%"});
    // Without a kind the call is a transfer notification, and follows that switch.
    Prefs::d().set("nTransfer", Value(false));
    app->notify("Continuo aqui em cima", "");
    // A kind nobody registered is off.
    app->notify("Sem tipo", "", "nNada");
    // The battery notice from above is the one counted. Asking for two makes the call wait out its
    // 300 ms, which gives an unwanted notice time to arrive.
    EXPECT_EQ(summaries(2, 300ms).size(), 1u);
}

TEST_F(NotifyOnBus, NothingIsPostedWhileSnoozedAndPostingResumesAfterTheDate) {
    // The application reads the time from this clock, so an hour of snoozing passes without
    // waiting.
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    Prefs::d().set("snoozeUntil", Value(clock.now() + 1h));
    app->notify("Cópia concluída ✓", "durante a soneca");
    // Stops one second before the end; the step of two seconds below lands one second after it.
    // The same title is used three times, and the body tells which call came through.
    clock.advance(1h - 1s);
    app->notify("Cópia concluída ✓", "ainda na soneca");
    clock.advance(2s);
    app->notify("Cópia concluída ✓", "depois da soneca");
    auto received = service.waitFor(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, "depois da soneca");
    EXPECT_EQ(service.waitFor(2, 300ms).size(), 1u);
}

// The actions over the real floating panel, built as start-up builds it (offscreen).
class PanelActionsOnBus : public NotifyOnBus {
protected:
    void SetUp() override {
        NotifyOnBus::SetUp();
        // Checked again at this level: the parent's early return does not stop this function, and
        // the panel must not be built for a skipped test.
        if (IsSkipped()) return;
        app->buildPanel();
        ASSERT_TRUE(app->view);
    }
};

TEST_F(PanelActionsOnBus, HidingClosesTheDrawerAndPostsTheTipOnceForTheLifeOfTheSettings) {
    // Opened first, so that hiding has a drawer to close.
    app->view->setUserDrawer(PanelDrawer::cafe());
    app->hidePanel();
    EXPECT_FALSE(app->panel->isVisible());
    EXPECT_EQ(app->view->userDrawer(), PanelDrawer::none());
    EXPECT_TRUE(Prefs::on("hidden"));
    app->togglePanel();  // hidden: shows it again
    EXPECT_TRUE(app->panel->isVisible());
    EXPECT_FALSE(Prefs::on("hidden"));
    app->togglePanel();  // visible: hides it, no second tip
    EXPECT_FALSE(app->panel->isVisible());
    EXPECT_TRUE(Prefs::on("hidden"));
    // The panel has been hidden twice by now, yet one tip is listed.
    EXPECT_EQ(summaries(1), std::vector<std::string>{"HALVORA · Continuo aqui em cima"});
    EXPECT_EQ(summaries(2, 300ms).size(), 1u);
    // This stored flag is what holds back the second tip, so the rule outlasts the running
    // application and ends when the settings are cleared.
    EXPECT_TRUE(Prefs::on("hideTipShown"));
}

TEST_F(PanelActionsOnBus, MenuActionsBringACompactPanelBackToFullSize) {
    struct Case {
        const char* name;
        // A pointer to a member function, so one loop body runs each action on the same
        // application.
        void (App::*action)();
        bool compact;
        PanelMode mode;
        PanelDrawer drawer;
        std::optional<std::string> savedMode;
    };
    // The assistant opens the chat and stores no mode, unlike system and transfer. Plain showing
    // is the contrast: it brings the panel back and leaves it compact.
    const Case cases[] = {
        {"system", &App::menuSystem, false, PanelMode::system, PanelDrawer::none(), "system"},
        {"assistant", &App::menuAssistant, false, PanelMode::transfer, PanelDrawer::chat(), std::nullopt},
        {"transfer", &App::menuTransfer, false, PanelMode::transfer, PanelDrawer::none(), "transfer"},
        {"show", &App::showPanel, true, PanelMode::transfer, PanelDrawer::none(), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case starts compact, in transfer mode, with no stored mode and hidden. Without
        // this reset the "system" saved by the first case would still be there when the assistant
        // expects nothing stored.
        app->setCompact(true, false);
        app->view->mode = PanelMode::transfer;
        Prefs::d().remove("mode");
        // Also closes a drawer left open by the case before, such as the assistant's chat.
        app->hidePanel();
        (app.get()->*test.action)();
        EXPECT_TRUE(app->panel->isVisible());
        EXPECT_FALSE(Prefs::on("hidden"));
        EXPECT_EQ(app->view->compact, test.compact);
        EXPECT_EQ(Prefs::on("compact"), test.compact);
        EXPECT_EQ(app->view->mode, test.mode);
        EXPECT_EQ(app->view->userDrawer(), test.drawer);
        EXPECT_EQ(Prefs::d().stringFor("mode"), test.savedMode);
    }
}

TEST_F(PanelActionsOnBus, KeepAwakeStopsFromTheMenuWithAToastAndLeavesThePanelAsItWas) {
    app->caffeine->start(1.0);
    int changes = 0;
    // Takes over the callback for this test to count the changes, and is set after start() so that
    // the start is not counted.
    app->caffeine->onChange = [&] { ++changes; };
    app->hidePanel();
    app->menuCafe();
    EXPECT_FALSE(app->caffeine->isOn());
    EXPECT_EQ(changes, 1);  // a stop that is not silent
    // Fatal, because the next line reads through the optional.
    ASSERT_TRUE(app->view->toast);
    EXPECT_EQ(app->view->toast->text, "Café pausado · o computador pode dormir");
    // The toast is placed on the view even though the panel is hidden; stopping does not bring the
    // window up.
    EXPECT_FALSE(app->panel->isVisible());
    EXPECT_EQ(app->view->userDrawer(), PanelDrawer::none());
    // Off: the panel opens on the keep-awake drawer.
    app->menuCafe();
    EXPECT_TRUE(app->panel->isVisible());
    EXPECT_EQ(app->view->userDrawer(), PanelDrawer::cafe());
}

TEST_F(AppTest, TheMenuHasEveryRowAndFollowsThePanel) {
    // No panel has been built yet, which is why the list below expects "Mostrar painel" and not
    // the row for hiding it.
    app->rebuildMenu(app->statusMenu());
    std::vector<std::string> titles;
    // Separators become a text of their own, so one comparison covers the rows, their order and
    // the dividing lines.
    for (const auto& item : app->statusMenu().items()) titles.push_back(apptest::menuTitle(item.separator, item.title));
    EXPECT_EQ(titles, (std::vector<std::string>{"HALVORA Cloud",
                                                "<estatísticas>",
                                                "—",
                                                "Abrir HALVORA Transfer",
                                                "Abrir HALVORA Cloud",
                                                "Abrir o site",
                                                "—",
                                                "Pasta HALVORA Cloud no gerenciador de arquivos",
                                                "Entrar na conta…",
                                                "Preferências…",
                                                "Procurar atualizações…",
                                                "—",
                                                "Mostrar painel",
                                                "Sistema",
                                                "Assistente",
                                                "Armazenamento…",
                                                "Café · manter o computador acordado…",
                                                "Nova transferência…",
                                                "—",
                                                "Abrir ao iniciar o computador",
                                                "—",
                                                "Sair do HALVORA"}));
    // A reference into the live menu, used before hasRow() rebuilds it.
    const auto& items = app->statusMenu().items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_FALSE(items[0].enabled);
    // The menu ends with the login row, a separator and the quit row, so the login row is third
    // from the end: index 19 of 22.
    const auto& login = items[items.size() - 3];
    EXPECT_TRUE(login.checkable);
    EXPECT_EQ(login.checked, app->loginEnabled());
    EXPECT_EQ(items.back().key, "q");
    // Built and shown, then hidden: the menu follows the panel's visibility.
    app->buildPanel();
    // Rebuilds before looking, since the titles are fixed at the time the menu is built.
    auto hasRow = [&](const std::string& title) {
        app->rebuildMenu(app->statusMenu());
        bool found = false;
        for (const auto& item : app->statusMenu().items()) found = found || item.title == title;
        return found;
    };
    EXPECT_TRUE(hasRow("Ocultar painel"));
    EXPECT_TRUE(hasRow("Sistema"));
    // Hides the window directly and not through hidePanel(), so the row is shown to follow the
    // window's real visibility.
    app->panel->orderOut();
    EXPECT_TRUE(hasRow("Mostrar painel"));
}

}  // namespace
