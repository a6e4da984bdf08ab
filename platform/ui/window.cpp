#include "platform/ui/window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/ui/view.h"

namespace platform {

namespace {

// The content view paints the window's colour itself, so that a render of it (a preview)
// shows the same background as the screen.
class Background : public View {
public:
    Background(const Rect& frame, const Color& color, QWidget* parent) : View(frame, parent), color_(color) {}

protected:
    void draw(const Rect&) override { fillRect(bounds(), color_); }

private:
    Color color_;
};

std::function<std::optional<Rect>()>& avoidedFrame() {
    static std::function<std::optional<Rect>()> frame;
    return frame;
}

QPalette paletteOf(const WindowColors& colors) {
    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, colors.background.qt());
        palette.setColor(group, QPalette::AlternateBase, colors.background.qt());
        palette.setColor(group, QPalette::Base, colors.surface.qt());
        palette.setColor(group, QPalette::Button, colors.surface.qt());
        palette.setColor(group, QPalette::ToolTipBase, colors.surface.qt());
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
            palette.setColor(group, role, (disabled ? colors.dimText : colors.text).qt());
        }
        palette.setColor(group, QPalette::PlaceholderText, colors.dimText.qt());
        palette.setColor(group, QPalette::Highlight, colors.accent.qt());
        palette.setColor(group, QPalette::HighlightedText, Color::white().qt());
    }
    return palette;
}

// The space between a window moved aside and the panel it avoids.
constexpr double besideGap = 12;

// The window's frame around its contents: what the window manager added the last time a window
// was seen decorated (a window shown for the first time has none yet), so the first placing
// already counts the title bar.
QMargins& lastFrameMargins() {
    static QMargins margins;
    return margins;
}

void place(QWidget& window) {
    QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QMargins margins = lastFrameMargins();
    QRect outer = window.frameGeometry(), inner = window.geometry();
    if (outer != inner) {
        margins = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
        lastFrameMargins() = margins;
    }
    Rect frame{double(inner.x() - margins.left()), double(inner.y() - margins.top()),
               double(inner.width() + margins.left() + margins.right()),
               double(inner.height() + margins.top() + margins.bottom())};
    std::optional<Rect> avoid;
    if (avoidedFrame()) avoid = avoidedFrame()();
    Rect placed = placeWindowFrame(frame, Rect::from(QRectF(screen->availableGeometry())), avoid);
    if (placed.x != frame.x || placed.y != frame.y) window.move(int(placed.x), int(placed.y));
}

}  // namespace

Rect placeWindowFrame(const Rect& frame, const Rect& visible, const std::optional<Rect>& avoid) {
    auto inside = [&](Rect r) {
        r.x = std::max(std::min(r.x, visible.maxX() - r.width), visible.x);
        r.y = std::max(std::min(r.y, visible.maxY() - r.height), visible.y);
        return r;
    };
    Rect placed = inside(frame);
    if (!avoid || placed.intersection(*avoid).width <= 0) return placed;
    // The sides that have room, each the smallest move from where the window is.
    std::vector<Rect> sides;
    auto fits = [&](const Rect& r) {
        return r.x >= visible.x && r.maxX() <= visible.maxX() && r.y >= visible.y && r.maxY() <= visible.maxY();
    };
    for (Rect side : {Rect{avoid->x - besideGap - placed.width, placed.y, placed.width, placed.height},
                      Rect{avoid->maxX() + besideGap, placed.y, placed.width, placed.height},
                      Rect{placed.x, avoid->maxY() + besideGap, placed.width, placed.height},
                      Rect{placed.x, avoid->y - besideGap - placed.height, placed.width, placed.height}}) {
        if (fits(side)) sides.push_back(side);
    }
    if (sides.empty()) return placed;
    auto distance = [&](const Rect& r) { return std::abs(r.x - placed.x) + std::abs(r.y - placed.y); };
    return *std::min_element(sides.begin(), sides.end(),
                             [&](const Rect& a, const Rect& b) { return distance(a) < distance(b); });
}

void setAvoidedFrame(std::function<std::optional<Rect>()> frame) {
    avoidedFrame() = std::move(frame);
}

void applyWindowColors(QWidget& widget, const WindowColors& colors) {
    widget.setPalette(paletteOf(colors));
}

void presentWindow(QWidget& window) {
    // Above the panels, which are kept above other windows: a window of the same layer shown
    // later goes on top of them.
    if (!(window.windowFlags() & Qt::WindowStaysOnTopHint)) {
        bool wasVisible = window.isVisible();
        window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (wasVisible) window.show();
    }
    place(window);
    window.show();
    window.raise();
    window.activateWindow();
    // The window manager decorates the window after it maps: placed again once the frame is known.
    QPointer<QWidget> shown(&window);
    QTimer::singleShot(200, &window, [shown] {
        if (shown && shown->isVisible()) place(*shown);
    });
}

void closeOnEscape(QWidget& window) {
    for (const char* key : {"Escape", "Ctrl+W"}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key)), &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, [&window] { window.close(); });
    }
}

Window::Window(const Size& contentSize, const WindowColors& colors) : QWidget(nullptr) {
    // Title bar and close button only: no minimise, no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setWindowTitle(QString());
    setFixedSize(int(contentSize.width), int(contentSize.height));
    setPalette(paletteOf(colors));
    setAutoFillBackground(true);
    content_ = new Background({0, 0, contentSize.width, contentSize.height}, colors.background, this);
    closeOnEscape(*this);
}

void Window::center() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void Window::makeKeyAndOrderFront() {
    presentWindow(*this);
}

void Window::setResizable(const Size& minimum) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint);
    setMinimumSize(int(minimum.width), int(minimum.height));
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(0, 0, width(), height());
    if (onResize) onResize({double(width()), double(height())});
}

void Window::closeEvent(QCloseEvent* event) {
    // The window stays for the next show; only its owner decides what closing means.
    event->ignore();
    hide();
    if (onClose) onClose();
}

void Window::keyPressEvent(QKeyEvent* event) {
    // Keys the controls leave alone arrive here.
    bool confirm = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (confirm && defaultButton_ && defaultButton_->isEnabled() && defaultButton_->isVisible()) {
        defaultButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace platform
