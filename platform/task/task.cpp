/*
 * Runs bodies on their own threads and gives the code inside them a thread-local stop token and a
 * replaceable clock. Task installs its thread's token through TokenScope, where checkCancelled and
 * the real clock's sleep find it. Cancelling only requests a stop; the body ends when it next
 * asks. The installed clock is a borrowed pointer and must outlive its use.
 */
#include "platform/task/task.h"

#include <cstdio>

namespace platform {

namespace {
// Empty outside a TokenScope, as in a detached body, and an empty token never reports a stop.
thread_local std::stop_token current;
RealClock realClock;
std::atomic<Clock*> installed{nullptr};
}  // namespace

std::stop_token currentToken() { return current; }
bool isCancelled() { return current.stop_requested(); }
void checkCancelled() {
    if (current.stop_requested()) throw Cancelled();
}

TokenScope::TokenScope(std::stop_token token) : previous_(std::move(current)) { current = std::move(token); }
TokenScope::~TokenScope() { current = std::move(previous_); }

std::chrono::system_clock::time_point RealClock::now() { return std::chrono::system_clock::now(); }

void RealClock::sleepFor(Seconds duration) {
    checkCancelled();
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only the full duration or a stop request ends the wait; the
    // check below turns the latter into Cancelled.
    woken.wait_for(lock, current, std::chrono::duration_cast<std::chrono::nanoseconds>(duration), [] { return false; });
    checkCancelled();
}

FakeClock::FakeClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleepFor(Seconds duration) {
    checkCancelled();
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration.count());
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

void FakeClock::advance(Seconds duration) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

std::vector<double> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void FakeClock::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

Clock& clock() {
    Clock* replacement = installed.load();
    return replacement ? *replacement : realClock;
}

void setClock(Clock* replacement) { installed.store(replacement); }

namespace {
// An exception leaving a thread's function would terminate the process, so all end here, Cancelled
// silently.
void runBody(const std::function<void()>& body) {
    try {
        body();
    } catch (const Cancelled&) {
    } catch (const std::exception& error) {
        // A task body handles its own failures; reaching here is a bug worth seeing.
        std::fprintf(stderr, "HALVORA: tarefa terminou com erro: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "HALVORA: tarefa terminou com erro desconhecido\n");
    }
}
}  // namespace

// The flag is shared rather than a member of the Task, so the thread can still set it after the
// Task was moved.
Task::Task(std::function<void()> body) : finished_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::jthread([finished = finished_, body = std::move(body)](std::stop_token token) {
        TokenScope scope(std::move(token));
        runBody(body);
        finished->store(true);
    });
}

void Task::cancel() { thread_.request_stop(); }

void Task::join() {
    if (thread_.joinable()) thread_.join();
}

// A default-made or moved-from Task has no flag and counts as not running.
bool Task::running() const { return finished_ && !finished_->load(); }

void detach(std::function<void()> body) {
    std::thread([body = std::move(body)] { runBody(body); }).detach();
}

}  // namespace platform
