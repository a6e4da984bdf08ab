#include "platform/ui/window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>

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

}  // namespace

Window::Window(const Size& contentSize, const WindowColors& colors) : QWidget(nullptr) {
    // Title bar and close button only: no minimise, no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setWindowTitle(QString());
    setFixedSize(int(contentSize.width), int(contentSize.height));
    setPalette(paletteOf(colors));
    setAutoFillBackground(true);
    content_ = new Background({0, 0, contentSize.width, contentSize.height}, colors.background, this);
}

void Window::center() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void Window::makeKeyAndOrderFront() {
    show();
    raise();
    activateWindow();
}

void Window::setResizable(const Size& minimum) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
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
