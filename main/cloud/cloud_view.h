#pragma once
// The one hand-drawn view of the cloud panel (400 × 560 points): the sign-in form while nobody
// is signed in or an account is being added, else the rail with the logo, three tabs, the
// website button and the avatar, the search box, the clipped content column, the footer and
// the account menu on top. Everything is drawn afresh on every redraw; clicks go through the
// targets the drawing registered, the last registered first. Main thread only.

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/account/account.h"
#include "main/cloud/cloud_walk.h"
#include "platform/task/task.h"
#include "platform/ui/click_targets.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

class CloudHost;
class CloudPanel;

class CloudView : public platform::View {
public:
    using Date = std::chrono::system_clock::time_point;
    enum class Tab { home, folders, activity };

    // A recent file of the home tab: its path, modification date and whether it is a folder.
    using Recent = cloudwalk::Recent;
    // An entry of the account menu; an absent one is a separator line.
    struct MenuEntry {
        std::string icon;  // empty: no symbol
        std::string title;
        std::string right;  // the hint at the right end, may be empty
        platform::Color color;
        std::function<void()> act;
    };

    explicit CloudView(const platform::Rect& frame = {});
    ~CloudView() override;

    std::weak_ptr<CloudPanel> owner;  // closes the panel, holds the feed
    Tab tab = Tab::home;
    bool homeHD = false;
    bool menuOpen = false;
    bool snoozeOpen = false;
    Date menuAt;
    platform::TextField* const mail;  // the sign-in form's fields, hidden until the form shows
    platform::TextField* const pass;
    platform::TextField* const code;
    std::optional<std::vector<std::string>> demoDrives;
    bool ask2fa = false;
    bool adding = false;
    bool logging = false;
    std::string loginError;
    platform::TextField* search = nullptr;  // made by build
    platform::Point mouse = outside;
    platform::ClickTargets rects;
    std::vector<Recent> items;
    std::vector<std::pair<std::string, int>> folders;
    std::vector<std::string> results;
    double scroll = 0;        // how far the column is scrolled up, never negative
    platform::Rect menuCard;  // where the account menu's card was last drawn
    Date openedAt;
    // The 1/30 s redraw clock of the opening animations, made by build. It ticks only while one
    // is under way and the panel shows: a drawing inside one (or `wakeClock`) starts it, and it
    // stops at the first tick past it or while the panel is hidden. Its ticks keep the grid of a
    // clock started with build and never stopped, so the frames and their times are the same.
    QTimer* timer = nullptr;

    static constexpr Date distantPast{};

    // The fields, the hover tracking and the redraw timer. Runs once; later calls do nothing.
    void build();
    // Shows and hides the search and sign-in fields for the current state, and redraws.
    void layoutLogin();
    // Rereads the cloud folder's recent files and folders, and redraws.
    void reload();
    void toggleMenu();
    // An opening animation may have started (`openedAt` moved): the clock runs from its next tick.
    void wakeClock();
    // The search text changed: the matches are found again and the column starts at its top.
    void searchChanged();

    bool showLogin() const;
    // The appear animation's eased progress, 1 from 0.35 s after `openedAt` on.
    double appear() const;

    // Sign-in (cloud_login.cpp).
    void drawLogin(const platform::Rect& rect);
    void loginEnter(platform::TextField* sender);  // Return or keypad Enter in a field
    void doLogin();
    void endLogin();
    void startAdding();

