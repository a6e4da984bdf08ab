#pragma once
// A scroll view as the Mac's document windows use: a thin vertical scroller laid over the
// document's right edge where the document is taller than the visible area (so a page of fixed
// width keeps it), no horizontal one, no frame and no background of its own (the window's
// colour shows through). The document view keeps the visible width as that changes and sets its
// own height. The wheel scrolls by notches, a touchpad by its pixel deltas; views inside hand on
// the wheel they do not use (platform::View::scrollWheel).

#include <QScrollArea>

#include "platform/ui/geometry.h"

namespace platform {

class View;

class ScrollView : public QScrollArea {
public:
    ScrollView(const Rect& frame, QWidget* parent);

    void setFrame(const Rect& frame);
    // Takes `view` as the scrolled document (the scroll view owns it from now on); its width
    // becomes the visible width.
    void setDocumentView(View* view);
    View* documentView() const { return document_; }
    // The size of the visible area: the document's superview.
    Size contentSize() const;
    // The scroller drawn over the document: shown only while there is something to scroll.
    QWidget* scroller() const { return scroller_; }

    // The scroller's width and its distance from the right edge.
    static constexpr int scrollerWidth = 6;
    static constexpr int scrollerInset = 2;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void followWidth();
    void placeScroller();
    View* document_ = nullptr;
    QWidget* scroller_ = nullptr;
};

}  // namespace platform
