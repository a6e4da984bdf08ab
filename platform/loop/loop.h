#pragma once
// The main run loop is Qt's. Interface state changes only here; tasks hop over with
// `onMain` (fire and forget) or `onMainSync` (wait for the result).

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "platform/task/task.h"

namespace platform {

bool isMainThread();

// Runs `work` on the main thread later (also when called from it). Dropped when no
// application exists or it has already shut down.
void onMain(std::function<void()> work);

namespace detail {
// Runs `work` on the main thread and waits. Returns false without running it when the
// application shuts down (or the calling task is cancelled) before the main thread got to it.
bool runOnMainAndWait(const std::function<void()>& work);
}  // namespace detail

// Runs `work` on the main thread and returns its result; inline when already on main.
// Throws Cancelled when the application shuts down or the calling task is cancelled first,
// so a task never waits for a main thread that is gone.
template <class F>
auto onMainSync(F work) -> decltype(work()) {
    using Result = decltype(work());
    if (isMainThread()) return work();
    if constexpr (std::is_void_v<Result>) {
        std::exception_ptr error;
        bool ran = detail::runOnMainAndWait([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (!ran) throw Cancelled();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        std::exception_ptr error;
        bool ran = detail::runOnMainAndWait([&] {
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (!ran) throw Cancelled();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// A main-loop timer that holds its owner weakly: once the owner is gone, a tick does
// nothing and the timer stops. Destroying the Timer stops it too.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&&) noexcept = default;
    ~Timer();

    template <class Owner>
    static Timer every(double seconds, const std::shared_ptr<Owner>& owner, std::function<void(Owner&)> tick) {
        return make(seconds, true, weakTick<Owner>(owner, std::move(tick)));
    }
    template <class Owner>
    static Timer after(double seconds, const std::shared_ptr<Owner>& owner, std::function<void(Owner&)> tick) {
        return make(seconds, false, weakTick<Owner>(owner, std::move(tick)));
    }

    void stop();
    bool active() const;
    // Fires to the millisecond instead of within the desktop's usual 5 % slack (animations).
    void setPrecise();

private:
    template <class Owner>
    static std::function<bool()> weakTick(const std::shared_ptr<Owner>& owner, std::function<void(Owner&)> tick) {
        return [weak = std::weak_ptr<Owner>(owner), tick = std::move(tick)] {
            auto strong = weak.lock();
            if (!strong) return false;
            tick(*strong);
            return true;
        };
    }
    static Timer make(double seconds, bool repeating, std::function<bool()> tick);

    std::unique_ptr<QTimer> timer_;
};

// A one-shot on the main loop that nobody needs to keep: runs `tick` after `seconds` unless
// the owner is gone by then.
template <class Owner>
void after(double seconds, const std::shared_ptr<Owner>& owner, std::function<void(Owner&)> tick) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(),
                       [weak = std::weak_ptr<Owner>(owner), tick = std::move(tick)] {
                           if (auto strong = weak.lock()) tick(*strong);
                       });
}

}  // namespace platform
