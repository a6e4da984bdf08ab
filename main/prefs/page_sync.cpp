// The "sync" page: the sync engine's state with "sync now" and the hour's pause, the online
// drive's switch, where the local cloud folder lives and the command that moves it, what new
// cloud files do, and one switch per top-level folder that leaves it out of sync here.

#include <sys/stat.h>

#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_pages.h"
#include "main/prefs/prefs_window.h"
#include "main/sync/cloud_sync.h"
#include "main/sync/online_drive.h"
#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/text.h"

namespace fs = std::filesystem;

namespace prefspages {

namespace {

const char* const takenOrInside = "Já existe uma pasta com esse nome ali.";
// The one-way backup's folder at the top of the account: the sync engine's, never this page's.
const char* const backupFolder = "Backup do Mac";

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool within(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The path with its links resolved; the path itself when it cannot be (it does not exist).
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return path;
    return resolved;
}

// The sidebar id of this page: asynchronous work rebuilds it only while it is shown.
const char* const tabId = "sync";

void rebuildIfShown(const std::weak_ptr<PrefsWindow>& weak) {
    if (auto self = weak.lock(); self && self->tab() == tabId) self->open(self->tab(), true);
}

// Reads the account's top-level folders once; a failure or an empty answer leaves them for the
// next build of the page to ask again.
void listFolders(const std::weak_ptr<PrefsWindow>& weak) {
    platform::detach([weak] {
        std::vector<std::string> names;
        try {
            auto reply = Account::shared().call("files");
            auto found = reply.find("folders");
            if (found == reply.end() || !found->is_array()) return;
            for (const auto& name : *found) {
                if (!name.is_string()) return;
                names.push_back(name.get<std::string>());
            }
        } catch (const std::exception&) {
            return;
        }
        if (names.empty()) return;
        platform::onMain([weak, names] {
            auto self = weak.lock();
            if (!self) return;
            self->cloudNames = names;
            rebuildIfShown(weak);
        });
    });
}

// The title label of the row that `layOut` lays out: `row` makes it first of the row's views.
platform::Label* rowTitle(PrefsWindow& window, const std::function<void()>& layOut) {
    QWidget* page = window.page();
    const auto before = page->children().size();
    layOut();
    const QObjectList& after = page->children();
    for (auto at = before; at < after.size(); ++at)
        if (auto* label = dynamic_cast<platform::Label*>(after[at])) return label;
    return nullptr;
}

// Keeps the top of the page true while it is the page shown. Row 1's title follows the
// engine's status: at once when the engine reports a change, and each second for the changes
// that come with time alone ("Tudo em dia · há 2 min"). The pause row says whether a pause
// holds: when that changes (the hour is over, or the cloud panel's menu resumed or paused) the
// page is built again. Owned by the page, so it goes with it.
class SyncStatusFollower : public QObject {
public:
    SyncStatusFollower(QWidget* page, platform::Label* title, std::weak_ptr<PrefsHost> app, std::weak_ptr<PrefsWindow> window,
                       bool paused)
        : QObject(page), page_(page), title_(title), app_(std::move(app)), window_(std::move(window)), paused_(paused) {
        if (auto strong = app_.lock()) {
            QPointer<SyncStatusFollower> self(this);
            subscription_ = strong->cloudSync().observe([self] {
                if (self) self->refresh();
            });
        }
        auto* timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this] { refresh(); });
        timer->start(1000);
    }

private:
    void refresh() {
        auto app = app_.lock();
        auto window = window_.lock();
        // A page being replaced, or a window hidden (showing it builds the page anew), is left alone.
        if (!app || !window || !title_ || window->page() != page_.data() || !window->window() ||
            !window->window()->isVisible())
            return;
        if (Prefs::paused() != paused_) return window->open(window->tab(), true);
        std::string text = app->cloudSync().statusText();
        if (text == title_->text()) return;
        // A text that takes more or fewer lines than the row has needs the row laid out again.
        // In the font `PrefsWindow::row` sets its titles in.
        const platform::Font font = platform::Font::system(13, platform::Weight::medium);
        platform::Rect frame = title_->frame();
        double height =
            std::ceil(platform::AttributedText(text, font, platform::Color::white()).heightFor(frame.width));
        if (height != frame.height) return window->open(window->tab(), true);
        title_->setText(text);
    }

