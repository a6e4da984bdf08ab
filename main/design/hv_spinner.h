#pragma once
// The three-dot activity indicator: dots that pulse one after the other, driven by its own
// 30 Hz timer while it runs; hidden while stopped.

#include <QTimer>
#include <memory>

#include "platform/ui/color.h"
#include "platform/ui/view.h"

class HVSpinner : public platform::View {
public:
    explicit HVSpinner(const platform::Rect& frame = {});

    platform::Color color;  // shows at the next repaint
    double phase() const { return phase_; }
    bool isSpinning() const { return timer_ != nullptr; }

    void start();  // ignored while running
    void stop();   // also hides the view

    // The alpha of dot `index` (0, 1, 2) at `phase` seconds: pulses between 0.25 and 1.
    static double dotAlpha(double phase, int index);
    // Advances the clock by one tick and repaints (what the timer runs).
    void tick();

protected:
    void draw(const platform::Rect& dirtyRect) override;

private:
    std::unique_ptr<QTimer> timer_;
    double phase_ = 0;
};
