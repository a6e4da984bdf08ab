#include "platform/task/background_queue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The calling thread at nice 10 and in the best-effort disk class at its lowest level (7).
// Both only ever lower the thread's own priority, which needs no privilege.
void lowerPriority() {
    pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 10);
    constexpr int whoProcess = 1;       // IOPRIO_WHO_PROCESS: one thread, by its id
    constexpr int classBestEffort = 2;  // IOPRIO_CLASS_BE
    constexpr int classShift = 13;
    ::syscall(SYS_ioprio_set, whoProcess, thread, (classBestEffort << classShift) | 7);
}

}  // namespace

BackgroundQueue::BackgroundQueue(size_t concurrent) : concurrent_(concurrent == 0 ? 1 : concurrent) {}

BackgroundQueue::~BackgroundQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void BackgroundQueue::add(std::function<void()> operation) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(operation));
        if (threads_.size() < concurrent_) threads_.emplace_back([this] { work(); });
    }
    changed_.notify_one();
}

void BackgroundQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    waiting_.clear();
}

size_t BackgroundQueue::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

size_t BackgroundQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void BackgroundQueue::work() {
    lowerPriority();
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        auto operation = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        operation();
        operation = nullptr;  // what it captured goes while the queue still counts it as running
        lock.lock();
        --running_;
    }
}

}  // namespace platform
