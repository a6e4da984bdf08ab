#pragma once
// The main panel's 1/30 s step, run only while it has something to do. The ticks keep the grid
// of a timer that never stops (tick n falls n/30 s after the start), so what is drawn, and on
// which tick, is what a step on every tick would draw: while nothing moves the ticks in between
// are only counted (PanelView::rest) and the timer sleeps until the next tick that can change
// the picture: the next one while something moves, the next third while something lives, the
// next thirtieth while a figure waits to be shown or a verified job blinks, none at all when the
// panel is still or hidden. Every event that can start motion wakes it for the next tick.
// Main thread only.

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class PanelView;

class StepTimer {
public:
    using Date = std::chrono::system_clock::time_point;

    explicit StepTimer(PanelView* view);
    ~StepTimer();
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

    // The grid starts now; its first tick falls one step later.
    void start();
    void stop();
    // Something happened that can start motion: the step runs at the grid's next tick.
    void wake();
    // A figure the panel shows changed and asked for no redraw: it is drawn on the next
    // thirtieth tick, the idle panel's frame, unless the panel draws sooner anyway.
    void changed();

    bool running() const { return armed_.has_value(); }
    // The tick the timer waits for, counted from the start, and when it falls.
    std::optional<long long> armedTick() const { return armed_; }
    Date timeOf(long long tick) const;
    // Runs the armed tick; the timer calls it when it fires.
    void fire();

    // Tests fire the ticks themselves, on their own clock: nothing waits on the main loop.
    void setManual(bool manual) { manual_ = manual; }
    // Whether the panel can be seen; a hidden panel's picture waits for it to show.
    std::function<bool()> onScreen;

private:
    long long tickAt(Date date) const;  // the last tick at or before `date`
    void catchUp();                     // the still ticks up to now
    void schedule();
    void arm(long long tick);

    QPointer<PanelView> view_;
    QTimer timer_;
    Date origin_;
    long long last_ = 0;  // the last tick the view has been given
    std::optional<long long> armed_;
    bool pending_ = false;  // a changed figure waits for its frame
    bool started_ = false;
    bool manual_ = false;
};
