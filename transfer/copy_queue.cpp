#include "transfer/copy_queue.h"

CopyQueue::CopyQueue(size_t threads) {
    for (size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { serve(); });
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

void CopyQueue::runAll(size_t count, const std::function<void(size_t)>& work) {
    std::unique_lock guard(mutex_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    changed_.notify_all();
    changed_.wait(guard, [this] { return next_ >= count_ && running_ == 0; });
    work_ = nullptr;
    count_ = 0;
}
