#pragma once
// Tasks: work that runs off the main thread and can be cancelled. Inside a task the
// current stop token is thread-local, so deep code can ask `checkCancelled()` without
// threading a token through every call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace platform {

// Thrown when the current task was cancelled. Never an APIError: callers tell the two apart.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

std::stop_token currentToken();
bool isCancelled();
void checkCancelled();

// Makes `token` the current one for this thread until the scope ends.
class TokenScope {
public:
    explicit TokenScope(std::stop_token token);
    ~TokenScope();
    TokenScope(const TokenScope&) = delete;
    TokenScope& operator=(const TokenScope&) = delete;

private:
    std::stop_token previous_;
};

using Seconds = std::chrono::duration<double>;

// Time as the system sees it. Back-off and polling code asks the clock, so tests can swap
// in a fake one and run a whole retry schedule without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    // Sleeps for `duration`; throws Cancelled at once when the current task is cancelled.
    virtual void sleepFor(Seconds duration) = 0;
};

class RealClock : public Clock {
public:
    std::chrono::system_clock::time_point now() override;
    void sleepFor(Seconds duration) override;
};

// Advances its time by every sleep instead of waiting, and remembers each sleep.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::now());
    std::chrono::system_clock::time_point now() override;
    void sleepFor(Seconds duration) override;
    void advance(Seconds duration);
    std::vector<double> sleeps() const;  // every sleep asked for, in seconds, in order
    void clearSleeps();

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::vector<double> sleeps_;
};

Clock& clock();
// Installs `replacement` process-wide (nullptr brings the real clock back). For tests.
void setClock(Clock* replacement);
inline void sleepFor(double seconds) { clock().sleepFor(Seconds(seconds)); }

// One task on its own thread. Destroying (or reassigning) a Task cancels it and waits for it.
class Task {
public:
    Task() = default;
    explicit Task(std::function<void()> body);
    Task(Task&&) noexcept = default;
    Task& operator=(Task&&) noexcept = default;
    ~Task() = default;

    void cancel();
    void join();
    bool running() const;  // started and not finished
    bool valid() const { return thread_.joinable(); }

private:
    std::shared_ptr<std::atomic<bool>> finished_;
    std::jthread thread_;
};

// Runs `body` as a task that nobody waits for; it lives until it returns.
void detach(std::function<void()> body);

// Children that run at most `bound` at a time, on a token linked to the parent's: cancelling
// the parent (or the group) cancels every child. The parent takes results with `next()` in
// the order the children finish.
template <class T>
class TaskGroup {
public:
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;  // set when the child threw (Cancelled included)
        void get() const {
            if (error) std::rethrow_exception(error);
        }
    };

    explicit TaskGroup(size_t bound, std::stop_token parent = currentToken())
        : bound_(bound == 0 ? 1 : bound),
          parentLink_(parent, [this] { stop_.request_stop(); }) {}

    ~TaskGroup() {
        cancel();
        for (auto& thread : threads_) thread.join();
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues a child; it starts as soon as fewer than `bound` children run.
    void add(std::function<T()> child) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(child));
        startWaitingLocked();
    }

    // The next finished child, waiting for one; nullopt when no child is left.
    std::optional<Outcome> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty() || (running_ == 0 && waiting_.empty()); });
        if (finished_.empty()) return std::nullopt;
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        return outcome;
    }

    void cancel() {
        stop_.request_stop();
        std::lock_guard lock(mutex_);
        // Children not started yet finish as cancelled without running.
        while (!waiting_.empty()) {
            waiting_.pop_front();
            finished_.push_back(Outcome{std::nullopt, std::make_exception_ptr(Cancelled())});
        }
        changed_.notify_all();
    }

    size_t running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return running_ == 0 && waiting_.empty() && finished_.empty();
    }

private:
    void startWaitingLocked() {
        while (running_ < bound_ && !waiting_.empty()) {
            auto child = std::move(waiting_.front());
            waiting_.pop_front();
            ++running_;
            threads_.emplace_back([this, child = std::move(child)] {
                TokenScope scope(stop_.get_token());
                Outcome outcome;
                try {
                    checkCancelled();
                    outcome.value = child();
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                std::lock_guard lock(mutex_);
                --running_;
                finished_.push_back(std::move(outcome));
                startWaitingLocked();
                changed_.notify_all();
            });
        }
    }

    size_t bound_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> parentLink_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<T()>> waiting_;
    std::deque<Outcome> finished_;
    size_t running_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace platform
