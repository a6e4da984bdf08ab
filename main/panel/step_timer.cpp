#include "main/panel/step_timer.h"

#include <cmath>

#include "main/panel/panel_view.h"
#include "platform/task/task.h"

namespace {

constexpr std::chrono::nanoseconds interval{33'333'333};  // 1/30 s, to the nanosecond

// The number of ticks from `frame` to the next frame divisible by `every`.
long long ahead(int frame, long long every) {
    return every - frame % every;
}

}  // namespace

StepTimer::StepTimer(PanelView* view) : view_(view) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    onScreen = [this] { return view_ && view_->isVisible(); };
    if (view_) view_->stepTimer = this;
}

StepTimer::~StepTimer() {
    if (view_ && view_->stepTimer == this) view_->stepTimer = nullptr;
}

void StepTimer::start() {
    origin_ = platform::clock().now();
    last_ = 0;
    started_ = true;
    arm(1);
}

void StepTimer::stop() {
    started_ = false;
    armed_.reset();
    timer_.stop();
}

StepTimer::Date StepTimer::timeOf(long long tick) const {
    return origin_ + std::chrono::duration_cast<Date::duration>(interval * tick);
}

long long StepTimer::tickAt(Date date) const {
    if (date < origin_) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date - origin_) / interval;
}

void StepTimer::catchUp() {
    long long now = tickAt(platform::clock().now());
    if (now <= last_) return;
    view_->rest(now - last_);
    last_ = now;
}

void StepTimer::wake() {
    if (!started_ || !view_) return;
    // A tick that is due runs first, as it would have before this event.
    if (armed_ && tickAt(platform::clock().now()) >= *armed_) fire();
    if (armed_ && *armed_ == last_ + 1) return;
    // Asleep, so nothing moved in the ticks passed since.
    catchUp();
    arm(last_ + 1);
}

void StepTimer::changed() {
    pending_ = true;
    wake();
}

void StepTimer::fire() {
    if (!armed_ || !view_) return;
    long long tick = *armed_;
    armed_.reset();
    view_->rest(tick - last_ - 1);
    last_ = tick;
    // The base class's mark: the step's own redraw wakes nothing.
    if (view_->step()) {
        view_->platform::View::setNeedsDisplay();
        pending_ = false;
    }
    schedule();
}

void StepTimer::schedule() {
    using Pace = PanelView::Pace;
    Pace pace = view_->pace();
    if (pace == Pace::moving) return arm(last_ + 1);
    // Nobody sees a hidden panel's frames; showing it wakes the step again.
    if (onScreen && !onScreen()) return;
    if (pace == Pace::third) return arm(last_ + ahead(view_->frameN, 3));
    if (pending_ || view_->pulsesAtRest()) return arm(last_ + ahead(view_->frameN, 30));
}

void StepTimer::arm(long long tick) {
    armed_ = tick;
    if (manual_) return;
    auto now = platform::clock().now();
    // Far behind (a busy loop): the grid moves so that this tick falls now, rather than firing
    // every missed tick at once.
    if (timeOf(tick) + interval < now) origin_ += now - timeOf(tick);
    double ms = std::chrono::duration<double, std::milli>(timeOf(tick) - now).count();
    timer_.start(std::max(0, static_cast<int>(std::ceil(ms))));
}
