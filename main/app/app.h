#pragma once
// The application object: owns every service for the life of the process, creates them in the
// system's order and wires them when launching finishes. Services hold it only weakly (timers and
// callbacks included), so it lives in a shared_ptr. Main thread only.

#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/app/app_drive.h"
#include "main/app/links.h"
#include "main/app/status_menu.h"
#include "main/app/updater.h"
#include "main/cleaner/cleaner.h"
#include "main/cloud/cloud_panel.h"
#include "main/design/backing_card.h"
#include "main/design/hv_choice_popover.h"
#include "main/design/key_panel.h"
#include "main/monitor/assistant.h"
#include "main/monitor/battery_watch.h"
#include "main/monitor/caffeine.h"
#include "main/monitor/care_scan.h"
#include "main/monitor/proc_sampler.h"
#include "main/monitor/system_stats.h"
#include "main/node/hd_node.h"
#include "main/panel/panel_host.h"
#include "main/panel/panel_view.h"
#include "main/panel/step_timer.h"
#include "main/prefs/prefs_host.h"
#include "main/sync/cloud_sync.h"
#include "main/sync/finder_host.h"
#include "main/sync/finder_menu.h"
#include "main/sync/online_drive.h"
#include "main/transfer/details_host.h"
#include "main/transfer/launcher.h"
#include "main/transfer/model.h"
#include "main/transfer/transfer_details.h"
#include "platform/loop/loop.h"
#include "platform/screenshots/screenshots.h"
#include "platform/ui/menu.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/ui/status_item.h"

namespace platform {
class AppBus;
class InstanceLock;
class MountMonitor;  // drive mounts
}  // namespace platform
class PrefsWindow;  // preferences