    // The drawing steps of the signed-in view. `y` is the column's running top, advanced past
    // what is drawn; x and w are the column's left edge and width; `t` and `appear` the tab's
    // appear progress (cloud_home.cpp, cloud_tabs.cpp, cloud_menu.cpp).
    void drawHome(double x, double width, double& y, double t);
    void banner(double x, double width, double& y, const std::string& icon, const std::string& title,
                const std::string& body, const std::string& primary, std::function<void()> action);
    void fileRow(double x, double width, double& y, const std::string& path, const std::string& sub, double alpha,
                 bool isFolder = false);
    void drawResults(double& y, double x, double w);
    // The drive section of the home tab (cloud_drives.cpp), and its rows: the drives attached, in
    // the mount table's order, then the shared paths not among them, in the order shared.
    void drawHD(double x, double width, double& y);
    static std::vector<std::string> driveRows(const std::vector<std::string>& attached,
                                              const std::vector<std::string>& shared);
    void drawFooter(double x, double w);
    void drawFolders(double& y, double x, double w, double appear);
    void drawActivity(double& y, double x, double w, double appear);
    void drawMenu(const platform::Rect& r);
    // The account menu's entries as they stand now, built afresh on every draw.
    std::vector<std::optional<MenuEntry>> menuEntries();
    // The card's height for these entries: 29 per entry, 11 per separator, and 138.
    static double menuHeight(const std::vector<std::optional<MenuEntry>>& entries);
    // "Até amanhã às 8h": 08:00 local time on the calendar day after `now`'s; when that day has
    // no 08:00 the next time it has, when it has two the first.
    static Date tomorrowAtEight(Date now);

    // A click target drawn now. While the content column is drawn it is cut to the column's
    // clip, and one wholly outside it is not registered: a row scrolled out of sight takes no
    // click.
    void target(const platform::Rect& rect, std::function<void()> action);
    // While it lives, the drawing is clipped to the content column and targets are cut to it.
    class ColumnClip {
    public:
        explicit ColumnClip(CloudView& view);
        ~ColumnClip();
        ColumnClip(const ColumnClip&) = delete;
        ColumnClip& operator=(const ColumnClip&) = delete;

    private:
        CloudView& view_;
    };
    // The column's clip in a view of `bounds`.
    static platform::Rect columnRect(const platform::Rect& bounds);

    // Drawing helpers, also for other windows.
    // The symbol tinted in `color`, centred on `center`; an unknown name draws nothing.
    static void sym(const std::string& name, double size, const platform::Color& color, platform::Point center,
                    platform::Weight weight = platform::Weight::regular);
    // "agora", "há N min", "há N h", "ontem", "há N dias".
    static std::string ago(Date date, Date now = std::chrono::system_clock::now());
    // A byte count in decimal units, the Brazilian way: "N bytes" below 1 000, KB without
    // decimals, MB with 1, GB and TB with 2, a decimal comma, trailing zeros dropped.
    static std::string size(double bytes);
    // The account's round avatar: its photo clipped to the oval, else its initials ("HL" when
    // it has none) on the accent gradient.
    static void drawAvatar(const Account::Me& me, const platform::Rect& rect);
    // The name of the folder holding `path` (the cloud folder's own for a file directly in it).
    static std::string folderName(const std::string& path);
    // The unread count on the activity tab: none at 0, "9+" above 9.
    static std::optional<std::string> badgeText(int unread);

    // "--preview-cloud": `tabWord` ("home", "folders", "activity"; any other gives home)
    // selected, no animation, on an opaque #1B2233 host, saved as a PNG at the backing scale.
    // Returns what went wrong, empty on success.
    std::string renderPreview(const std::string& path, const std::string& tabWord);

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseDown(const platform::MouseEvent& event) override;
    bool scrollWheel(const platform::ScrollEvent& event) override;
    bool keyDown(const platform::KeyEvent& event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoved(const platform::MouseEvent& event) override;
    void mouseExited(const platform::MouseEvent& event) override;

private:
    void tick();
    platform::Rect searchFrame() const;
    void drawRail(const platform::Rect& bounds);
    void drawTabButton(int index);
    void link(const std::string& title, double y, std::function<void()> action);
    void loginFinished(std::optional<bool> needsCode, const std::string& error);
    void closeOwner();
    int unread() const;
    std::shared_ptr<CloudHost> host() const;
    // Closes the menu, lays the fields out again and closes the panel.
    void closeAll();
    void snooze(Date until);
    // The icon of a file or folder for a row: the theme's for its type, else a symbol.
    void drawIcon(const std::string& path, bool isFolder, const platform::Rect& square, double alpha);

    Qt::KeyboardModifiers clickModifiers_;  // of the mouse-down being handled

    std::optional<platform::Rect> columnClip_;
    QElapsedTimer clockStart_;  // where the redraw clock's grid starts
    platform::Task signIn_;
};
