#pragma once
// A menu whose rows the app describes as plain values: the tray icon's menu. The rows are
// replaced whole; `onAboutToShow` runs right before the menu shows, the moment to bring the
// rows up to date. On a StatusNotifier tray the host shows it from the exported copy
// (com.canonical.dbusmenu) and asks for AboutToShow first; on an XEmbed tray Qt pops it up.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace platform {

struct WindowColors;

struct MenuItem {
    std::string title;
    // One character, shown and bound as a Ctrl shortcut: "q" is Ctrl+Q. An upper-case letter
    // adds Shift, as the Mac's key equivalents do. Empty: no shortcut.
    std::string key;
    bool separator = false;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    std::function<void()> action;

    static MenuItem separatorItem() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

class Menu {
public:
    Menu();
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Replaces every row. Rows of the same kinds in the same places are changed in place (titles,
    // keys, states, actions), so an open menu stays open. Safe from a row's own action and from
    // onAboutToShow.
    void setItems(std::vector<MenuItem> items);
    const std::vector<MenuItem>& items() const { return items_; }

    std::function<void()> onAboutToShow;

    // A menu opened inside one of our windows wears its colours; the tray's keeps the desktop's.
    void setColors(const WindowColors& colors);

    QMenu* qt() const { return menu_.get(); }

private:
    std::unique_ptr<QMenu> menu_;
    std::vector<MenuItem> items_;
};

}  // namespace platform