class App : public SyncHost,
            public FinderHost,
            public CloudHost,
            public PanelHost,
            public NodeHost,
            public PrefsHost,
            public DetailsHost,
            public std::enable_shared_from_this<App> {
public:
    // The well-known name one running copy owns, and the object a second copy calls.
    static constexpr const char* busName = "app.halvora.transfer";
    static constexpr const char* busPath = "/app/halvora/transfer";
    static constexpr const char* busInterface = "app.halvora.App";

    // ---- Transfer jobs (app_jobs.cpp). The job model and the new-transfer window are the first
    // services the application creates.
    const std::unique_ptr<Model> model = std::make_unique<Model>();
    const std::unique_ptr<Launcher> launcher = std::make_unique<Launcher>();
    Look lastLook = Look::none;  // the job's state at the previous poll
    // Start-up, before any window shows the job: the window's way back to `startJob`, and the
    // job as it is now. At the end of start-up: the state the first poll compares with, and the
    // 3 s poll.
    void loadJob();
    void startJobPoll();
    void tick();
    void showLauncher() override;
    void startJob(const std::string& src, const std::string& dst, const std::string& name, int64_t totalBytes);
    // Starts the worker of `jobDir` off the main thread; `started` then runs on the main thread
    // with whether it did.
    void launchEngine(const std::string& jobDir, const std::vector<std::string>& args,
                      std::function<void(bool started)> started = nullptr);
    std::string resources() const;  // the folder holding hlv-transfer
    void resumeActive() override;
    void lowerMargin();
    void revealDone();
    // The menu's job line and "Nova transferência…".
    void jobMenuState(MenuState& state) const;
    // The program that keeps the machine awake around the worker, and whether logind grants that
    // (asked before each start, off the main thread; tests answer themselves).
    std::string inhibitProgram = "systemd-inhibit";
    std::function<bool()> keepAwakeGranted;
    std::set<std::string> startingWorkers;  // job folders whose worker is on its way
    // The transfer details window's controller, made on first use and kept for the life of the
    // process.
    TransferDetails& details();
    const Model& jobModel() const override { return *model; }  // what the details window shows
    // ---- end of transfer jobs

    // ---- System monitor (app_monitor.cpp): statistics, keep-awake, battery alerts, processes and
    // the junk summary, created in this order after the transfer services.
    const std::unique_ptr<SystemStats> stats = std::make_unique<SystemStats>();
    const std::unique_ptr<Caffeine> caffeine = std::make_unique<Caffeine>();
    const std::unique_ptr<BatteryWatch> battery = std::make_unique<BatteryWatch>();
    // The storage cleaner, created right after the battery watch as the start-up order has it,
    // and kept for the life of the process.
    const std::shared_ptr<Cleaner> cleaner = std::make_shared<Cleaner>();
    const std::shared_ptr<ProcSampler> procs = std::make_shared<ProcSampler>();
    const std::shared_ptr<CareScan> care = std::make_shared<CareScan>();
    // The chat assistant, right after the junk scan (app_assistant.cpp), and what it is told of
    // this machine and the transfer with every question.
    const std::shared_ptr<Assistant> assistant = std::make_shared<Assistant>();
    std::string assistantContext() const;
    // End of start-up: the keep-awake and battery callbacks, the 2 s, 60 s and 6 h timers and the
    // junk check 120 s from now.
    void startMonitor();
    void monitorTick();  // the 2 s timer: a sample, keep-awake's end, processes while a detail drawer shows
    void careCheck();    // a forced junk scan, then `careChecked`
    void careChecked();  // the junk notification, at most once a week above 30 GB
    void batteryWarned(int percent);
    void monitorMenuState(MenuState& state) const;  // the menu's statistics line
    std::vector<platform::Timer> monitorTimers;
    // ---- end of system monitor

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
    std::shared_ptr<TransferDetails> details_;
    std::unique_ptr<HVChoicePopover> choice_;
    std::unique_ptr<platform::StatusItem> statusItem_;

public:
    // The cloud panel under the tray icon, with the application's one activity feed and the
    // cloud folder's watcher.
    const std::shared_ptr<CloudPanel> cloud;
    CloudSync& cloudSync() override { return *cloudSync_; }
    OnlineDrive& online() override { return *online_; }
    FinderMenu& finderMenu() { return *finderMenu_; }
    platform::Menu& statusMenu() { return *statusMenu_; }

    // ---- Main panel (app_panel.cpp): the floating window of the transfer and the system,
    // built once at start-up after the job model and kept for the life of the process; hidden
    // and shown, never rebuilt. Frames here are in the Mac's y-up coordinates (panel_frame.h).
    std::unique_ptr<KeyPanel> panel;
    QPointer<PanelView> view;
    QPointer<BackingCard> effect;  // the window's content: the dark card under the view
    bool alertShown = false;       // the panel was last sized for the alert drawer
    // The window at the top right of the work area (or its saved place), its mode, the outside
    // clicks that close the keep-awake drawer, the saved compact form and the snap.
    void buildPanel();
    void setCompact(bool on, bool animate = true) override;
    void snapToEdges(bool animate = true) override;
    // The one place the window's frame changes: 240 ms eased when animated, one animation at a
    // time; "origin" is stored at once, or when the last animation ends.
    void setFrame(const platform::Rect& frame, bool animate);
    void syncAlertSize() override;
    double drawerHeight(const PanelDrawer& drawer) const;
    // The rounded shape for a corner radius: the card's, and the window's without a compositor.
    void setMask(double radius);
    platform::Rect screenFrame() const;  // the visible frame of the panel's screen, else the main one
    platform::Rect panelFrame() const;   // where the window is, or is heading while it animates
    bool caffeineOn() const override;
    bool assistantThinking() const override;
    // What the panel's drawings read and its storage tool opens.
    const SystemStats* systemStats() const override { return stats.get(); }
    const Caffeine* keepAwake() const override { return caffeine.get(); }
    BatteryWatch* batteryWatch() override { return battery.get(); }
    void showCleaner() override { cleaner->show(); }
    // What the panel's drawers sample, scan, start and ask.
    ProcSampler* processSampler() override { return procs.get(); }
    CareScan* junkScan() override { return care.get(); }
    Caffeine* caffeineControl() override { return caffeine.get(); }
    Assistant* chatAssistant() override { return assistant.get(); }
    std::string chatContext() const override { return assistantContext(); }
    // Start-up, after the job poll: the 0.5 s resize and the 1/30 s animation step, which runs
    // only while the panel has something to do.
    void startPanelTimers();
    std::unique_ptr<platform::GlobalMouseMonitor> panelMonitor;
    std::unique_ptr<StepTimer> panelStep;

private:
    void storeOrigin();
    QPointer<QVariantAnimation> frameAnimation_;
    platform::Rect frameTarget_;

public:
    // ---- end of main panel

    // Links to services connected later; none while they are not part of the build.
    std::shared_ptr<DriveNodeLink> node;

    // ---- Preferences (main/prefs): the window's controller, made on first use with its `app`
    // set and kept for the life of the process; reading it never makes the window.
    PrefsWindow& prefs();
    // PrefsHost: what the window's pages reach besides the services above.
    std::shared_ptr<Updater> selfUpdater() const override { return updater; }
    std::shared_ptr<HDNode> driveNode() const override;
    void addAccount() override;
    CloudView* cloudView() const override { return cloud->view; }
    void redrawPanels() override;

private:
    std::shared_ptr<PrefsWindow> prefs_;

public:
    // ---- end of preferences

    // User notifications: dropped while snoozed or while its kind is switched off.
    void notify(const std::string& title, const std::string& body, const std::string& kind = "nTransfer") override;

    // Account changes and share links (app.cpp).
    void accountChanged() override;
    void copyLink(const std::string& path, bool folder) override;
    std::string onlineWho;    // server, token and e-mail last applied: memory only, never written or logged
    std::string watchedRoot;  // the folder the cloud folder's watcher follows

    // Start at login (app_login.cpp): a systemd user unit.
    static constexpr const char* agentLabel = "app.halvora.cloud";
    static std::string agentPlist();  // $XDG_CONFIG_HOME/systemd/user/app.halvora.cloud.service
    bool loginEnabled() const override;
    void setLogin(bool on) override;
    void toggleLogin();
    void checkLogin();  // once per launch, after the status item

    // Screenshots, new files and the sync summary (app_shots.cpp).
    static std::string shotsDir();
    void setShots(bool on) override;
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
    // The tray menu's rows brought up to date in place after a change they show (start at login,
    // the panel shown or hidden, the 2 s tick's figures): not every tray host asks before it
    // reads the menu's layout.
    void refreshMenu() { rebuildMenu(*statusMenu_); }
    MenuState menuState() const;
    void perform(MenuAction action);

    // Actions of the menu, the panels and the reopen handler.
    void showPanel();
    void hidePanel() override;
    void togglePanel();
    void menuTransfer() override;
    void menuSystem() override;
    void menuAssistant();
    void menuStorage() override;
    void menuCafe();
    void menuNew();
    void menuSite();
    void quitApp() override;
    void openCloudPanel() override;
    void openCloudFolder();
    void openPrefs();
    void menuUpdate();

    // CloudHost (app.cpp, cloud panel): the transfer job's alert and its details window, the drive
    // node's running jobs (none until its link is connected) and the updater's release.
    CloudSync* syncEngine() override { return cloudSync_.get(); }
    std::optional<CloudHost::Alert> transferAlert() const override;
    void showTransferDetails() override;
    int driveJobs() const override;
    // The drive section's rows and folder button reach the drive node through these.
    std::vector<std::string> sharedPaths() const override;
    void setShared(const std::string& path, bool shared) override;
    void pickShare() override;
    std::optional<CloudHost::Release> release() const override;
    void installRelease() override;
    void showPrefs(const std::optional<std::string>& page) override;  // preferences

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
    // ---- Online drive processes (app_drive.cpp): the HLVFinder of every registered domain, made
    // after the manager that registers them; stopped at quit and on SIGTERM.
    const std::unique_ptr<AppDrives> drives_ = std::make_unique<AppDrives>();
    // ---- end of online drive processes
    std::shared_ptr<FinderMenu> finderMenu_;

public:
    // ---- Self-updater (updater.cpp): made after the Finder integrations, before the status
    // menu; the cloud panel's banner and the menu read `found`, `busy` and `message`.
    const std::shared_ptr<Updater> updater = std::make_shared<Updater>();
    // ---- end of self-updater

private:
    std::unique_ptr<platform::Menu> statusMenu_;

    std::unique_ptr<platform::AppBus> bus_;
    std::unique_ptr<platform::InstanceLock> instanceLock_;
    std::vector<platform::Timer> timers_;
};
