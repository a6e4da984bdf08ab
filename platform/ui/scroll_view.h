#pragma once
// A scroll view as the Mac's document windows use: a vertical scroll bar where the document is
// taller than the visible area, no horizontal one, no frame and no background of its own (the
// window's colour shows through). The document view keeps the visible width as that changes
// and sets its own height.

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The visible area also narrows when the scroll bar appears.
    bool viewportEvent(QEvent* event) override;

private:
    void followWidth();
    View* document_ = nullptr;
};

}  // namespace platform
