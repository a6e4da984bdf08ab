#include "main/app/app.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app_shots.h"
#include "main/app/reactions.h"
#include "main/design/design.h"
#include "main/node/pick_share.h"
#include "main/prefs/prefs_window.h"
#include "platform/bus/app_bus.h"
#include "platform/bus/instance_lock.h"
#include "platform/fs/fs.h"
#include "platform/notify/notification.h"
#include "platform/task/task.h"
#include "platform/ui/pasteboard.h"
#include "platform/workspace/workspace.h"
#include "shared/api_error.h"

namespace {

bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

App::App()
    : choice_(std::make_unique<HVChoicePopover>()),
      cloud(std::make_shared<CloudPanel>()),
      cloudSync_(std::make_shared<CloudSync>()),
      online_(std::make_unique<OnlineDrive>()),
      finderMenu_(std::make_shared<FinderMenu>()),
      statusMenu_(std::make_unique<platform::Menu>()) {
    // The drive node, empty until start-up loads its shares.
    node = std::make_shared<HDNode>();
}

App::~App() = default;

// ---- Start-up

bool App::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
    // 1. One copy per user: a second start hands its arguments to the first and leaves.
    if (!claimInstance(arguments)) return false;
    // 2.
    Prefs::registerDefaults();
    // 3. The new-transfer window's way back to the app, and the active job as it is now.
    loadJob();
    // 4. The main panel, in front.
    buildPanel();
    std::weak_ptr<App> weak = weak_from_this();
    // 5. The cloud panel: the signed-in account's cloud folder and its watcher, the feed that
    // redraws it and the tooltip, and its window.
    cloud->app = std::static_pointer_cast<CloudHost>(shared_from_this());
    cloud->setup();
    watchedRoot = cloudRoot();
    applyShots(*this);
    // 6. The sync engine: its timer, and the first pass 4 s from now.
    cloudSync_->app = std::static_pointer_cast<SyncHost>(shared_from_this());
    cloudSync_->load();
    // 7. The drive node, once the panel and the sync engine stand: its shares, keep-awake and poll
    // (a test's stand-in link is not started).
    if (auto drives = std::dynamic_pointer_cast<HDNode>(node)) {
        drives->app = std::static_pointer_cast<NodeHost>(shared_from_this());
        drives->start();
    }
    // 8. Requests of the file manager and the online drive, and the Services.
    finderMenu_->app = std::static_pointer_cast<FinderHost>(shared_from_this());
    finderMenu_->start(bus_.get());
    // 9. The online drive's registration follows the setting and the account.
    online_->apply();
    // Online drive processes: every registered domain served from now on; SIGTERM quits as the
    // menu does, so the drives stop first.
    drives_->start();
    drives_->onTermination([weak] {
        if (auto app = weak.lock()) app->quitApp();
    });
    // 10. The self-updater: a check 15 s from now and every 4 hours.
    updater->app = weak_from_this();
    updater->start();
    // 11. Every change of the account points the services at the account of now.
    Account::shared().onChange = [weak] {
        if (auto app = weak.lock()) app->accountChanged();
    };
    // 12. The profile now and every 300 s.
    timers_.push_back(platform::Timer::every<App>(300, shared_from_this(),
                                                  [](App&) { platform::detach([] { Account::shared().refresh(); }); }));
    platform::detach([] { Account::shared().refresh(); });
    // 13. Drives and cards mounted from now on.
    watchMounts();
    // 14. Changes in the cloud folder become activity and a pass.
    cloud->watcher.onEvents = [weak](const std::vector<std::string>& paths) {
        if (auto app = weak.lock()) app->folderChanged(paths);
    };
    // 15.
    setupStatusItem();
    // 16. The first launch turns start at login on; later ones repair the unit.
    checkLogin();
    // 17. Hidden by the user stays hidden, unless the job needs the user.
    if (Prefs::on("hidden") && !model->needsAlert()) panel->orderOut();
    // 19-20. The job poll reports only what changes from now on; the panel's resize and
    // animation step; then the monitor's timers and callbacks.
    startJobPoll();
    startPanelTimers();
    startMonitor();
    return true;
}

