// The "contas" page: the account in use with its picture, plan and storage, the website's account
// settings, signing out, the other accounts of this computer and adding one.

#include <algorithm>

#include "main/account/account.h"
#include "main/cloud/cloud_view.h"
#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_views.h"
#include "main/prefs/prefs_window.h"

namespace {

HVButton* ghostButton(const std::string& title, std::function<void()> action) {
    auto* button = new HVButton(title, HVButton::Style::ghost, std::nullopt, std::move(action));
    platform::Size size = button->intrinsicContentSize();
    button->setFrame({0, 0, size.width, size.height});
    return button;
}

std::string planText(const Account::Me& me) {
    return me.plan == "free" ? "Sem plano" : "Plano de " + me.planName;
}

std::string usageText(const Account::Me& me) {
    if (me.quota <= 0) return "Espaço indisponível agora";
    return CloudView::size(me.used) + " de " + CloudView::size(me.quota) + " em uso";
}

// A quota of 0 is a profile not loaded yet: an empty bar; more used than the quota, a full one.
double usedShare(const Account::Me& me) {
    return me.quota > 0 ? std::min(me.used / me.quota, 1.0) : 0;
}

}  // namespace

void PrefsWindow::accountsPage(PrefsHost& app) {
    std::weak_ptr<PrefsHost> weakApp = this->app;
    std::weak_ptr<PrefsWindow> weak = weak_from_this();
    Account& account = Account::shared();

    if (!account.signedIn()) {
        noteLine("Nenhuma conta conectada neste computador.");
        auto* enter = new HVButton("Entrar", HVButton::Style::primary, std::nullopt, [weakApp] {
            if (auto strong = weakApp.lock()) strong->openCloudPanel();
        });
        platform::Size size = enter->intrinsicContentSize();
        enter->setParent(page_);
        enter->setFrame({30, y, size.width, size.height});
        enter->show();
        y += 50;
        return;
    }

    // The profile block: not a row, no separator; the cursor moves by fixed steps whatever the
    // labels' heights.
    Account::Me me = account.me;
    double y0 = y;
    auto* avatar = new AvatarView({30, y0, 60, 60}, page_);
    avatar->host = app.cloudView();
    avatar->show();
    using platform::Font;
    using platform::Weight;
    double top = y0 + 4;
    top += textAt(me.name.empty() ? me.email : me.name, Font::system(16, Weight::semibold), platform::Color::white(),
                  {106, top, W - 180, 0});
    top += textAt(me.email, Font::system(12), Color::hvDim, {106, top, W - 180, 0});
    textAt(planText(me), Font::system(12, Weight::semibold), Color::hvCyan, {106, top + 2, 200, 0});
    y = y0 + 78;
    auto* bar = new BarView({30, y, W, 7}, page_);
    bar->frac = usedShare(me);
    bar->show();
    y = y0 + 93;
    y += label(usageText(me), 12, Color::hvDim, platform::Weight::regular, 30, W) + 14;

    row("Foto, nome, senha e segurança", "Abre as configurações da conta no site, já conectado.",
        ghostButton("Abrir", [] { Account::shared().openWeb("conta/geral"); }));
    // The e-mail shown now: a later profile change must not sign out another account.
    row("Sair desta conta", "Os arquivos continuam neste computador.",
        ghostButton("Sair", [email = me.email] { Account::shared().logout(email); }));
    section("Outras contas neste computador");
    auto saved = account.saved();
    for (size_t i = 1; i < saved.size(); ++i) {
        const auto& other = saved[i];
        std::string title = other.name && !other.name->empty() ? *other.name : other.email;
        row(title, other.email, ghostButton("Usar", [email = other.email] { Account::shared().use(email); }));
    }
    row("Adicionar conta", "Cada conta tem a própria pasta. Sincroniza a que estiver em uso.",
        ghostButton("Adicionar", [weakApp, weak] {
            if (auto self = weak.lock(); self && self->window()) self->window()->hide();
            auto strong = weakApp.lock();
            if (!strong) return;
            strong->addAccount();
        }));
}