    QPointer<QWidget> page_;
    QPointer<platform::Label> title_;
    std::weak_ptr<PrefsHost> app_;
    std::weak_ptr<PrefsWindow> window_;
    bool paused_;
    std::shared_ptr<void> subscription_;
};

}  // namespace

HVButton* ghostButton(const std::string& title, std::function<void()> action) {
    auto* button = new HVButton(title, HVButton::Style::ghost, std::nullopt, std::move(action));
    platform::Size size = button->intrinsicContentSize();
    button->setFrame({0, 0, size.width, size.height});
    return button;
}

std::string homeRelative(const std::string& path, const std::string& homeFolder) {
    std::string folder = withoutTrailingSlashes(homeFolder);
    if (folder.empty() || folder == "/") return path;
    if (path == folder) return "~";
    if (within(path, folder)) return "~" + path.substr(folder.size());
    return path;
}

std::vector<std::string> syncFolders(const std::string& root, const std::vector<std::string>& excluded,
                                     const std::vector<std::string>& cloudNames) {
    std::vector<std::string> joined;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        std::error_code ignored;
        if (fs::is_directory(it->path(), ignored)) joined.push_back(platform::nfc(name));
    }
    for (const auto& name : excluded) joined.push_back(platform::nfc(name));
    for (const auto& name : cloudNames) joined.push_back(platform::nfc(name));

    // In NFC, canonically equivalent names are the same bytes: the first of each stays.
    std::vector<std::string> names;
    for (auto& name : joined)
        if (name != backupFolder && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));

    // The file manager's order: letters without regard to case, numbers by their value.
    QCollator order{QLocale(QStringLiteral("pt_BR"))};
    order.setNumericMode(true);
    order.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&](const std::string& left, const std::string& right) {
        return order.compare(QString::fromStdString(left), QString::fromStdString(right)) < 0;
    });
    return names;
}

bool folderSynced(const std::string& name, const std::vector<std::string>& excluded) {
    std::string wanted = platform::nfc(name);
    return std::none_of(excluded.begin(), excluded.end(),
                        [&](const std::string& entry) { return platform::nfc(entry) == wanted; });
}

std::vector<std::string> excludedAfter(std::vector<std::string> excluded, const std::string& name, bool synced) {
    if (!synced) {
        excluded.push_back(name);
        return excluded;
    }
    std::string wanted = platform::nfc(name);
    excluded.erase(std::remove_if(excluded.begin(), excluded.end(),
                                  [&](const std::string& entry) { return platform::nfc(entry) == wanted; }),
                   excluded.end());
    return excluded;
}

RootTarget rootTarget(const std::string& root, const std::string& into) {
    std::string folder = withoutTrailingSlashes(root);
    std::string name = fs::path(folder).filename().string();
    std::string chosen = withoutTrailingSlashes(into);
    RootTarget result{chosen == "/" ? "/" + name : chosen + "/" + name, std::nullopt};
    struct stat status {};
    bool taken = ::lstat(result.path.c_str(), &status) == 0;
    // Compared with links resolved as well: a folder reached through a link into the cloud
    // folder is inside it, and a copy there would fill the disk with itself.
    std::string realFolder = realPath(folder), realChosen = realPath(chosen);
    bool inside = within(result.path, folder) || realChosen == realFolder || within(realChosen, realFolder);
    if (taken || inside) result.problem = takenOrInside;
    return result;
}

