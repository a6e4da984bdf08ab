#pragma once
// The on/off switch of the preferences rows: a rounded track that turns blue as its knob slides
// right. The knob eases towards its end at 60 Hz and the timer stops once it is there, so a
// resting switch costs nothing. A user's toggle (a release inside, or an assistive press) calls
// `action`; setting `isOn` from code only moves the knob. Assistive technologies see a checkbox.

#include <QTimer>
#include <functional>

#include "platform/ui/view.h"

class HVSwitch : public platform::View {
public:
    HVSwitch(bool isOn, std::function<void(bool)> action);

    // The switch as painted into any rectangle of the current graphics context, with the knob at
    // `k` (0 at the left end, off; 1 at the right end, on). The cloud panel paints its drive rows'
    // switches with it.
    static void draw(const platform::Rect& rect, double k);

    bool isOn() const { return on_; }
    void setOn(bool on);  // animates the knob, never calls `action`
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);  // a disabled switch shows at 40 % and toggles nothing
    double alpha() const { return enabled_ ? 1 : 0.4; }
    std::function<void(bool)> action;

    // What an assistive technology's press does: the user's toggle while enabled, nothing
    // otherwise. Reports success in both cases.
    bool performPress();

    // The knob's position, what is drawn, and one 1/60 s step of its easing (the timer's tick).
    double knob() const { return k_; }
    bool animating() const { return timer_.isActive(); }
    void step();

protected:
    void draw(const platform::Rect& dirtyRect) override;
    void mouseDown(const platform::MouseEvent&) override {}
    void mouseUp(const platform::MouseEvent& event) override;

private:
    void toggle();
    void animate();

    bool on_;
    bool enabled_ = true;
    double k_;
    double target_ = 0;
    QTimer timer_;  // a child of the switch: it never outlives it
};
