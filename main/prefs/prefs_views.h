#pragma once
// The hand-drawn views of the preferences window besides its switch: the sidebar's rows, the
// page container, the glass background with its sidebar band, the account's picture and the
// storage bar.

#include <QPointer>
#include <functional>
#include <string>

#include "platform/ui/view.h"

class CloudView;

// One row of the sidebar: a symbol and a title, blue while its page is shown, lighter under the
// mouse. Assistive technologies see a button named by the title.
class SideItem : public platform::View {
public:
    SideItem(std::string id, std::string symbol, std::string title, std::function<void()> act);

    const std::string id;
    const std::string symbol;
    const std::string title;
    const std::function<void()> act;

    bool on() const { return on_; }
    void setOn(bool on);  // redraws
    bool over() const { return over_; }
    void setOver(bool over);  // redraws

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseEntered(const platform::MouseEvent&) override { setOver(true); }
    void mouseExited(const platform::MouseEvent&) override { setOver(false); }
    void mouseDown(const platform::MouseEvent&) override;

private:
    bool on_ = false;
    bool over_ = false;
};

// A page: its rows are laid out from the top, and it draws nothing of its own.
class FlipView : public platform::View {
public:
    using platform::View::View;
};

// The window's glass: the dark fill whose opacity follows the "glass" setting at every draw
// (alpha (1 − glass) × 0.7 + 0.12), and the darker band under the sidebar.
class GlassView : public platform::View {
public:
    using platform::View::View;
    static constexpr double sidebarWidth = 216;
    static double fillAlpha(double glass) { return (1 - glass) * 0.7 + 0.12; }

protected:
    void draw(const platform::Rect& dirtyRect) override;
};

// The signed-in account's round picture, drawn the cloud panel's way; blank once the panel's
// view is gone.
class AvatarView : public platform::View {
public:
    using platform::View::View;
    QPointer<CloudView> host;

protected:
    void draw(const platform::Rect& dirtyRect) override;
};

// The storage bar: a light track and the used share in cyan, never thinner than 6 points while
// anything is used.
class BarView : public platform::View {
public:
    using platform::View::View;
    double frac = 0;

protected:
    void draw(const platform::Rect& dirtyRect) override;
};
