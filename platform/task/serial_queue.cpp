#include "platform/task/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool running = false;  // a piece is being run
    bool ending = false;
    std::thread thread;

    void serve() {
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

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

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
