#pragma once
// The application object: owns every service for the life of the process, creates them in the
// system's order and wires them when launching finishes. Services hold it only weakly (timers and
// callbacks included), so it lives in a shared_ptr. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/app/links.h"
#include "main/app/status_menu.h"
#include "main/cloud/cloud_panel.h"
#include "main/design/hv_choice_popover.h"
#include "main/sync/cloud_sync.h"
#include "main/sync/finder_host.h"
#include "main/sync/finder_menu.h"
#include "main/sync/online_drive.h"
#include "platform/loop/loop.h"
#include "platform/screenshots/screenshots.h"
#include "platform/ui/menu.h"
#include "platform/ui/status_item.h"

namespace platform {
class AppBus;
class InstanceLock;
class MountMonitor;  // drive mounts
}  // namespace platform

class App : public SyncHost, public FinderHost, public CloudHost, public std::enable_shared_from_this<App> {
public:
    // The well-known name one running copy owns, and the object a second copy calls.
    static constexpr const char* busName = "app.halvora.transfer";
    static constexpr const char* busPath = "/app/halvora/transfer";
    static constexpr const char* busInterface = "app.halvora.App";

    App();
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The start-up sequence, once the event loop runs. `arguments` are the program's (without its
    // path): a second copy hands them to the first. False when another copy runs and has been
    // told: this process then exits with status 0 and nothing else has started.
    bool applicationDidFinishLaunching(const std::vector<std::string>& arguments);
    // The system hands the application addresses to open: the cloud panel shows.
    void applicationOpen(const std::vector<std::string>& urls);
    // The user started the application again while it runs.
    bool applicationShouldHandleReopen();

    // Services, in the order the initialiser creates them.
    HVChoicePopover& choice() { return *choice_; }
    platform::StatusItem* statusItem() { return statusItem_.get(); }

private:
    std::unique_ptr<HVChoicePopover> choice_;
    std::unique_ptr<platform::StatusItem> statusItem_;

public:
    // The cloud panel under the tray icon, with the application's one activity feed and the
    // cloud folder's watcher.
    const std::shared_ptr<CloudPanel> cloud;
    CloudSync& cloudSync() { return *cloudSync_; }
    OnlineDrive& online() { return *online_; }
    FinderMenu& finderMenu() { return *finderMenu_; }
    platform::Menu& statusMenu() { return *statusMenu_; }

    // Links to services connected later; none while they are not part of the build.
    std::shared_ptr<PanelLink> panel;
    std::shared_ptr<TransferLink> transfer;
    std::shared_ptr<KeepAwakeLink> caffeine;
    std::shared_ptr<UpdaterLink> updater;
    std::shared_ptr<PrefsLink> prefs;
    std::shared_ptr<CleanerLink> cleaner;
    std::shared_ptr<DriveNodeLink> node;

    // User notifications: dropped while snoozed or while its kind is switched off.
    void notify(const std::string& title, const std::string& body, const std::string& kind = "nTransfer") override;

    // Account changes and share links (app.cpp).
    void accountChanged();
    void copyLink(const std::string& path, bool folder) override;
    std::string onlineWho;    // server, token and e-mail last applied: memory only, never written or logged
    std::string watchedRoot;  // the folder the cloud folder's watcher follows

    // Start at login (app_login.cpp): a systemd user unit.
    static constexpr const char* agentLabel = "app.halvora.cloud";
    static std::string agentPlist();  // $XDG_CONFIG_HOME/systemd/user/app.halvora.cloud.service
    bool loginEnabled() const;
    void setLogin(bool on);
    void toggleLogin();
    void checkLogin();  // once per launch, after the status item

    // Screenshots, new files and the sync summary (app_shots.cpp).
    static std::string shotsDir();
    void setShots(bool on);
    void sawFiles(const std::vector<std::string>& paths);
    void synced(const std::vector<std::string>& keys, int total) override;
    std::set<std::string> shotsPending;

    // Drive mounts and camera cards (app_mounts.cpp): `volume` is the mount point.
    void driveMounted(const std::string& volume);
    void importCamera(const std::string& card);
    void watchMounts();  // start-up: each volume mounted from now on reaches driveMounted
    std::shared_ptr<platform::MountMonitor> mountMonitor;
    std::function<std::vector<std::string>()> volumeList;  // the external volumes; tests set their own

    // The mover of screenshots into the cloud folder while "shots" is on (app_shots.cpp).
    std::unique_ptr<platform::ScreenshotMover> screenshots;

    // Status item and menu.
    void setupStatusItem();
    // A plain click toggles the cloud panel; a Ctrl click closes it and shows the menu.
    void statusClicked(const std::optional<platform::Rect>& anchor);
    void updateStatusBadge() override;
    void menuNeedsUpdate(platform::Menu& menu);
    void rebuildMenu(platform::Menu& menu);
    MenuState menuState() const;
    void perform(MenuAction action);

    // Actions of the menu, the panels and the reopen handler.
    void showPanel();
    void hidePanel();
    void togglePanel();
    void menuTransfer();
    void menuSystem();
    void menuAssistant();
    void menuStorage();
    void menuCafe();
    void menuNew();
    void menuSite();
    void quitApp();
    void openCloudPanel();
    void openCloudFolder();
    void openPrefs();
    void menuUpdate();

    // The cloud folder's watcher reported a batch of changed paths.
    void folderChanged(const std::vector<std::string>& paths);

    // SyncHost: what the sync engine reaches of the rest of the application.
    void redrawCloud() override;
    void pokeOnline() override;
    void activity(const std::string& icon, const std::string& title, const std::string& detail,
                  const std::optional<std::string>& path) override;
    // FinderHost.
    void syncNow() override;
    void reloadCloud() override;

private:
    bool claimInstance(const std::vector<std::string>& arguments);
    void showPanelFull(bool full);

    std::shared_ptr<CloudSync> cloudSync_;
    std::unique_ptr<OnlineDrive> online_;
    std::shared_ptr<FinderMenu> finderMenu_;
    std::unique_ptr<platform::Menu> statusMenu_;

    std::unique_ptr<platform::AppBus> bus_;
    std::unique_ptr<platform::InstanceLock> instanceLock_;
    std::vector<platform::Timer> timers_;
};
