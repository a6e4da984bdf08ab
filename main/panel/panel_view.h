#pragma once
// The floating main panel's one hand-drawn view: its state, the click targets its drawings
// register, its animation tick and its pointer input. It shows the active transfer or the
// system's statistics, as a 300 x 52 strip or as the full panel with a drawer below. Main
// thread only.

#include <QImage>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/panel/panel_actions.h"
#include "main/panel/panel_host.h"
#include "main/panel/panel_types.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/menu.h"
#include "platform/ui/path.h"
#include "platform/ui/symbol.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

class Model;

class PanelView : public platform::View {
public:
    using Mode = PanelMode;
    using Drawer = PanelDrawer;
    using Date = std::chrono::system_clock::time_point;
    struct Toast {
        std::string text;
        Date shownAt;
    };

    explicit PanelView(const platform::Rect& frame = {}, QWidget* parent = nullptr);

    Model* model = nullptr;  // the application's job model, which outlives the view
    std::weak_ptr<PanelHost> app;
    bool compact = false;
    double phase = 0;  // seconds of animation time, 1/30 per tick
    bool hovering = false;
    double hoverT = 0;
    double alertT = 0;
    std::vector<std::pair<platform::Rect, std::function<void()>>> buttonRects;  // the alert's buttons
    Mode mode = Mode::system;
    std::vector<std::pair<platform::Rect, std::string>> toolRects;  // by tool name
    platform::Rect transferLineRect;
    std::optional<Toast> toast;
    Drawer shownDrawer = Drawer::none();
    double drawerT = 0;
    Date drawerOpenedAt;
    Date modeChangedAt = Date::min();
    std::vector<platform::Rect> tileRects;
    std::vector<std::pair<platform::Rect, std::function<void()>>> drawerRects;
    double chatScroll = 0;
    std::map<std::string, QImage> iconCache;
    platform::Point mouse = outside;
    int frameN = 0;

    Drawer userDrawer() const { return userDrawer_; }
    // Runs drawerChanged() when the drawer differs from the one before.
    void setUserDrawer(const Drawer& drawer);
    void drawerChanged();

    // The job needs the user and the panel shows the transfer.
    bool showAlert() const;
    // The drawer the panel is sized for and slides towards.
    Drawer drawer() const;
    double drawerAge() const;
    void showToast(const std::string& text);

    platform::Point closeCenter() const;
    platform::Point minCenter() const;
    static bool hit(platform::Point a, platform::Point b);

    // One 1/30 s tick; true when the view must be redrawn now.
    bool step();
    static double ease(double x) { return x * x * (3 - 2 * x); }

    // Mode switch of the toolbar, the transfer line and the status menu: stamps the change,
    // closes a detail or alert drawer, stores "mode" and resizes.
    void setMode(Mode mode);
    // Opens the job's destination when it is an existing folder (the worker writes it).
    void openFolder();

    // ---- Commands (panel_actions.cpp): the right click's menu and the actions it and the
    // alert's buttons name. Those that need the application do nothing once it is gone.
    std::vector<PanelMenuItem> menuItems() const;
    void rightMouseDown(const platform::MouseEvent& event) override;
    void perform(PanelAction action);
    void newTransfer();
    void resume();
    void toggleCompact();
    void openLog();
    void openReport();
    void quit();
    void hidePanelAction();
    void pauseCopy();
    void unpause();
    void openStorage();
    void openDiskUtility();
    void revealDone();
    void lowerMargin();

    // ---- The toolbar under both bodies and its toast (panel_toolbar.cpp).
    struct Tool {
        std::string id;  // what toolClicked takes
        std::string symbol;
        std::string label;
        platform::Color color;  // the tool's own; the icon turns to text colour while hovered
        bool active = false;
        platform::Rect rect;
        bool hover = false;
        bool background = false;
        platform::Color iconColor;
    };
    // The six tools as the state and the pointer make them now; none without the application.
    std::vector<Tool> tools(double pad = 18) const;
    void drawToolbar(double pad);
    void toolClicked(const std::string& id);
    void drawToast();

    // ---- The full panel (panel_card.cpp): its frame around the transfer card or the system view.
    // The body's opacity in the cross-fade after a mode change, 0...1.
    double modeFade() const;
    void drawTransferCard(const Model& model, double p, double e, double pulse);
    // The card's job name: 23 characters or more cut to 21 and "…", upper-cased.
    static std::string cardName(const std::string& name);
    // "▸ " + the current part (else the source) + "  ·  parte k/n".
    static std::string detailText(const JobStatus& status);

    // ---- The system view (panel_system.cpp) and the system strip (panel_compact_system.cpp).
    void drawSystem(const Model& model, double t, double pad, double blink);
    // Tile i's entrance, 0...1, staggered 0.07 s apart after a mode change.
    double tileEntrance(int i) const;
    struct StatusLine {
        std::string text;
        platform::Color color;
        double kern = 0;
    };
    // The strip's figures ("CPU 34%   GPU 18%   RAM 58%   ") and its status line.
    platform::AttributedText figuresText() const;
    StatusLine compactSystemStatus() const;

    // ---- The drawer under the full panel and its alert (panel_alert.cpp).
    std::vector<PanelButton> alertButtons() const;
    void drawDrawer(const Model& model, double pad, double blink);
    void drawAlert(const Model& model, double pad, double blink);

    static double secondsSince(Date date);

    // ---- Drawing (panel_draw.cpp). Every form is a function of the fields above.
    void draw(const platform::Rect& dirtyRect) override;
    void drawCompact(const Model& model, double p, double e);
    void drawCompactSystem(double e);
    void drawFull(const Model& model, double p, double e);
    // The glass card over the bounds; its outline for clipping and edges.
    platform::Path background(double radius);

    // A system symbol in one colour, drawn centred by drawSymbol; none when there is no such symbol.
    struct TintedSymbol {
        platform::Symbol symbol;
        platform::Color color;
    };
    static std::optional<TintedSymbol> symbol(const std::string& name, double size, const platform::Color& color,
                                              platform::Weight weight = platform::Weight::regular);
    static void drawSymbol(const std::optional<TintedSymbol>& image, platform::Point center);
    void drawPill(const std::string& label, const platform::Color& color, double t, bool pulse);
    void drawButton(platform::Point center, bool minus, double t);
    void drawSteam(platform::Point at, double scale = 1);
    static void sparkline(const std::vector<double>& values, const platform::Rect& rect, const platform::Color& color);

    // The strip's "name · amount": a name of 13 characters or more (as the user counts them)
    // cut to 11 and "…".
    static std::string compactName(const Model& model);

    void mouseDown(const platform::MouseEvent& event) override;
    void mouseDragged(const platform::MouseEvent& event) override;
    void mouseUp(const platform::MouseEvent& event) override;
    void mouseEntered(const platform::MouseEvent& event) override;
    void mouseExited(const platform::MouseEvent& event) override;
    void mouseMoved(const platform::MouseEvent& event) override;

    // How long a toast shows before its drawing, or the tick, clears it.
    static constexpr double toastLife = 2.6;

private:
    Drawer userDrawer_ = Drawer::none();
    // The window follows the pointer from a press that no target took until the release.
    struct Drag {
        platform::Point pointer;  // desktop coordinates
        QPoint windowOrigin;
        QWidget* window = nullptr;
    };
    std::optional<Drag> drag_;
    platform::Menu contextMenu_;
};
