/*
 * Hands work from other threads to the Qt main thread as queued calls, and can block the caller
 * until that work has run. Blocked callers share one mutex and condition variable, while a small
 * record per call settles whether the main thread or the caller acts first. The application's
 * quitting or destruction sets a flag that is never cleared, so later work is dropped and waiters
 * wake. Timers wrap a QTimer whose tick decides whether it goes on.
 */
#include "platform/loop/loop.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// Set once the application starts shutting down; waiting tasks give up then.
std::atomic<bool> shuttingDown{false};
std::mutex waitMutex;
std::condition_variable_any waitChanged;

void watchShutdown(QCoreApplication* application) {
    static std::once_flag hooked;
    std::call_once(hooked, [application] {
        QObject::connect(application, &QCoreApplication::aboutToQuit, [] {
            shuttingDown = true;
            waitChanged.notify_all();
        });
        // Covers an application destroyed without its event loop ever having announced a quit.
        QObject::connect(application, &QObject::destroyed, [] {
            shuttingDown = true;
            waitChanged.notify_all();
        });
    });
}

QCoreApplication* liveApplication() {
    auto* application = QCoreApplication::instance();
    if (!application || shuttingDown) return nullptr;
    watchShutdown(application);
    return application;
}

}  // namespace

bool isMainThread() {
    auto* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void onMain(std::function<void()> work) {
    auto* application = liveApplication();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool detail::runOnMainAndWait(const std::function<void()>& work) {
    auto* application = liveApplication();
    if (!application) return false;
    struct Handshake {
        bool started = false;
        bool done = false;
        bool abandoned = false;
    };
    // Shared, because the queued call can outlive this frame when the caller gives up.
    auto handshake = std::make_shared<Handshake>();
    QMetaObject::invokeMethod(
        application,
        [handshake, &work] {
            {
                std::lock_guard lock(waitMutex);
                if (handshake->abandoned) return;  // the caller stopped waiting; `work` is gone
                handshake->started = true;
            }
            // Runs without the mutex, so other waiters can proceed meanwhile. `work` must not
            // throw, or `done` would stay false.
            work();
            {
                std::lock_guard lock(waitMutex);
                handshake->done = true;
            }
            waitChanged.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(waitMutex);
    auto token = currentToken();
    waitChanged.wait(lock, token, [&] { return handshake->done || (!handshake->started && shuttingDown); });
    if (handshake->done) return true;
    if (handshake->started) {
        // Cancelled while the main thread runs `work`: it still refers to our frame, so wait it out.
        waitChanged.wait(lock, [&] { return handshake->done; });
        return true;
    }
    // Set under the mutex the queued call checks first, so `work` either has started or never
    // will.
    handshake->abandoned = true;
    return false;
}

Timer::~Timer() = default;

Timer Timer::make(double seconds, bool repeating, std::function<bool()> tick) {
    Timer timer;
    timer.timer_ = std::make_unique<QTimer>();
    timer.timer_->setSingleShot(!repeating);
    // Fractions of a millisecond are cut off: 0.0166 s gives 16 ms.
    timer.timer_->setInterval(static_cast<int>(seconds * 1000));
    QTimer* raw = timer.timer_.get();
    // The lambda holds the QTimer's own address, which stays the same when the Timer is moved.
    QObject::connect(raw, &QTimer::timeout, raw, [raw, tick = std::move(tick)] {
        if (!tick()) raw->stop();
    });
    raw->start();
    return timer;
}

void Timer::setPrecise() {
    if (!timer_) return;
    bool running = timer_->isActive();
    timer_->setTimerType(Qt::PreciseTimer);
    if (running) timer_->start();  // the type takes effect when the timer starts
}

void Timer::stop() {
    if (timer_) timer_->stop();
}

bool Timer::active() const { return timer_ && timer_->isActive(); }

}  // namespace platform
