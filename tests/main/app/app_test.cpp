// The application object's own behaviour: notifications as the desktop receives them, and the
// actions of the menu and the panels over stand-ins of the windows they reach.

#include "main/app/app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "main/account/prefs.h"
#include "main/app/entry.h"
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
    AppTest()
        : AppFixture(
              {"snoozeUntil", "nTransfer", "nCare", "hidden", "hideTipShown", "caffeineUntil", "caffeineStart"}) {}
};

class NotifyOnBus : public AppTest {
protected:
    bool needsBus() const override { return true; }
    void SetUp() override {
        AppTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(service.running()) << service.problem();
    }
    // The summaries once `count` notifications arrived, or when the wait ran out. A check that
    // nothing more comes asks for one more than expected with a short wait.
    std::vector<std::string> summaries(size_t count, std::chrono::milliseconds limit = 5s) {
        std::vector<std::string> list;
        for (const auto& note : service.waitFor(count, limit)) list.push_back(note.summary);
        return list;
    }
    testsupport::RecordingNotifications service{"HALVORA Cloud"};
};

TEST_F(NotifyOnBus, ReachesTheDesktopWithTheProductInFrontAndTheDefaultSound) {
    app->notify("Link copiado", "https://nuvem.example.com/s/1", "nLinks");
    auto received = service.waitFor(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].appName, "HALVORA Cloud");
    EXPECT_EQ(received[0].summary, "HALVORA · Link copiado");
    EXPECT_EQ(received[0].body, "https://nuvem.example.com/s/1");
    EXPECT_EQ(received[0].replacesId, 0u);
    EXPECT_EQ(received[0].hints["sound-name"], "message-new-instant");
}

TEST_F(NotifyOnBus, TwoEqualCallsGiveTwoNotifications) {
    app->notify("Cópia retomada", "Fotos voltou a copiar.");
    app->notify("Cópia retomada", "Fotos voltou a copiar.");
    auto received = service.waitFor(2, 5s);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].id, received[1].id);
}

TEST_F(NotifyOnBus, EachKindFollowsItsSettingAndNoKindMeansTransfers) {
    Prefs::d().set("nCare", Value(false));
    app->notify("Acumulou 31 GB de lixo", "", "nCare");
    app->notify("Bateria em 10%", "Conecte o carregador.", "nBattery");
    EXPECT_EQ(summaries(1), std::vector<std::string>{"HALVORA · Bateria em 10%"});
    // Without a kind the call is a transfer notification, and follows that switch.
    Prefs::d().set("nTransfer", Value(false));
    app->notify("Continuo aqui em cima", "");
    // A kind nobody registered is off.
    app->notify("Sem tipo", "", "nNada");
    EXPECT_EQ(summaries(2, 300ms).size(), 1u);
}

TEST_F(NotifyOnBus, NothingIsPostedWhileSnoozedAndPostingResumesAfterTheDate) {
    platform::FakeClock clock(std::chrono::system_clock::now());
    platform::setClock(&clock);
    Prefs::d().set("snoozeUntil", Value(clock.now() + 1h));
    app->notify("Cópia concluída ✓", "durante a soneca");
    clock.advance(1h - 1s);
    app->notify("Cópia concluída ✓", "ainda na soneca");
    clock.advance(2s);
    app->notify("Cópia concluída ✓", "depois da soneca");
    auto received = service.waitFor(1, 5s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, "depois da soneca");
    EXPECT_EQ(service.waitFor(2, 300ms).size(), 1u);
}

// The floating panel as the actions see it, recording what they asked of it.
struct PanelStandIn : PanelLink {
    bool shown = true;
    bool small = false;
    std::vector<std::string> calls;
    bool visible() const override { return shown; }
    void orderFront() override {
        shown = true;
        calls.push_back("front");
    }
    void orderOut() override {
        shown = false;
        calls.push_back("out");
    }
    bool compact() const override { return small; }
    void setCompact(bool compact, bool animate) override {
        small = compact;
        calls.push_back(std::string("compact ") + (compact ? "on" : "off") + (animate ? " animated" : ""));
    }
    void setMode(Mode mode) override { calls.push_back(mode == Mode::transfer ? "transfer" : "system"); }
    void setDrawer(Drawer drawer) override {
        const char* names[] = {"none", "alert", "cafe", "chat"};
        calls.push_back(std::string("drawer ") + names[static_cast<int>(drawer)]);
    }
    void showToast(const std::string& text) override { calls.push_back("toast " + text); }
    void redraw() override { ++redraws; }
    bool detailDrawerOpen() const override { return detail; }
    bool detail = false;
    int redraws = 0;
};