std::optional<std::string> copyAcross(const std::string& from, const std::string& to) {
    fs::path target(to);
    fs::path hidden =
        target.parent_path() / ("." + target.filename().string() + "." + platform::uuidText().substr(0, 8));
    std::error_code error = platform::copyItem(from, hidden);
    if (!error) error = platform::moveNoReplace(hidden, target);
    if (!error) return std::nullopt;
    std::error_code ignored;
    fs::remove_all(hidden, ignored);
    return platform::errnoText(error.value());
}

void syncPage(PrefsWindow& window, PrefsHost& app) {
    Account& account = Account::shared();
    std::weak_ptr<PrefsHost> weakApp = window.app;
    std::weak_ptr<PrefsWindow> weak = window.weak_from_this();
    bool signedIn = account.signedIn();

    platform::Label* statusTitle = rowTitle(window, [&] {
        window.row(app.cloudSync().statusText(), signedIn ? account.me.email : "Nenhuma conta conectada",
                   ghostButton("Sincronizar agora", [weakApp] {
                       if (auto strong = weakApp.lock()) strong->syncNow();
                   }));
    });
    bool paused = Prefs::paused();
    new SyncStatusFollower(window.page(), statusTitle, weakApp, weak, paused);
    // The button does what its title says, whatever happened since it was drawn: a "Retomar"
    // left on the screen after the pause ended never pauses again.
    window.row("Pausar", paused ? "Pausada." : "Interrompe envios e downloads por 1 hora.",
               ghostButton(paused ? "Retomar" : "Pausar 1 hora", [weakApp, weak, paused] {
                   platform::Date until = platform::distantPast;
                   if (!paused)
                       until = std::chrono::time_point_cast<platform::Date::duration>(platform::clock().now() +
                                                                                      std::chrono::hours(1));
                   Prefs::d().set("pauseUntil", platform::Value(until));
                   if (auto strong = weakApp.lock()) strong->syncNow();
                   if (auto self = weak.lock()) self->open(self->tab(), true);
               }));

    window.section("Somente online");
    window.row("Mostrar a nuvem inteira no gerenciador de arquivos",
               "Aparece em “Locais” sem ocupar espaço: o arquivo desce quando você abre. Apagar ali manda para a "
               "lixeira da nuvem.",
               new HVSwitch(OnlineDrive::on(), [weakApp, weak](bool on) {
                   auto strong = weakApp.lock();
                   if (!strong) return;
                   if (on && !Account::shared().signedIn()) {
                       // Nothing to show without an account: the switch goes back.
                       if (auto self = weak.lock()) self->open(self->tab(), true);
                       return;
                   }
                   Prefs::d().set("online", platform::Value(on));
                   strong->online().apply([weakApp, weak, on] {
                       auto app = weakApp.lock();
                       if (on && app && app->online().message.value_or("").empty()) app->online().reveal();
                       rebuildIfShown(weak);
                   });
               }));
    OnlineDrive& online = app.online();
    std::string problem = online.message.value_or("");
    if (OnlineDrive::on() && problem.empty()) {
        bool needsClick = online.needsClick;
        // The row says what was true when it was built: it is built again once that changes.
        online.check([weakApp, weak, needsClick] {
            auto strong = weakApp.lock();
            if (strong && strong->online().needsClick != needsClick) rebuildIfShown(weak);
        });
        window.row(needsClick ? "Falta um clique seu" : "Pasta “HALVORA”",
                   needsClick ? "Abra a pasta no gerenciador de arquivos."
                              : "Está na barra lateral do gerenciador de arquivos.",
                   ghostButton("Abrir", [weakApp] {
                       if (auto strong = weakApp.lock()) strong->online().reveal();
                   }));
    }
    if (!problem.empty()) window.noteLine(problem);

    window.section("Pasta que fica neste computador");
    window.row("Local da pasta", homeRelative(cloudRoot(), home), ghostButton("Mover…", [weak] {
                   if (auto self = weak.lock()) self->moveRoot();
               }));
    window.row("Arquivos novos da nuvem",
               "“Só na nuvem” não ocupa espaço: o arquivo fica no site e não baixa para este computador.",
               window.pop({{"Baixar para este computador", "download"}, {"Só na nuvem", "web"}}, Prefs::str("newFiles"),
                          [weakApp](const std::string& value) {
                              Prefs::d().set("newFiles", platform::Value(value));
                              if (auto strong = weakApp.lock()) strong->syncNow();
                          }));

    window.section("Pastas sincronizadas");
    window.noteLine(
        "Desmarque as que não devem sincronizar neste computador. O que já está aqui ou na nuvem continua onde está.");
    auto excluded = Prefs::list("excluded");
    auto folders = syncFolders(cloudRoot(), excluded, window.cloudNames);
    if (folders.empty()) window.noteLine("Ainda não há pastas.");
    for (const auto& name : folders) {
        // The page stays: the switch itself shows the new state.
        window.row(name, "", new HVSwitch(folderSynced(name, excluded), [weakApp, name](bool synced) {
                       auto list = excludedAfter(Prefs::list("excluded"), name, synced);
                       Prefs::d().set("excluded", platform::Value(platform::StringList(list)));
                       if (auto strong = weakApp.lock()) strong->syncNow();
                   }));
    }
    if (window.cloudNames.empty() && signedIn) listFolders(weak);
    window.statusLine();
}

}  // namespace prefspages

