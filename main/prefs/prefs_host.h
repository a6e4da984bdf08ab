#pragma once
// What the preferences window reaches of the application: start at login, screenshots, the
// sync engine and the online drive, the updater, the drive node, the cloud panel (its picture of
// the account, the sign-in form) and the redraw of the panels when the glass changes. `App`
// implements it; the window holds it weakly and its pages build nothing once it is gone.

#include <memory>

class CloudSync;
class CloudView;
class HDNode;
class OnlineDrive;
class Updater;

class PrefsHost {
public:
    virtual ~PrefsHost() = default;
    virtual bool loginEnabled() const = 0;
    virtual void setLogin(bool on) = 0;
    virtual void setShots(bool on) = 0;
    virtual CloudSync& cloudSync() = 0;
    virtual OnlineDrive& online() = 0;
    virtual void syncNow() = 0;
    // The cloud folder moved: every service follows the account's folder of now.
    virtual void accountChanged() = 0;
    virtual std::shared_ptr<Updater> selfUpdater() const = 0;
    // The drive node when it is part of the build.
    virtual std::shared_ptr<HDNode> driveNode() const = 0;
    // The folder chooser that shares a single folder.
    virtual void pickShare() = 0;
    // The cloud panel: opened; opened with the sign-in form for another account; its view, whose
    // drawing of the account's picture the accounts page reuses.
    virtual void openCloudPanel() = 0;
    virtual void addAccount() = 0;
    virtual CloudView* cloudView() const = 0;
    // The glass changed: both panels draw again.
    virtual void redrawPanels() = 0;
};
