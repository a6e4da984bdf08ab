/*
 * Paints the card as one rounded fill and hands its own size down to its child widgets on each
 * resize.
 */
#include "main/design/backing_card.h"

#include "main/design/design.h"
#include "platform/ui/path.h"

void BackingCard::setRadius(double radius) {
    if (radius == radius_) return;
    radius_ = radius;
    setNeedsDisplay();
}

void BackingCard::draw(const platform::Rect&) {
    platform::Path::roundedRect(bounds(), radius_, radius_).fill(Color::hvBacking);
}

void BackingCard::resizeEvent(QResizeEvent* event) {
    platform::View::resizeEvent(event);
    for (QObject* child : children()) {
        // `rect()` starts at 0,0, matching the parent-relative geometry a child expects.
        if (auto* view = qobject_cast<QWidget*>(child)) view->setGeometry(rect());
    }
}
