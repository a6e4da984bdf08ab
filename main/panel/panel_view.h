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

#include "main/design/design.h"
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

class Assistant;
class Model;
class QLineEdit;
class StepTimer;
struct AppUse;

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
    QLineEdit* chatField = nullptr;  // the chat's input, made on first need, a child of the view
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

    // ---- Resting between ticks (step_timer.h runs the step only while it has work).
    // How often the last step asked for a redraw: every tick while something moves (an easing,
    // a toast, the first moments of a mode or a drawer), every third tick while something lives
    // (keep-awake, a copy, a job that needs the user, an answer awaited), every thirtieth else.
    enum class Pace { moving, third, thirtieth };
    Pace pace() const { return pace_; }
    // `ticks` ticks in which nothing moves, as the step would run them: only the clock and the
    // counter advance.
    void rest(long long ticks);
    // At the thirtieth pace the picture still changes with the clock: a job being verified
    // blinks its dot.
    bool pulsesAtRest() const;
    // The timer that runs the step, when one does; every change that can start motion wakes it.
    StepTimer* stepTimer = nullptr;
    void wakeStep();
    // Marks the view for drawing and wakes the step: whatever asked for the redraw may also
    // have started motion (a drawer, a mode, keep-awake, an answer on its way).
    void setNeedsDisplay();
    // Something the panel shows changed outside it with no redraw of its own (a statistics
    // sample, the battery, the junk found, the job): drawn on the tick where the idle panel
    // draws, as a step running on every tick would draw it.
    void dataChanged();
    // The values of the statistics the current form draws (the system view and strip, a detail
    // drawer); empty when it draws none. A sample that leaves it alone changes nothing on screen.
    std::string statisticsKey() const;
    // What every form draws of the job: its state, texts, figures and the alert's buttons.
    std::string jobKey() const;
    // The job poll's redraw: only when what the panel draws of the job changed, or when the
    // picture is not at rest anyway.
    void jobPolled();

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

    // ---- The drawers' frame and what they share (panel_drawers.cpp).
    // Where every drawer's card starts: 8 points under the full panel.
    static double drawerTop();
    // The detail, keep-awake and chat drawers' card: (pad - 4, drawerTop, width - 2 (pad - 4),
    // the shown drawer's height - 14).
    platform::Rect drawerCard(double pad) const;
    // The index-th element's entrance, 0...1: eased in over `dur` seconds starting index x step
    // after the drawer switched, times the drawer's own opening.
    double stagger(int index, double step = 0.05, double dur = 0.35) const;
    // The same for an element that starts `delay` seconds after the switch.
    double entranceAfter(double delay) const { return stagger(1, delay); }
    void card(const platform::Rect& rect, const platform::Color& tint = Color::hvBlueLight, double a = 1);
    // A capsule button; it takes clicks (through drawerRects) only once a is above 0.6.
    void pillButton(const platform::Rect& rect, const std::string& title, bool primary,
                    const platform::Color& color = Color::hvBlue, double a = 1, const std::string& symbolName = {},
                    std::function<void()> action = {});
    // The button's two halves, for a drawer that keeps its drawing (drawKept) but registers its
    // targets on every frame.
    void pillFace(const platform::Rect& rect, const std::string& title, bool primary, const platform::Color& color,
                  double a, const std::string& symbolName) const;
    void pillTarget(const platform::Rect& rect, double a, std::function<void()> action);
    // `text` word-wrapped over at most `lines` lines from the rectangle's top-left corner, the
    // last one cut with "…"; the rectangle's own height is not used.
    static void wrapped(const std::string& text, const platform::Font& font, const platform::Color& color,
                        const platform::Rect& in, int lines = 2);
    struct Level {
        std::string label;
        platform::Color color;
    };
    // "Tranquilo" below `moderate`, "Moderado" below `high`, "Alto" from there.
    static Level level(double value, double moderate, double high);
    // The application's 16 x 16 icon from its desktop entry's theme icon; null without one.
    // Looked up once per path for the view's life.
    const QImage& icon(const AppUse& app);
    // 1.6 GB, 1000 MB, 0 KB: decimal units.
    static std::string fmtBytes(double bytes);

    // ---- The four detail drawers under the system tiles (panel_detail.cpp): n = 0 processor,
    // 1 graphics card, 2 memory, 3 disk.
    struct DetailRow {
        std::string name;  // as shown: 27 characters or more cut to 25 and "…"
        std::optional<std::string> path;
        double share = 0;  // of the bar's track, 0...1
        std::string value;
    };
    // The drawer's figure, a share 0...1, and its accent colour.
    double detailFigure(int n) const;
    platform::Color detailAccent(int n) const;
    // The applications the drawer lists now, from the last process sample.
    std::vector<DetailRow> detailRows(int n) const;
    static std::string detailName(const std::string& name);
    // The line in place of the rows: "Medindo…" until the first sample is in.
    std::string detailEmptyLine(int n) const;
    // The memory drawer's swap line and the graphics drawer's temperature note; true when they warn.
    std::pair<std::string, bool> swapLine() const;
    std::pair<std::string, bool> temperatureNote() const;
    // The disk drawer's junk header, with the total of every item found.
    std::string junkHeader() const;
    void drawDetail(int n, double pad);
    // Asks, then empties the desktop's trashes off the main thread; the junk scan and a toast
    // follow.
    void emptyTrash();

    // ---- The keep-awake drawer (panel_cafe.cpp): six chips that fly out of the "cafe" tool,
    // and while keep-awake is on the time left, its ring and a pause pill.
    struct CafeChip {
        std::string label;
        double hours;
    };
    static const std::vector<CafeChip>& cafeChips();
    // Chip j (0...5) where it stands now, flying from under the tool into its slot, and its entrance.
    std::pair<platform::Rect, double> cafeChipRect(int j, double pad) const;
    // The title and the line under it, off or on.
    std::pair<std::string, std::string> cafeTexts() const;
    void drawCafe(double pad);
    // The chips' and the pause pill's actions: start or stop, confirm with a toast, close.
    void chooseCafe(double hours);
    void pauseCafe();

    // ---- The assistant's drawer (panel_chat.cpp).
    struct ChatLayout {
        platform::Rect card, area, box, send, clear;
    };
    ChatLayout chatLayout(double pad) const;
    platform::Rect chatFieldFrame(double pad) const;
    // One bubble's text: "**" pairs set in semibold (cyan in the assistant's), "\r" removed.
    static platform::AttributedText chatAttributed(const std::string& text, bool user);
    // The three questions offered while the conversation is empty.
    std::vector<std::string> chatSuggestions() const;
    void drawChat(double pad);
    // Every tick: the field is there, placed and shown only while the chat drawer is open.
    void syncChatField();
    void focusChat();
    // The field's question, trimmed; nothing blank and nothing while an answer is awaited.
    void sendChat();
    void ask(const std::string& question);
    bool scrollWheel(const platform::ScrollEvent& event) override;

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
    // The settled toast's top: just under the system view's names line (its box ends at 122 + 13),
    // so the pill lies over the lines below it whole and clears the tools' row at 160 by 2 points.
    static constexpr double toastTop = 135;

private:
    Drawer userDrawer_ = Drawer::none();
    Pace pace_ = Pace::thirtieth;
    std::string polledJob_;
    // The window follows the pointer from a press that no target took until the release.
    struct Drag {
        platform::Point pointer;  // desktop coordinates
        QPoint windowOrigin;
        QWidget* window = nullptr;
    };
    std::optional<Drag> drag_;
    platform::Menu contextMenu_;
};
