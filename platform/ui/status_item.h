#pragma once
// The app's icon in the desktop's tray, its permanent interface: an image drawn at every size
// the tray asks for, a tooltip, a menu on the right click, and a function for the left (and
// middle) click. Over QSystemTrayIcon, which serves a StatusNotifierItem to a D-Bus tray host
// or docks into an XEmbed tray; where the desktop has neither, nothing shows and nothing fails.

#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class Menu;

class StatusItem {
public:
    // `displayName` ("HALVORA Cloud") is also the item's title and id on a D-Bus tray. Qt
    // takes both from the application name, so this sets QCoreApplication::applicationName.
    explicit StatusItem(const std::string& displayName);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // The image: `draw` paints into the given rectangle (in the current graphics context, see
    // graphics.h) each time the tray asks for a size; trays get the pixels as drawn, never
    // tinted as a template. Calling it again replaces the image.
    void setImage(std::function<void(const Rect& rect)> draw);
    // The sizes offered to trays, in pixels (D-Bus hosts receive those up to 64).
    static const std::vector<int>& imageSizes();

    void setToolTip(const std::string& text);
    std::string toolTip() const;

    // The menu of the right click. It must outlive this item or be set again.
    void setMenu(Menu& menu);

    // A left or middle click, with geometry() at that moment.
    std::function<void(std::optional<Rect> anchor)> onClick;

    // The icon's rectangle in desktop coordinates when the tray tells it: XEmbed trays do,
    // D-Bus hosts do not.
    std::optional<Rect> geometry() const;

    void show();

    // Whether the desktop shows a tray at all (a D-Bus host or an XEmbed tray).
    static bool trayAvailable();

    QSystemTrayIcon& qt() { return icon_; }

private:
    QSystemTrayIcon icon_;
};

}  // namespace platform
