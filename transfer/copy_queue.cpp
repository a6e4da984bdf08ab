#include "transfer/copy_queue.h"

#include <algorithm>

#include <system_error>

CopyQueue::CopyQueue(size_t threads) : limit_(threads == 0 ? 1 : threads) {}

void CopyQueue::startThreads(size_t wanted) {
    while (threads_.size() < std::min(wanted, limit_)) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            return;
        }
    }
}

CopyQueue::~CopyQueue() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void CopyQueue::serve() {
    std::unique_lock guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || (work_ && next_ < count_); });
        if (stopping_) return;
        size_t index = next_++;
        ++running_;
        const auto* work = work_;
        guard.unlock();
        (*work)(index);
        guard.lock();
        if (--running_ == 0 && next_ >= count_) changed_.notify_all();
    }
}

void CopyQueue::runAll(size_t count, const std::function<void(size_t)>& work) { run(count, work, false); }

void CopyQueue::share(size_t count, const std::function<void(size_t)>& work) { run(count, work, true); }

void CopyQueue::run(size_t count, const std::function<void(size_t)>& work, bool callerHelps) {
    startThreads(count);
    if (threads_.empty()) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::unique_lock guard(mutex_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    changed_.notify_all();
    while (callerHelps && next_ < count_) {
        size_t index = next_++;
        guard.unlock();
        work(index);
        guard.lock();
    }
    changed_.wait(guard, [this] { return next_ >= count_ && running_ == 0; });
    work_ = nullptr;
    count_ = 0;
}
