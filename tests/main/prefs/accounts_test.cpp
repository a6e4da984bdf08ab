// The "contas" page against the stand-in server: the profile block from "me", signing out with
// the account's own token, switching and adding accounts.

#include <gtest/gtest.h>

#include <QPointer>

#include "main/account/account.h"
#include "main/cloud/cloud_view.h"
#include "main/design/hv_button.h"
#include "main/prefs/prefs_views.h"
#include "platform/task/task.h"
#include "tests/main/app/app_fixture.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/support/main_loop.h"

namespace {

using prefstest::controlOf;
using prefstest::labelWith;
using prefstest::texts;
using testsupport::waitUntil;

class AccountsPageOnBus : public prefstest::SignedInPrefsTest {
protected:
    // The profile the server gives from now on, loaded into the account service.
    void profile(const nlohmann::json& keys) {
        {
            std::lock_guard lock(server->mutex());
            auto* account = server->findAccount(email);
            ASSERT_NE(account, nullptr);
            for (auto it = keys.begin(); it != keys.end(); ++it) account->extra[it.key()] = it.value();
        }
        double used = keys.value("used", 0.0);
        platform::detach([] { Account::shared().refresh(); });
        ASSERT_TRUE(waitUntil([&] { return Account::shared().me.used == used; }, 10000));
    }
    // The columns of the bar painted cyan along its middle.
    static int cyanColumns(BarView& bar) {
        QImage image = prefstest::render(bar);
        int count = 0;
        for (int x = 0; x < image.width(); ++x) {
            QColor seen = image.pixelColor(x, image.height() / 2);
            if (seen.alpha() > 200 && seen.red() < 160) ++count;
        }
        return count;
    }
    // Another account signed in on this computer, made active.
    std::string another(const std::string& name) {
        std::string other = "outra." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            std::lock_guard lock(server->mutex());
            server->addAccount(other, "senha", name);
        }
        used.push_back(other);
        Account::shared().login(other, "senha", "");
        EXPECT_TRUE(waitUntil([&] { return Account::shared().me.email == other; }, 10000));
        return other;
    }
};

TEST_F(AccountsPageOnBus, ProfileBlockTextsAndBarFromTheServersProfile) {
    struct Case {
        const char* what;
        nlohmann::json keys;
        std::string large;  // the big name line
        std::string plan;
        int bar;  // cyan columns of the 504-point bar
        bool quota;
    };
    const double GB = 1e9;
    const Case cases[] = {
        {"named, free plan",
         {{"name", "Ana Souza"}, {"plan", "free"}, {"planName", "Gratuito"}, {"used", 1 * GB}, {"quota", 5 * GB}},
         "Ana Souza",
         "Sem plano",
         101,
         true},
        {"nameless", {{"name", ""}, {"plan", "free"}, {"used", 2 * GB}, {"quota", 4 * GB}}, "", "Sem plano", 252, true},
        {"a paid plan",
         {{"name", "Ana"}, {"plan", "pro"}, {"planName", "Pro 2 TB"}, {"used", 5 * GB}, {"quota", 10 * GB}},
         "Ana",
         "Plano de Pro 2 TB",
         252,
         true},
        {"quota 0", {{"name", "Ana"}, {"plan", "free"}, {"used", 3 * GB}, {"quota", 0}}, "Ana", "Sem plano", 0, false},
        {"used above quota",
         {{"name", "Ana"}, {"plan", "free"}, {"used", 12 * GB}, {"quota", 10 * GB}},
         "Ana",
         "Sem plano",
         504,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        profile(c.keys);
        prefs().show(std::string("contas"));
        const auto& me = Account::shared().me;
        std::string large = c.large.empty() ? email : c.large;
        std::string usage = c.quota ? CloudView::size(me.used) + " de " + CloudView::size(me.quota) + " em uso"
                                    : "Espaço indisponível agora";
        auto shown = texts(page());
        ASSERT_GE(shown.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5),
                  (std::vector<std::string>{"Contas", large, email, c.plan, usage}));
        // The fixed steps of the block: the name at y0 + 4, the bar at y0 + 78, usage at y0 + 93.
        double y0 = labelWith(page(), "Contas")->geometry().bottom() + 1 + 18;
        auto* avatar = prefstest::childOf<AvatarView>(page());
        ASSERT_NE(avatar, nullptr);
        EXPECT_EQ(avatar->geometry(), QRect(30, int(y0), 60, 60));
        EXPECT_EQ(avatar->host, app->cloud->view);
        auto* bar = prefstest::childOf<BarView>(page());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->geometry(), QRect(30, int(y0 + 78), 504, 7));
        EXPECT_NEAR(cyanColumns(*bar), c.bar, 1);
        EXPECT_EQ(labelWith(page(), usage)->y(), int(y0 + 93));
        EXPECT_EQ(labelWith(page(), c.plan)->x(), 106);
        // One account: the other accounts' heading is followed at once by adding one.
        auto other = std::find(shown.begin(), shown.end(), "Outras contas neste computador");
        ASSERT_NE(other, shown.end());
        EXPECT_EQ(*(other + 1), "Adicionar conta");
    }
}

