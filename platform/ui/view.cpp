/*
 * Translates Qt's widget events into the simpler mouse, scroll and key structures and hands them
 * to virtual methods that subclasses override. Painting opens a painter, puts it in a graphics
 * scope and calls draw. Mouse events also keep the hover point current, updating it before the
 * handler runs so that the handler can read it. For the wheel and keys, the handler's answer
 * decides whether Qt offers the event to the parent widget.
 */
#include "platform/ui/view.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/ui/graphics.h"

namespace platform {

namespace {

// Takes the common base of mouse and enter events, so both convert here; NoButton becomes `other`.
MouseEvent mouseEvent(const QSinglePointEvent* event, Qt::MouseButton button, int clickCount) {
    MouseEvent converted;
    converted.location = Point::from(event->position());
    converted.screenLocation = Point::from(event->globalPosition());
    converted.button = button == Qt::LeftButton    ? MouseEvent::Button::left
                       : button == Qt::RightButton ? MouseEvent::Button::right
                                                   : MouseEvent::Button::other;
    converted.clickCount = clickCount;
    converted.modifiers = event->modifiers();
    return converted;
}

}  // namespace

View::View(const Rect& frame, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFrame(frame);
}

Rect View::frame() const {
    return Rect::from(QRectF(geometry()));
}

void View::setFrame(const Rect& frame) {
    setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                      int(std::lround(frame.height))));
}

void View::addSubview(View* view) {
    view->setParent(this);
    // Needed because setParent hides the widget, even one that was visible before.
    view->show();
}

void View::setCursorShape(std::optional<Qt::CursorShape> shape) {
    if (shape) {
        setCursor(*shape);
    } else {
        unsetCursor();
    }
}

void View::paintEvent(QPaintEvent* event) {
    // Cleared before draw, so a setNeedsDisplay call made while drawing stays marked.
    needsDisplay_ = false;
    QPainter painter(this);
    GraphicsScope scope(painter);
    draw(Rect::from(QRectF(event->rect())));
}

void View::mousePressEvent(QMouseEvent* event) {
    // The second press of a double click reaches us through mouseDoubleClickEvent.
    int clickCount = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    MouseEvent converted = mouseEvent(event, event->button(), clickCount);
    if (event->button() == Qt::LeftButton) {
        mouseDown(converted);
    } else if (event->button() == Qt::RightButton) {
        rightMouseDown(converted);
    }
}

void View::mouseReleaseEvent(QMouseEvent* event) {
    // A release carries a click count of 1, also after the second press of a double click.
    MouseEvent converted = mouseEvent(event, event->button(), 1);
    if (event->button() == Qt::LeftButton) {
        mouseUp(converted);
    } else if (event->button() == Qt::RightButton) {
        rightMouseUp(converted);
    }
}

void View::mouseMoveEvent(QMouseEvent* event) {
    MouseEvent converted = mouseEvent(event, Qt::NoButton, 0);
    hover_ = converted.location;
    // The left button makes it a drag even with others held. With only another button down neither
    // handler runs, though the hover point has moved.
    if (event->buttons() & Qt::LeftButton) {
        mouseDragged(converted);
    } else if (event->buttons() == Qt::NoButton) {
        mouseMoved(converted);
    }
}

void View::enterEvent(QEnterEvent* event) {
    resetCursorRects();
    MouseEvent converted = mouseEvent(event, Qt::NoButton, 0);
    hover_ = converted.location;
    mouseEntered(converted);
}

void View::leaveEvent(QEvent*) {
    // A leave event carries no position, so the outside point stands in and hover tests made while
    // drawing fail.
    hover_ = outside;
    MouseEvent converted;
    converted.location = outside;
    mouseExited(converted);
}

void View::wheelEvent(QWheelEvent* event) {
    ScrollEvent scroll;
    scroll.location = Point::from(event->position());
    // Pixel deltas win when there are any; otherwise the wheel's angle is used, where 120 gives 10
    // points and 60 gives 5.
    if (!event->pixelDelta().isNull()) {
        scroll.deltaX = event->pixelDelta().x();
        scroll.deltaY = event->pixelDelta().y();
        scroll.precise = true;
    } else {
        // One notch is 120 eighths of a degree; the Mac scrolls about 10 points per notch.
        scroll.deltaX = event->angleDelta().x() / 12.0;
        scroll.deltaY = event->angleDelta().y() / 12.0;
    }
    if (scrollWheel(scroll)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void View::keyPressEvent(QKeyEvent* event) {
    KeyEvent key{event->key(), event->modifiers(), event->text().toStdString()};
    // Also gets keys that a child field ignored, such as Escape from a TextField.
    if (keyDown(key)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void View::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resetCursorRects();
}

void View::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resetCursorRects();
}

}  // namespace platform
