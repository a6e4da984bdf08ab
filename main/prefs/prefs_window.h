#pragma once
// The preferences window: a fixed 780 × 580 dark window with a sidebar of eight pages and one
// scrolling page on the right. Nothing is bound: every control writes its setting or calls its
// service at once, and a page that must show a consequence builds itself again from nothing
// (`open(tab, true)`). The controller is made on first use by `App::prefs` and lives as long as
// the application; the window is made by the first `show` or `open`, and closing it only hides
// it. Main thread only.

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/prefs/prefs_views.h"
#include "platform/ui/color.h"
#include "platform/ui/controls.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

class PrefsHost;
class HVSwitch;

class PrefsWindow : public std::enable_shared_from_this<PrefsWindow> {
public:
    struct Tab {
        const char* id;
        const char* symbol;
        const char* title;
    };
    // The pages in sidebar order.
    static const std::vector<Tab>& tabs();

    // Page geometry: 564 wide with 30-point margins, rows at least 46 high, the window 580 high.
    static constexpr double W = 504;
    static constexpr double windowWidth = 780, windowHeight = 580;

    PrefsWindow();
    ~PrefsWindow();
    PrefsWindow(const PrefsWindow&) = delete;
    PrefsWindow& operator=(const PrefsWindow&) = delete;

    std::weak_ptr<PrefsHost> app;

    // Builds the window when needed, opens `page` (none: the page seen last) at the top with a
    // fade, raises the window and gives it the keyboard.
    void show(const std::optional<std::string>& page);
    // The status line's text.
    void note(const std::string& text);
    // While the window is visible, the page shown again at its scroll position; otherwise
    // nothing (the window is never made here).
    void accountChanged();
    // Builds page `id` into the window: the heading, the page's content, the scroll position
    // kept or the top with a fade. The old page goes once control returns to the event loop, so
    // a control of the page may call this from its own action.
    void open(const std::string& id, bool keepScroll = false);
    void build();

    // The row helpers of the page code, placing views at the cursor `y`.
    double label(const std::string& text, double size, const platform::Color& color, platform::Weight weight, double x,
                 double w);
    void row(const std::string& title, const std::string& detail, QWidget* control);
    HVSwitch* sw(const std::string& key, std::function<void(bool)> then = nullptr);
    platform::PopUpButton* pop(const std::vector<std::pair<std::string, std::string>>& options,
                               const std::string& selected, std::function<void(const std::string&)> change);
    void section(const std::string& title);
    void noteLine(const std::string& text);
    void statusLine();

    // The sync page's "Mover…": the folder chooser, then the cloud folder moved into the folder
    // chosen, or the alert saying why not. Refused while a sync pass runs.
    void moveRoot();

    // The backups page's detail for a home folder as the "backup" setting names it: the folder
    // the sync engine takes it from, the home folder written "~".
    static std::string backupDetail(const std::string& folder, const std::string& homeFolder);

    // What is shown, for the application and the tests.
    const std::string& tab() const { return tab_; }
    QWidget* window() const { return window_.get(); }
    const std::vector<SideItem*>& side() const { return side_; }
    FlipView* page() const { return page_; }
    QScrollArea* scroll() const { return scroll_; }
    GlassView* glass() const { return glass_; }
    std::string statusText() const;
    double y = 0;                         // the layout cursor: top of the next element, in page coordinates
    std::vector<std::string> cloudNames;  // the account's top-level folders, once the sync page read them

private:
    void fill(const std::string& id);
    // A wrapping label at `frame`, whose height (when 0) becomes the text's fitting height;
    // returns that height.
    double textAt(const std::string& text, const platform::Font& font, const platform::Color& color,
                  platform::Rect frame);
    void generalPage(PrefsHost& app);
    void accountsPage(PrefsHost& app);
    void backupsPage(PrefsHost& app);

    std::unique_ptr<QWidget> window_;
    QPointer<GlassView> glass_;
    std::vector<SideItem*> side_;
    std::string tab_ = "geral";
    QPointer<QScrollArea> scroll_;
    QPointer<platform::Label> status_;
    std::string statusText_;
    QPointer<FlipView> page_;
};
