#pragma once
// What the application's menu and actions reach of windows and services that are connected
// later (the floating main panel, the transfer windows and the preferences).
// `App` holds one link per service; a missing link
// means the service is not part of this build, and the menu leaves its rows out.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The floating main panel.
class PanelLink {
public:
    enum class Mode { transfer, system };
    enum class Drawer { none, alert, cafe, chat };
    virtual ~PanelLink() = default;
    virtual bool visible() const = 0;
    virtual void orderFront() = 0;  // on screen, in front, without activating the application
    virtual void orderOut() = 0;
    virtual bool compact() const = 0;
    virtual void setCompact(bool compact, bool animate) = 0;
    virtual void setMode(Mode mode) = 0;
    virtual void setDrawer(Drawer drawer) = 0;
    virtual void showToast(const std::string& text) = 0;
    virtual void redraw() = 0;                  // the view needs display
    virtual bool detailDrawerOpen() const = 0;  // the user's drawer is one of the four tiles' details
};

// The drive node, which publishes drives and folders to the website.
class DriveNodeLink {
public:
    virtual ~DriveNodeLink() = default;
    virtual void restart() = 0;                               // the poll loop again, for the account of now
    virtual std::vector<std::string> sharePaths() const = 0;  // the absolute paths it shares
    virtual int activeJobs() const { return 0; }              // cloud panel: the website's jobs running now
};

class PrefsLink {
public:
    virtual ~PrefsLink() = default;
    virtual void show(const std::optional<std::string>& page) = 0;
    virtual void note(const std::string& text) = 0;
    virtual void accountChanged() = 0;  // rebuilds the page shown, when the window is visible
};
