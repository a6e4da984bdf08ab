#include "platform/task/serial_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {
constexpr int lowNice = 10;
}  // namespace

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool running = false;  // a piece is being run
    bool ending = false;
    Priority priority = Priority::normal;
    std::thread thread;

    void serve() {
        // On Linux the "process" priority of a thread id is that thread's own; a thread that
        // is already nicer stays so.
        if (priority == Priority::low) {
            auto self = static_cast<id_t>(::gettid());
            if (::getpriority(PRIO_PROCESS, self) < lowNice) ::setpriority(PRIO_PROCESS, self, lowNice);
        }
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !work.empty() || ending; });
            if (work.empty()) return;
            auto next = std::move(work.front());
            work.pop_front();
            running = true;
            lock.unlock();
            // A piece that throws ends only itself: the queue serves the next one.
            try {
                next();
            } catch (...) {
            }
            next = nullptr;  // what the piece held goes now, outside the lock
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }
};

SerialQueue::SerialQueue(Priority priority) : state_(std::make_shared<State>()) {
    state_->priority = priority;
}

SerialQueue::~SerialQueue() {
    std::unique_lock lock(state_->mutex);
    state_->ending = true;
    state_->changed.notify_all();
    if (!state_->thread.joinable()) return;
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // Our own thread let go of the last owner: it keeps the state alive and ends by itself.
        state_->thread.detach();
        return;
    }
    lock.unlock();
    state_->thread.join();
}

void SerialQueue::post(std::function<void()> work) {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
    if (!state_->thread.joinable()) {
        state_->thread = std::thread([state = state_] { state->serve(); });
    }
    state_->changed.notify_all();
}

void SerialQueue::drain() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->work.empty() && !state_->running; });
}

bool SerialQueue::onQueue() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread.joinable() && state_->thread.get_id() == std::this_thread::get_id();
}

}  // namespace platform