bool App::claimInstance(const std::vector<std::string>& arguments) {
    std::weak_ptr<App> weak = weak_from_this();
    bus_ = platform::AppBus::connect();
    if (bus_) {
        // The object first, so that a second copy that sees the name also finds it.
        bus_->exportMethods(busPath, busInterface,
                            {
                                {"Reopen", "",
                                 [weak](const std::vector<std::string>&) {
                                     if (auto app = weak.lock()) app->applicationShouldHandleReopen();
                                 }},
                                {"Open", "as",
                                 [weak](const std::vector<std::string>& urls) {
                                     if (auto app = weak.lock()) app->applicationOpen(urls);
                                 }},
                            });
        switch (bus_->own(busName)) {
            case platform::AppBus::Ownership::owned:
                return true;
            case platform::AppBus::Ownership::taken:
                if (arguments.empty()) {
                    platform::callMethod(busName, busPath, busInterface, "Reopen", std::nullopt);
                } else {
                    platform::callMethod(busName, busPath, busInterface, "Open", arguments);
                }
                return false;
            case platform::AppBus::Ownership::failed:
                break;
        }
        bus_.reset();
    }
    // No session bus to own the name on: a lock file decides, and there is nobody to hand the
    // arguments to.
    try {
        instanceLock_ = platform::InstanceLock::acquire(busName);
    } catch (const std::exception&) {
        // No folder for the lock: better a second copy than no app at all.
        return true;
    }
    return instanceLock_ != nullptr;
}

void App::applicationOpen(const std::vector<std::string>&) {
    openCloudPanel();
}

bool App::applicationShouldHandleReopen() {
    // Without a tray the icon cannot be clicked: starting the app again is the way in.
    if (!platform::StatusItem::trayAvailable()) {
        openCloudPanel();
    } else {
        showPanel();
    }
    return true;
}

void App::folderChanged(const std::vector<std::string>& paths) {
    for (const auto& entry : watcherEntries(paths, cloudSync_->running, pathExists)) {
        cloud->activity.add(entry.icon, entry.title, entry.detail, entry.path);
    }
    reloadCloud();
    sawFiles(paths);
    cloudSync_->syncNow();
}

// ---- Account changes and share links

void App::accountChanged() {
    Account& account = Account::shared();
    std::string key = account.who();
    if (key != onlineWho) {
        onlineWho = std::move(key);
        online_->apply();
        if (node) node->restart();
    }
    pickCloudRoot(account.me.email);
    if (cloudRoot() != watchedRoot) {
        watchedRoot = cloudRoot();
        cloud->watcher.start(watchedRoot);
    }
    applyShots(*this);
    finderMenu_->publish();
    cloud->view->layoutLogin();
    cloud->view->reload();
    cloudSync_->syncNow();
    prefs().accountChanged();
    // The tray menu names the account: some hosts read the menu before they ask for an update.
    rebuildMenu(*statusMenu_);
}

void App::copyLink(const std::string& path, bool folder) {
    std::string name = std::filesystem::path(path).filename().string();
    // The item's place in the cloud is taken now: an account switch while the link is made
    // changes the cloud folder, and a path outside it has no link.
    std::string prefix = cloudRoot() + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        cloud->activity.add("exclamationmark.triangle", "Não criei o link", "Este arquivo não está na nuvem");
        return;
    }
    std::string relative = platform::nfc(path.substr(prefix.size()));
    std::weak_ptr<App> weak = weak_from_this();
    platform::detach([weak, path, name, relative, folder] {
        std::optional<std::string> url, problem;
        try {
            auto reply = Account::shared().call(
                "share", nlohmann::json{{"action", "create"}, {"path", relative}, {"folder", folder}});
            if (auto found = reply.find("url"); found != reply.end() && found->is_string())
                url = found->get<std::string>();
        } catch (const APIError& error) {
            problem = error.message;
        } catch (const platform::Cancelled&) {
            return;
        } catch (const std::exception& error) {
            problem = error.what();
        }
        platform::onMain([weak, path, name, url, problem] {
            auto app = weak.lock();
            if (!app) return;
            if (url) {
                platform::setPasteboardText(*url);
                app->cloud->activity.add("link", "Link copiado: " + name, "Cole onde quiser compartilhar", path);
                app->notify("Link copiado", name, "nLinks");
            } else if (problem) {
                app->cloud->activity.add("exclamationmark.triangle", "Não criei o link", *problem);
            }
        });
    });
}

// ---- CloudHost (cloud panel)

std::optional<CloudHost::Alert> App::transferAlert() const {
    if (!model->needsAlert()) return std::nullopt;
    auto [title, body] = model->alertText();
    return CloudHost::Alert{title, body};
}

void App::showTransferDetails() {
    details().show();
}

int App::driveJobs() const {
    return node ? node->activeJobs() : 0;
}

std::vector<std::string> App::sharedPaths() const {
    return node ? node->sharePaths() : std::vector<std::string>{};
}

void App::setShared(const std::string& path, bool shared) {
    auto drives = std::dynamic_pointer_cast<HDNode>(node);
    if (!drives) return;
    if (shared)
        drives->add(path);
    else
        drives->remove(path);
}

