/*
 * Counts a phase forward on timer ticks and derives the dots' alphas from it at each repaint;
 * whether the timer exists is the running state.
 */
#include "main/design/hv_spinner.h"

#include <algorithm>
#include <cmath>

#include "main/design/design.h"

HVSpinner::HVSpinner(const platform::Rect& frame) : platform::View(frame), color(Color::hvCyan) {}

void HVSpinner::start() {
    if (timer_) return;
    setHidden(false);
    // Owned by the spinner: it dies with it and never ticks a spinner that is gone.
    timer_ = std::make_unique<QTimer>();
    // Integer division makes this 33 ms, while a tick adds 1/30 s, so the phase counts ticks
    // rather than measured time.
    timer_->setInterval(1000 / 30);
    QObject::connect(timer_.get(), &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
}

void HVSpinner::stop() {
    timer_.reset();
    setHidden(true);
}

void HVSpinner::tick() {
    phase_ += 1.0 / 30;
    setNeedsDisplay();
}

double HVSpinner::dotAlpha(double phase, int index) {
    // Each dot trails the one before by 0.15 s in a cycle of about 1.05 s, and rests at 0.25 while
    // the sine is negative.
    double s = std::sin(6 * phase - 0.9 * index);
    return std::max(s, 0.0) * 0.75 + 0.25;
}

void HVSpinner::draw(const platform::Rect&) {
    platform::Rect box = bounds();
    for (int i = 0; i < 3; ++i) {
        platform::Rect dot{box.midX() - 11.5 + 9 * i, box.midY() - 2.5, 5, 5};
        platform::Path::oval(dot).fill(color.withAlpha(dotAlpha(phase_, i)));
    }
}