class PanelActionsOnBus : public NotifyOnBus {
protected:
    void SetUp() override {
        NotifyOnBus::SetUp();
        if (IsSkipped()) return;
        panel = std::make_shared<PanelStandIn>();
        app->panel = panel;
    }
    std::shared_ptr<PanelStandIn> panel;
};

TEST_F(PanelActionsOnBus, HidingPostsTheTipOnceForTheLifeOfTheSettings) {
    app->hidePanel();
    EXPECT_TRUE(Prefs::on("hidden"));
    app->togglePanel();  // hidden: shows it again
    EXPECT_FALSE(Prefs::on("hidden"));
    app->togglePanel();  // visible: hides it, no second tip
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"drawer none", "out", "front", "drawer none", "out"}));
    EXPECT_EQ(summaries(1), std::vector<std::string>{"HALVORA · Continuo aqui em cima"});
    EXPECT_EQ(summaries(2, 300ms).size(), 1u);
    EXPECT_TRUE(Prefs::on("hideTipShown"));
}

TEST_F(PanelActionsOnBus, MenuActionsBringACompactPanelBackToFullSize) {
    struct Case {
        const char* name;
        void (App::*action)();
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"system", &App::menuSystem, {"front", "compact off animated", "system"}},
        {"assistant", &App::menuAssistant, {"front", "compact off animated", "drawer chat"}},
        {"transfer", &App::menuTransfer, {"front", "compact off animated", "transfer"}},
        {"show", &App::showPanel, {"front"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        panel->calls.clear();
        panel->small = true;
        Prefs::d().set("hidden", Value(true));
        (app.get()->*test.action)();
        EXPECT_EQ(panel->calls, test.calls);
        EXPECT_FALSE(Prefs::on("hidden"));
    }
}

TEST_F(PanelActionsOnBus, KeepAwakeStopsFromTheMenuWithAToastAndLeavesThePanelAsItWas) {
    app->caffeine->start(1.0);
    int changes = 0;
    app->caffeine->onChange = [&] { ++changes; };
    panel->shown = false;
    app->menuCafe();
    EXPECT_FALSE(app->caffeine->isOn());
    EXPECT_EQ(changes, 1);  // a stop that is not silent
    EXPECT_EQ(panel->calls, std::vector<std::string>{"toast Café pausado · o Mac pode dormir"});
    EXPECT_FALSE(panel->shown);
    // Off: the panel opens on the keep-awake drawer.
    panel->calls.clear();
    app->menuCafe();
    EXPECT_EQ(panel->calls, (std::vector<std::string>{"front", "drawer cafe"}));
}

TEST_F(AppTest, TheMenuHasTheRowsOfTheServicesThisBuildHas) {
    app->rebuildMenu(app->statusMenu());
    std::vector<std::string> titles;
    for (const auto& item : app->statusMenu().items()) titles.push_back(apptest::menuTitle(item.separator, item.title));
    EXPECT_EQ(titles,
              (std::vector<std::string>{"HALVORA Cloud", "<estatísticas>", "—", "Abrir HALVORA Transfer",
                                        "Abrir HALVORA Cloud", "Abrir o site", "—", "Pasta HALVORA Cloud no Finder",
                                        "Entrar na conta…", "—", "Armazenamento…", "Café · manter o Mac acordado…",
                                        "Nova transferência…", "—", "Abrir ao iniciar o Mac", "—", "Sair do HALVORA"}));
    const auto& items = app->statusMenu().items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_FALSE(items[0].enabled);
    const auto& login = items[items.size() - 3];
    EXPECT_TRUE(login.checkable);
    EXPECT_EQ(login.checked, app->loginEnabled());
    EXPECT_EQ(items.back().key, "q");
    // A connected panel brings its rows, and the menu follows its visibility.
    auto panel = std::make_shared<PanelStandIn>();
    app->panel = panel;
    app->rebuildMenu(app->statusMenu());
    bool hideRow = false;
    for (const auto& item : app->statusMenu().items()) hideRow = hideRow || item.title == "Ocultar painel";
    EXPECT_TRUE(hideRow);
}

}  // namespace