void App::pickShare() {
    std::weak_ptr<App> weak = weak_from_this();
    ::pickShare([weak](const std::string& path) {
        auto app = weak.lock();
        auto drives = app ? std::dynamic_pointer_cast<HDNode>(app->node) : nullptr;
        if (!drives) return;
        drives->add(path);
        app->prefs().accountChanged();  // a visible preferences page shows the new share
    });
}

std::optional<CloudHost::Release> App::release() const {
    if (!updater->found) return std::nullopt;
    return CloudHost::Release{updater->found->version, updater->found->notes, updater->message, updater->busy};
}

void App::installRelease() {
    updater->install();
}

// ---- Notifications

void App::notify(const std::string& title, const std::string& body, const std::string& kind) {
    if (Prefs::snoozed()) return;
    if (!Prefs::on(kind)) return;
    platform::DesktopNotification note;
    note.appName = "HALVORA Cloud";
    note.summary = "HALVORA · " + title;
    note.body = body;
    note.soundName = "message-new-instant";
    note.send();
}

// ---- Status item and menu

void App::setupStatusItem() {
    statusItem_ = std::make_unique<platform::StatusItem>("HALVORA Cloud");
    // The logo inset by 2/18 of the side, in the accent colour, which reads on light and dark
    // panels alike (trays show the picture as it is).
    statusItem_->setImage([](const platform::Rect& rect) {
        double inset = rect.width * 2 / 18;
        drawLogo(rect.insetBy(inset, inset), Color::hvBlue);
    });
    statusItem_->setToolTip("HALVORA Cloud");
    std::weak_ptr<App> weak = weak_from_this();
    statusMenu_->onAboutToShow = [weak] {
        if (auto app = weak.lock()) app->menuNeedsUpdate(app->statusMenu());
    };
    statusItem_->setMenu(*statusMenu_);
    statusItem_->onClick = [weak](const std::optional<platform::Rect>& anchor) {
        if (auto app = weak.lock()) app->statusClicked(anchor);
    };
    rebuildMenu(*statusMenu_);
    updateStatusBadge();
    statusItem_->show();
}

void App::statusClicked(const std::optional<platform::Rect>& anchor) {
    // The tray shows the menu on a right click itself (and closes the panel through
    // menuNeedsUpdate); a Ctrl click is the Mac's other way to the menu.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) {
        cloud->close();
        if (QMenu* menu = statusMenu_->qt()) menu->popup(QCursor::pos());
        return;
    }
    cloud->toggle(anchor);
}

void App::updateStatusBadge() {
    if (!statusItem_) return;
    statusItem_->setToolTip(statusTooltip(cloud->activity.unread()));
}

void App::menuNeedsUpdate(platform::Menu& menu) {
    // The menu opens over the panel's place: the cloud panel closes first.
    cloud->close();
    rebuildMenu(menu);
}

MenuState App::menuState() const {
    MenuState state;
    state.loginEnabled = loginEnabled();
    Account& account = Account::shared();
    state.signedIn = account.signedIn();
    state.email = account.me.email;
    state.keepAwakeOn = caffeine->isOn();
    state.keepAwakeRemaining = caffeine->remainingText();
    jobMenuState(state);
    monitorMenuState(state);
    if (updater->found) state.updateVersion = updater->found->version;
    state.panelVisible = panel && panel->isVisible();
    return state;
}

void App::rebuildMenu(platform::Menu& menu) {
    std::weak_ptr<App> weak = weak_from_this();
    std::vector<platform::MenuItem> items;
    for (const MenuRow& row : shownMenuRows(menuState())) {
        platform::MenuItem item;
        item.separator = row.separator;
        item.title = row.title;
        item.key = row.key;
        item.enabled = row.enabled;
        item.checkable = row.action == MenuAction::toggleLogin;
        item.checked = row.checked;
        if (row.action != MenuAction::none) {
            item.action = [weak, action = row.action] {
                if (auto app = weak.lock()) app->perform(action);
            };
        }
        items.push_back(std::move(item));
    }
    menu.setItems(std::move(items));
}

void App::perform(MenuAction action) {
    switch (action) {
        case MenuAction::none:
            break;
        case MenuAction::menuTransfer:
            menuTransfer();
            break;
        case MenuAction::openCloudPanel:
            openCloudPanel();
            break;
        case MenuAction::openCloudFolder:
            openCloudFolder();
            break;
        case MenuAction::openPrefs:
            openPrefs();
            break;
        case MenuAction::menuUpdate:
            menuUpdate();
            break;
        case MenuAction::togglePanel:
            togglePanel();
            break;
        case MenuAction::menuSystem:
            menuSystem();
            break;
        case MenuAction::menuAssistant:
            menuAssistant();
            break;
        case MenuAction::menuStorage:
            menuStorage();
            break;
        case MenuAction::menuCafe:
            menuCafe();
            break;
        case MenuAction::menuNew:
            menuNew();
            break;
        case MenuAction::quitApp:
            quitApp();
            break;
        case MenuAction::menuSite:
            menuSite();
            break;
        case MenuAction::toggleLogin:
            toggleLogin();
            break;
    }
}

