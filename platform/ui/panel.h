#pragma once
// A floating panel: frameless, translucent, kept above normal windows and shown without
// activating the application. The key-capable kind can still take the keyboard (for text
// fields) when the user clicks into it. Window levels are the Mac's numbers, mapped onto the
// window flags the desktop understands; the panel's alpha can be faded over a duration.
// Translucency needs a compositing manager: without one (a bare X server) a panel's alpha
// cannot show, so fades take effect at once, and a rounded panel takes the shape of its
// rounded rectangle instead of drawing its corners clear.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "platform/ui/geometry.h"

namespace platform {

class View;

namespace WindowLevel {
constexpr int normal = 0;
constexpr int floating = 3;
constexpr int modalPanel = 8;
constexpr int mainMenu = 24;
constexpr int statusBar = 25;
constexpr int popUpMenu = 101;
constexpr int screenSaver = 1000;
}  // namespace WindowLevel

class Panel : public QWidget {
public:
    // `contentRect` in desktop coordinates.
    explicit Panel(const Rect& contentRect, bool keyCapable = false);
    ~Panel() override;

    bool canBecomeKeyWindow() const { return keyCapable_; }

    void setLevel(int level);
    int level() const { return level_; }
    // On every virtual desktop (X11: _NET_WM_STATE_STICKY, and _NET_WM_DESKTOP "all"), as the
    // Mac's can-join-all-spaces behaviour; applied each time the panel is shown, as is the state
    // every panel has: no taskbar or pager entry (_NET_WM_STATE_SKIP_TASKBAR, _SKIP_PAGER).
    void setOnAllDesktops(bool on) { allDesktops_ = on; }
    bool onAllDesktops() const { return allDesktops_; }
    // The desktop has no window shadow for frameless windows; the flag is kept for callers.
    void setHasShadow(bool on) { shadow_ = on; }
    bool hasShadow() const { return shadow_; }

    // The panel keeps the view as its only child, filling it.
    void setContentView(View* view);

    // The radius of the panel's rounded card, for desktops that cannot show its clear corners;
    // 0 (the default) keeps the window rectangular.
    void setCornerRadius(double radius);
    // Whether the desktop composites windows, so that alpha and clear pixels show. The offscreen
    // platform counts as compositing: there the alpha is a value that fades as it would.
    static bool compositing();
    View* contentView() const { return content_; }

    Rect frame() const;
    void setFrame(const Rect& frame);

    // Shows the panel above others without activating the application or taking the keyboard.
    void orderFrontRegardless();
    // Shows and activates it (key-capable panels then take the keyboard).
    void makeKeyAndOrderFront();
    void orderOut();
    bool isVisible() const { return QWidget::isVisible(); }

    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    // Animates the alpha to `target` over `seconds`; `completion` runs when it ends or is
    // replaced by another fade. Without compositing the alpha is set and `completion` runs at once.
    void animateAlpha(double target, double seconds, std::function<void()> completion = {});

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyFlags();
    void applyShape();

    bool keyCapable_;
    int level_ = WindowLevel::normal;
    bool shadow_ = false;
    double cornerRadius_ = 0;
    bool allDesktops_ = false;
    double alpha_ = 1;
    QPointer<View> content_;
    QPointer<QVariantAnimation> fade_;
    std::function<void()> fadeCompletion_;
};

}  // namespace platform
