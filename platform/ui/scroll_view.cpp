#include "platform/ui/scroll_view.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/ui/view.h"

namespace platform {

namespace {

// The thin scroller over the document: a rounded handle in the window's text colour, dragged or
// clicked above and below for a page. It drives the area's own (hidden) scroll bar, which keeps
// the range, the page step and the wheel.
class Scroller : public QWidget {
public:
    Scroller(QScrollBar* bar, QWidget* parent) : QWidget(parent), bar_(bar) {
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        QObject::connect(bar, &QScrollBar::rangeChanged, this, [this] { follow(); });
        QObject::connect(bar, &QScrollBar::valueChanged, this, [this] { update(); });
    }

    // Where the handle lies in the scroller's own coordinates.
    QRectF handle() const {
        double range = std::max(bar_->maximum() - bar_->minimum(), 0);
        double page = std::max(bar_->pageStep(), 1);
        double length = std::max(30.0, height() * page / (range + page));
        length = std::min(length, double(height()));
        double share = range > 0 ? double(bar_->value() - bar_->minimum()) / range : 0;
        return {0, (height() - length) * share, double(width()), length};
    }

    void follow() {
        setVisible(bar_->maximum() > bar_->minimum());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = palette().color(QPalette::Text);
        color.setAlphaF(dragging_ || hovered_ ? 0.45 : 0.25);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(handle(), width() / 2.0, width() / 2.0);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return event->ignore();
        QRectF knob = handle();
        double y = event->position().y();
        if (knob.contains(event->position())) {
            dragging_ = true;
            grabOffset_ = y - knob.top();
        } else {
            bar_->setValue(bar_->value() + (y < knob.top() ? -bar_->pageStep() : bar_->pageStep()));
        }
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        bool over = handle().contains(event->position());
        if (over != hovered_) {
            hovered_ = over;
            update();
        }
        if (!dragging_) return;
        QRectF knob = handle();
        double travel = height() - knob.height();
        if (travel <= 0) return;
        double share = std::clamp((event->position().y() - grabOffset_) / travel, 0.0, 1.0);
        bar_->setValue(bar_->minimum() + int(std::lround(share * (bar_->maximum() - bar_->minimum()))));
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        dragging_ = false;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = false;
        update();
    }

private:
    QScrollBar* bar_;
    bool dragging_ = false, hovered_ = false;
    double grabOffset_ = 0;
};

}  // namespace

ScrollView::ScrollView(const Rect& frame, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar stays hidden and keeps the range; the thin scroller above shows it, over
    // the document, so the page keeps its whole width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The document sizes itself; the area only keeps its width.
    setWidgetResizable(false);
    // Nothing filled, and no style sheet: one would give every control inside the desktop's
    // palette instead of the window's colours.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    scroller_ = new Scroller(verticalScrollBar(), this);
    static_cast<Scroller*>(scroller_)->follow();
    setFrame(frame);
}

void ScrollView::setFrame(const Rect& frame) {
    setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
}

void ScrollView::setDocumentView(View* view) {
    document_ = view;
    setWidget(view);
    followWidth();
    scroller_->raise();
}

Size ScrollView::contentSize() const {
    return {double(viewport()->width()), double(viewport()->height())};
}

void ScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    followWidth();
    placeScroller();
}

bool ScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) followWidth();
    if (event->type() == QEvent::Wheel) {
        // A touchpad gives pixels: the page moves by exactly that much. Notches go to the bar,
        // which moves a few lines per notch.
        auto* wheel = static_cast<QWheelEvent*>(event);
        QPoint pixels = wheel->pixelDelta();
        if (!pixels.isNull() && pixels.y() != 0) {
            QScrollBar* bar = verticalScrollBar();
            int before = bar->value();
            bar->setValue(before - pixels.y());
            wheel->setAccepted(bar->value() != before);
            return true;
        }
    }
    return QScrollArea::viewportEvent(event);
}

void ScrollView::followWidth() {
    if (!document_) return;
    int width = viewport()->width();
    if (document_->width() != width) document_->resize(width, document_->height());
}

void ScrollView::placeScroller() {
    scroller_->setGeometry(width() - scrollerWidth - scrollerInset, scrollerInset, scrollerWidth,
                           std::max(height() - 2 * scrollerInset, 0));
    scroller_->raise();
}

}  // namespace platform