TEST_F(AccountsPageOnBus, OtherAccountsByNameOrEmailAndUsarSwitches) {
    std::string bia = another("Bia");
    std::string nameless = another("");
    // Active: the nameless one; saved after it in order: Bia, then the suite's account.
    prefs().show(std::string("contas"));
    auto shown = texts(page());
    auto heading = std::find(shown.begin(), shown.end(), "Outras contas neste computador");
    ASSERT_NE(heading, shown.end());
    auto saved = Account::shared().saved();
    ASSERT_EQ(saved.size(), 3u);
    std::vector<std::string> rows(heading + 1, heading + 1 + 4);
    std::string second = saved[1].name && !saved[1].name->empty() ? *saved[1].name : saved[1].email;
    std::string third = saved[2].name && !saved[2].name->empty() ? *saved[2].name : saved[2].email;
    EXPECT_EQ(rows, (std::vector<std::string>{second, saved[1].email, third, saved[2].email}));
    EXPECT_EQ(saved[0].email, nameless);
    // A nameless active account shows its e-mail as the large name and again below it.
    EXPECT_EQ(shown[1], nameless);
    EXPECT_EQ(shown[2], nameless);
    // "Usar" on Bia's row makes her the active one, and the visible page follows.
    auto* use = controlOf<HVButton>(page(), "Bia");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->title(), "Usar");
    testing_ui::click(*use);
    EXPECT_EQ(Account::shared().saved().front().email, bia);
    prefstest::flushDeletes();
    EXPECT_EQ(texts(page())[2], bia);
}

TEST_F(AccountsPageOnBus, AdicionarHidesTheWindowAndShowsTheCloudPanelsAddForm) {
    app->cloud->setup();
    prefs().show(std::string("contas"));
    auto* add = controlOf<HVButton>(page(), "Adicionar conta");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->title(), "Adicionar");
    testing_ui::click(*add);
    EXPECT_FALSE(prefs().window()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return app->cloud->isShown(); }, 5000));
    EXPECT_TRUE(app->cloud->view->adding);
}

// Signing out the only account: its own suite, as it ends the suite's account.
class AccountsSignOutOnBus : public AccountsPageOnBus {};

TEST_F(AccountsSignOutOnBus, SairDropsTheAccountTheServerHasItsSignOutAndThePageTurnsSignedOut) {
    std::string token = Account::shared().token().value_or("");
    ASSERT_FALSE(token.empty());
    prefs().show(std::string("contas"));
    server->clearRequests();
    auto* leave = controlOf<HVButton>(page(), "Sair desta conta");
    ASSERT_NE(leave, nullptr);
    EXPECT_EQ(leave->title(), "Sair");
    testing_ui::click(*leave);
    std::string gone = email;
    email.clear();  // the suite's account is gone
    EXPECT_FALSE(Account::shared().signedIn());
    prefstest::flushDeletes();
    EXPECT_EQ(texts(page()), (std::vector<std::string>{"Contas", "Nenhuma conta conectada neste computador."}));
    auto* enter = prefstest::childOf<HVButton>(page());
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->title(), "Entrar");
    EXPECT_EQ(enter->style(), HVButton::Style::primary);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& request : server->requests())
                if (request.path == "/api/auth" && request.body.find("logout") != std::string::npos &&
                    request.header("Authorization") == "Bearer " + token)
                    return true;
            return false;
        },
        5000))
        << "the server saw the sign-out with " << gone << "'s token";
}

}  // namespace
