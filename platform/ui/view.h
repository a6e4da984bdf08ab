#pragma once
// A hand-drawn view as the Mac's views are: flipped (y grows downwards from the top-left
// corner), drawn in draw(rect) into the current graphics context, redrawn when marked as
// needing display, with mouse down/up/moved/dragged, enter/leave tracking, the cursor of its
// cursor rectangles, the scroll wheel and the keys that reach it.

#include <QWidget>
#include <optional>
#include <string>

#include "platform/ui/geometry.h"

namespace platform {

struct MouseEvent {
    enum class Button { left, right, other };
    Point location;        // in the view's coordinates
    Point screenLocation;  // in the desktop's coordinates (y down)
    Button button = Button::left;
    int clickCount = 1;  // 2 for the second press of a double click
    Qt::KeyboardModifiers modifiers;
};

struct ScrollEvent {
    Point location;
    double deltaX = 0;     // points; positive when the content should move right
    double deltaY = 0;     // points; positive when the content should move down
    bool precise = false;  // a touchpad's pixel deltas rather than wheel notches
};

struct KeyEvent {
    int key = 0;  // Qt::Key: Qt::Key_Escape, Qt::Key_Return...
    Qt::KeyboardModifiers modifiers;
    std::string text;  // what the key types, UTF-8; empty for keys that type nothing
};

class View : public QWidget {
public:
    explicit View(const Rect& frame = {}, QWidget* parent = nullptr);

    Rect bounds() const { return {0, 0, double(width()), double(height())}; }
    Rect frame() const;
    void setFrame(const Rect& frame);
    void addSubview(View* view);

    void setNeedsDisplay() {
        needsDisplay_ = true;
        update();
    }
    // Marked since the view last drew.
    bool needsDisplay() const { return needsDisplay_; }
    void setHidden(bool hidden) { QWidget::setHidden(hidden); }
    bool isHidden() const { return QWidget::isHidden(); }

    // Enter/leave are always reported; moves without a button only while tracking is on.
    void setTracksMouseMoves(bool on) { setMouseTracking(on); }
    // The cursor over the whole view while set; none restores the arrow.
    void setCursorShape(std::optional<Qt::CursorShape> shape);

    // The hover point: where the mouse was last seen over the view (moves are seen while
    // tracking), (-100, -100) once it has left. Hover effects test it while drawing.
    Point hoverPoint() const { return hover_; }
    static constexpr Point outside{-100, -100};

protected:
    virtual void draw(const Rect& dirtyRect) { (void)dirtyRect; }
    virtual void mouseDown(const MouseEvent&) {}
    virtual void mouseUp(const MouseEvent&) {}
    virtual void mouseMoved(const MouseEvent&) {}
    virtual void mouseDragged(const MouseEvent&) {}  // moves while the left button is down
    virtual void mouseEntered(const MouseEvent&) {}
    virtual void mouseExited(const MouseEvent&) {}
    // The right button has its own pair, as on the Mac: a right click is no left click.
    virtual void rightMouseDown(const MouseEvent&) {}
    virtual void rightMouseUp(const MouseEvent&) {}
    // True when the view used the wheel; false hands it on to the enclosing view (a scroll
    // area scrolls), as the Mac's superclass call does. Views without scrolling of their own
    // leave it at that.
    virtual bool scrollWheel(const ScrollEvent&) { return false; }
    // A key pressed while the view or one of its fields has the keyboard and the field passed it
    // on. True when the view took it; false hands it on to the enclosing view, as the Mac's
    // superclass call does.
    virtual bool keyDown(const KeyEvent&) { return false; }
    // Called when the view's cursor may need setting again (shown, resized, entered).
    virtual void resetCursorRects() {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Point hover_ = outside;
    bool needsDisplay_ = true;
};

}  // namespace platform