// Moving the local cloud folder. A pass running meanwhile would read and write the folder while
// it goes: none may run when it starts, also none started while the chooser was open, and none
// starts until it is over.
void PrefsWindow::moveRoot() {
    const char* const wait = "Espere a sincronização terminar.";
    auto strong = app.lock();
    if (!strong || strong->cloudSync().running) {
        note(wait);
        return;
    }
    platform::OpenPanel panel;
    panel.canCreateDirectories = true;
    panel.prompt = "Mover para cá";
    auto chosen = panel.runModal(window_.get());
    if (!chosen || chosen->empty()) return;
    if (strong->cloudSync().running) {
        note(wait);
        return;
    }

    std::string root = cloudRoot();
    std::weak_ptr<PrefsWindow> weak = weak_from_this();
    auto failed = [](const std::string& why) {
        platform::Alert alert;
        alert.messageText = "Não consegui mover a pasta";
        alert.informativeText = why;
        alert.runModal();
    };
    auto moved = [weak](PrefsHost& app, const std::string& target) {
        setCloudRoot(Account::shared().me.email, target);
        app.accountChanged();
        if (auto self = weak.lock()) self->open(self->tab(), true);
    };
    auto target = prefspages::rootTarget(root, *chosen);
    if (target.problem) return failed(*target.problem);
    std::error_code error = platform::moveNoReplace(root, target.path);
    if (!error) return moved(*strong, target.path);
    if (error.value() != EXDEV) return failed(platform::errnoText(error.value()));

    // Another file system: copied off the main thread while the engine counts as busy, so that
    // every pass asked for meanwhile waits for the move to end.
    CloudSync& engine = strong->cloudSync();
    engine.running = true;
    note("Movendo a pasta…");
    std::weak_ptr<PrefsHost> weakApp = strong;
    platform::detach([weakApp, weak, root, to = target.path, failed, moved] {
        auto error = prefspages::copyAcross(root, to);
        platform::onMain([weakApp, weak, root, to, error, failed, moved] {
            auto app = weakApp.lock();
            if (!app) return;
            app->cloudSync().running = false;
            if (error) {
                if (auto self = weak.lock()) self->note("");
                failed(*error);
                if (app->cloudSync().pending.exchange(false)) app->syncNow();
                return;
            }
            app->cloudSync().pending = false;  // the account change below syncs
            moved(*app, to);
            // Only once the new place is stored: a quit while the old folder goes leaves
            // the folder in use whole.
            platform::detach([weak, root] {
                std::error_code removing;
                fs::remove_all(root, removing);
                if (!removing) return;
                platform::onMain([weak, root] {
                    if (auto self = weak.lock())
                        self->note("A pasta antiga ficou em " + prefspages::homeRelative(root, home) + ".");
                });
            });
        });
    });
}
