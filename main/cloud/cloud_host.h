#pragma once
// What the cloud panel reaches of the application: the tray icon's badge, the sync engine, share
// links, quitting, the windows of the home tab's shortcuts, and what the later services give the panel (the transfer
// job's alert, the drive node's running jobs, the updater's release). `App` implements it; a service that is not part
// of the build answers "none".

#include <optional>
#include <string>
#include <vector>

class CloudSync;

class CloudHost {
public:
    // The active transfer job's alert while it needs the user.
    struct Alert {
        std::string title;
        std::string body;
    };
    // The newer release the updater found.
    struct Release {
        std::string version;
        std::string notes;
        std::optional<std::string> message;  // the updater's latest status line
        bool busy = false;                   // an install is under way
    };

    virtual ~CloudHost() = default;
    virtual void updateStatusBadge() = 0;
    // Each of these answers "none" (and does nothing) until the application connects it.
    virtual CloudSync* syncEngine() { return nullptr; }
    // A share link of the item at this absolute path onto the clipboard, in a task.
    virtual void copyLink(const std::string& /*path*/, bool /*folder*/) {}
    virtual void quitApp() {}
    virtual std::optional<Alert> transferAlert() const { return std::nullopt; }
    virtual void showTransferDetails() {}
    virtual int driveJobs() const { return 0; }
    // The drive node's shared paths, publishing or withdrawing one, and the folder chooser that
    // publishes a single folder.
    virtual std::vector<std::string> sharedPaths() const { return {}; }
    virtual void setShared(const std::string& /*path*/, bool /*shared*/) {}
    virtual void pickShare() {}
    virtual std::optional<Release> release() const { return std::nullopt; }
    virtual void installRelease() {}
    // The preferences window at `page` (none: the page seen last).
    virtual void showPrefs(const std::optional<std::string>& /*page*/) {}
    // The home tab's shortcuts: the main panel in transfer mode with the job's window (or the
    // new-transfer one), the main panel in system mode, the storage cleaner.
    virtual void menuTransfer() {}
    virtual void menuSystem() {}
    virtual void menuStorage() {}
};
