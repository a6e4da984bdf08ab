#pragma once
// What the Mac's blur behind a floating panel gives: a constant dark card under the panel's own
// glass, so the panel reads over any wallpaper, bright or dark. It fills its rounded rectangle
// with `Color::hvBacking` and keeps every child view filling it. Both floating panels sit on
// one; the desktop blurs nothing behind windows.

#include "platform/ui/view.h"

class BackingCard : public platform::View {
public:
    BackingCard(const platform::Rect& frame, double radius) : platform::View(frame), radius_(radius) {}

    double radius() const { return radius_; }
    void setRadius(double radius);

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double radius_;
};
