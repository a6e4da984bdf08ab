#include "platform/ui/scroll_view.h"

#include <QEvent>
#include <QScrollBar>

#include "platform/ui/view.h"

namespace platform {

ScrollView::ScrollView(const Rect& frame, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The document sizes itself; the area only keeps its width.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QScrollArea { background: transparent; }");
    // A thin bar over the document's own colour, as on the Mac, not the light native trough.
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(232, 237, 255, 64); border-radius: 3px; min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    setFrame(frame);
}

void ScrollView::setFrame(const Rect& frame) {
    setGeometry(int(frame.x), int(frame.y), int(frame.width), int(frame.height));
}

void ScrollView::setDocumentView(View* view) {
    document_ = view;
    setWidget(view);
    followWidth();
}

Size ScrollView::contentSize() const {
    return {double(viewport()->width()), double(viewport()->height())};
}

void ScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    followWidth();
}

bool ScrollView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) followWidth();
    return QScrollArea::viewportEvent(event);
}

void ScrollView::followWidth() {
    if (!document_) return;
    int width = viewport()->width();
    if (document_->width() != width) document_->resize(width, document_->height());
}

}  // namespace platform
