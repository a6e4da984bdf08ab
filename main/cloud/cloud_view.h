#pragma once
// The one hand-drawn view of the cloud panel (400 × 560 points): the sign-in form while nobody
// is signed in or an account is being added, else the rail with the logo, three tabs, the
// website button and the avatar, the search box, the clipped content column, the footer and
// the account menu on top. Everything is drawn afresh on every redraw; clicks go through the
// targets the drawing registered, the last registered first. Main thread only.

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
#include "platform/task/task.h"
#include "platform/ui/click_targets.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

class CloudPanel;

class CloudView : public platform::View {
public:
    using Date = std::chrono::system_clock::time_point;
    enum class Tab { home, folders, activity };

    // A recent file of the home tab: its path, modification date and whether it is a folder.
    struct Recent {
        std::string path;
        Date date;
        bool folder = false;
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
    double scroll = 0;  // how far the column is scrolled up, never negative
    Date openedAt;
    QTimer* timer = nullptr;  // made by build, runs for the life of the view

    static constexpr Date distantPast{};

    // The fields, the hover tracking and the redraw timer. Runs once; later calls do nothing.
    void build();
    // Shows and hides the search and sign-in fields for the current state, and redraws.
    void layoutLogin();
    // Rereads the cloud folder's recent files and folders, and redraws.
    void reload();
    void toggleMenu();
    // The search text changed: the column starts at its top again.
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
    // The unread count on the activity tab: none at 0, "9+" above 9.
    static std::optional<std::string> badgeText(int unread);

    // "--preview-cloud": `tabWord` ("home", "folders", "activity"; any other gives home)
    // selected, no animation, on an opaque #1B2233 host, saved as a PNG at the backing scale.
    // Returns what went wrong, empty on success.
    std::string renderPreview(const std::string& path, const std::string& tabWord);

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseDown(const platform::MouseEvent& event) override;
    void scrollWheel(const platform::ScrollEvent& event) override;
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

    std::optional<platform::Rect> columnClip_;
    platform::Task signIn_;
};