// ---- Actions

void App::showPanelFull(bool full) {
    if (!panel) return;
    panel->orderFrontRegardless();
    Prefs::d().set("hidden", platform::Value(false));
    if (view) view->wakeStep();  // the frames a hidden panel skipped
    if (full && view && view->compact) setCompact(false, true);
    refreshMenu();
}

void App::showPanel() {
    showPanelFull(false);
}

void App::hidePanel() {
    if (!panel) return;
    if (view) view->setUserDrawer(PanelDrawer::none());
    panel->orderOut();
    Prefs::d().set("hidden", platform::Value(true));
    refreshMenu();
    if (!Prefs::on("hideTipShown")) {
        Prefs::d().set("hideTipShown", platform::Value(true));
        notify("Continuo aqui em cima",
               "O HALVORA segue rodando na bandeja do sistema (ícone X). Clique nele para abrir de novo.");
    }
}

void App::togglePanel() {
    if (panel && panel->isVisible()) {
        hidePanel();
    } else {
        showPanel();
    }
}

void App::menuTransfer() {
    showPanelFull(true);
    if (view) view->setMode(PanelMode::transfer);
    if (model->jobDir) {
        details().show();
    } else {
        showLauncher();
    }
}

void App::menuSystem() {
    showPanelFull(true);
    if (view) view->setMode(PanelMode::system);
}

void App::menuAssistant() {
    showPanelFull(true);
    if (view) view->setUserDrawer(PanelDrawer::chat());
}

void App::menuStorage() {
    cleaner->show();
}

void App::menuCafe() {
    if (caffeine->isOn()) {
        caffeine->stop(false);
        if (view) view->showToast("Café pausado · o computador pode dormir");
        return;
    }
    showPanelFull(true);
    if (view) view->setUserDrawer(PanelDrawer::cafe());
}

void App::menuSite() {
    Account::shared().openWeb();
}

void App::menuNew() {
    showLauncher();
}

void App::quitApp() {
    // Online drive processes: the drives stop and unmount before the app leaves.
    drives_->stopAll([] { QCoreApplication::exit(0); });
}

void App::openCloudPanel() {
    // Always a later turn of the main loop: the menu that asked has closed by then.
    std::weak_ptr<App> weak = weak_from_this();
    platform::onMain([weak] {
        auto app = weak.lock();
        if (!app) return;
        std::optional<platform::Rect> anchor;
        if (app->statusItem_) anchor = app->statusItem_->geometry();
        app->cloud->show(anchor);
    });
}

void App::openCloudFolder() {
    platform::openPath(cloudRoot());
}

PrefsWindow& App::prefs() {
    if (!prefs_) {
        prefs_ = std::make_shared<PrefsWindow>();
        prefs_->app = std::static_pointer_cast<PrefsHost>(shared_from_this());
    }
    return *prefs_;
}

std::shared_ptr<HDNode> App::driveNode() const {
    return std::dynamic_pointer_cast<HDNode>(node);
}

void App::addAccount() {
    std::optional<platform::Rect> anchor;
    if (statusItem()) anchor = statusItem()->geometry();
    cloud->show(anchor);
    if (cloud->view) cloud->view->startAdding();
}

void App::redrawPanels() {
    if (view) view->setNeedsDisplay();
    if (cloud->view) cloud->view->setNeedsDisplay();
}

void App::showPrefs(const std::optional<std::string>& page) {
    prefs().show(page);
}

void App::openPrefs() {
    prefs().show(std::nullopt);
}

void App::menuUpdate() {
    if (updater->found) {
        updater->install();
        openCloudPanel();
        return;
    }
    prefs().show(std::string("geral"));
    std::weak_ptr<App> weak = weak_from_this();
    updater->check(true, [weak](const std::string& result) {
        if (auto app = weak.lock()) {
            app->prefs().note(result);
        }
    });
}

// ---- SyncHost

void App::redrawCloud() {
    cloud->view->setNeedsDisplay();
}

void App::pokeOnline() {
    online_->poke();
}

void App::activity(const std::string& icon, const std::string& title, const std::string& detail,
                   const std::optional<std::string>& path) {
    cloud->activity.add(icon, title, detail, path);
}

// ---- FinderHost

void App::syncNow() {
    cloudSync_->syncNow();
}

void App::reloadCloud() {
    cloud->view->reload();
}
