// The "shots" page (screenshots into the cloud folder and what follows a new one) and the
// "rede" page (metered networks, the desktop's network settings and the server address).

#include <unistd.h>

#include <QLineEdit>
#include <QPointer>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_pages.h"
#include "main/prefs/prefs_window.h"
#include "platform/process/process.h"

namespace prefspages {

namespace {

// Looks through the folders of PATH for an executable file of this name. With PATH unset there are
// no folders to try and the answer is false.
bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH traditionally means the current folder; it is skipped, so the
        // answer doesn't depend on where the application was started.
        if (folder.empty()) continue;
        std::error_code ignored;
        auto candidate = std::filesystem::path(folder) / program;
        // Both tests are needed: a folder can pass X_OK too, since there it means permission to
        // enter. The error_code overload turns a failed lookup into false instead of an exception.
        if (std::filesystem::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" /");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" /") - first + 1);
}

}  // namespace

// Picks the command without running it: the program and its arguments, or an empty list when
// nothing suits. "ubuntu:GNOME" with the network panel gives gnome-control-center and "network",
// provided isInstalled accepts the program.
std::vector<std::string> settingsCommand(SettingsPanel panel, const std::string& desktop,
                                         const std::function<bool(const std::string&)>& isInstalled) {
    bool gnome = false, plasma = false;
    std::stringstream names(desktop);
    std::string name;
    while (std::getline(names, name, ':')) {
        // The desktop variable is a list separated by colons, and whole entries are compared, with
        // regard to case. Once set, a flag stays set whatever follows.
        gnome = gnome || name == "GNOME";
        plasma = plasma || name == "KDE";
    }
    bool network = panel == SettingsPanel::network;
    std::vector<std::vector<std::string>> choices;
    if (gnome) choices.push_back({"gnome-control-center", network ? "network" : "notifications"});
    if (plasma) choices.push_back({"systemsettings", network ? "kcm_networkmanagement" : "kcm_notifications"});
    // The connection editor is offered only where neither desktop was recognised, and only for the
    // network; notifications have no such fallback and end in the empty list.
    if (network && !gnome && !plasma) choices.push_back({"nm-connection-editor"});
    // The order above is the preference: if both desktops are named, GNOME's program is tried
    // first.
    for (auto& choice : choices)
        if (isInstalled(choice.front())) return choice;
    return {};
}

void openSettings(SettingsPanel panel) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // getenv gives null for an unset variable, which can't become a std::string; empty text takes
    // its place and counts as an unrecognised desktop.
    auto argv = settingsCommand(panel, desktop ? desktop : "", installed);
    if (!argv.empty()) platform::spawnDetached(argv);
}

HVButton* settingsButton(SettingsPanel panel) {
    return ghostButton("Abrir Configurações", [panel] { openSettings(panel); });
}

void shotsPage(PrefsWindow& window, PrefsHost&) {
    std::weak_ptr<PrefsHost> weakApp = window.app;
    // The switch writes nothing itself: the application stores "shots" with the move.
    window.row("Salvar capturas de tela na nuvem",
               "As capturas (Print Screen) passam a ir para “Capturas de tela” na sua pasta. Ao desligar, voltam "
               "para onde iam antes.",
               new HVSwitch(Prefs::on("shots"), [weakApp](bool on) {
                   if (auto strong = weakApp.lock()) strong->setShots(on);
               }));
    // The second text of each pair is what gets stored under "shotDone"; the first is just the
    // label.
    window.row("Quando a captura ficar pronta", "",
               window.pop({{"Copiar o link", "link"},
                           {"Mostrar no gerenciador de arquivos", "finder"},
                           {"Abrir a imagem", "open"},
                           {"Não fazer nada", "none"}},
                          Prefs::str("shotDone"),
                          [](const std::string& value) { Prefs::d().set("shotDone", platform::Value(value)); }));
}

void networkPage(PrefsWindow& window, PrefsHost&) {
    // Shared by the two switches below. The new state is ignored here, as networkChanged takes no
    // argument.
    auto changed = [](bool) { Account::shared().networkChanged(); };
    window.row("Usar redes com limite de dados",
               "Como a internet do celular. Desligado, a sincronização espera uma rede comum.",
               window.sw("expensive", changed));
    window.row("Usar no Modo de Dados Reduzidos", "Segue a escolha feita nas Configurações do sistema.",
               window.sw("constrained", changed));
    window.row("Proxy", "O app usa o proxy das Configurações do sistema.", settingsButton(SettingsPanel::network));
    window.section("Servidor");

    auto* field = new QLineEdit(QString::fromStdString(Account::server()));
    field->setFixedSize(250, 24);
    field->setStyleSheet(
        "QLineEdit { background: rgba(255, 255, 255, 20); color: white; border: 1px solid rgba(255, 255, 255, 50);"
        " border-radius: 6px; padding: 0 6px; }");
    std::weak_ptr<PrefsWindow> weak = window.weak_from_this();
    // Goes null by itself when Qt deletes the field, which a raw pointer captured by the callback
    // would not.
    QPointer<QLineEdit> self(field);
    QObject::connect(field, &QLineEdit::returnPressed, field, [weak, self] {
        auto strong = weak.lock();
        if (!strong || !self) return;
        // The typed text is copied out before the call, and the locked pointer keeps the window
        // alive until it returns.
        std::string shown = changeServer(*strong, self->text().toStdString());
        // The sign-outs rebuild the page: this field may be an old one by now.
        if (self) self->setText(QString::fromStdString(shown));
    });
    window.row("Endereço", "Mude só se o gestor pedir.", field);
    window.statusLine();
}

// Returns the text the field should show afterwards: the address in use after a refusal or a
// change, or the typed text untouched when it names the current server.
std::string changeServer(PrefsWindow& window, const std::string& typed) {
    std::string address = trimmed(typed);
    // Checked before anything is touched: a refused address signs nobody out and stores nothing,
    // and the field goes back to the current one.
    if (!Account::valid(address)) {
        window.note("Use um endereço que comece com https://");
        return Account::server();
    }
    // Compared after trimming, so a trailing slash or a stray space doesn't count as a new server
    // and cost the user the sign-ins.
    if (address == Account::server()) return typed;
    // Each sign-out takes the address in use when it is called: the old server, the one that
    // issued the tokens, must get them all before the new address is stored.
    Account& account = Account::shared();
    for (const auto& saved : account.saved()) account.logout(saved.email);
    // The default address is not written out; an empty text is stored in its place.
    Prefs::d().set("server", platform::Value(address == Account::defaultServer ? std::string() : address));
    if (window.tab() == "rede") window.accountChanged();
    // Written after the page may have been rebuilt, since a rebuild empties the status line.
    window.note("Endereço trocado. Entre de novo na conta.");
    return Account::server();
}

}  // namespace prefspages
