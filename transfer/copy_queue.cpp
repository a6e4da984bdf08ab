/*
 * Runs batches of indexed work on threads that start only once a batch is waited for. Threads hold
 * mutex_ while they claim and count items and release it around the work itself. wait removes its
 * batch when the finished count reaches the total; the list keeps pointers to the other batches
 * valid meanwhile.
 */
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
        // Set under the mutex so that a thread about to sleep cannot miss it. Items already
        // running finish before the join; those not started are dropped.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
}

CopyQueue::Batch* CopyQueue::find(Ticket ticket) {
    for (auto& batch : batches_) {
        if (batch.ticket == ticket) return &batch;
    }
    return nullptr;
}

void CopyQueue::finish(Batch& batch) {
    if (++batch.finished == batch.count) finished_.notify_all();
}

void CopyQueue::runHere(Batch& batch, std::unique_lock<std::mutex>& guard) {
    while (batch.next < batch.count) {
        // Claiming the index before unlocking keeps two threads from running the same item.
        size_t index = batch.next++;
        ++batch.running;
        guard.unlock();
        batch.work(index);
        guard.lock();
        --batch.running;
        finish(batch);
    }
}

void CopyQueue::serve() {
    std::unique_lock guard(mutex_);
    for (;;) {
        Batch* chosen = nullptr;
        work_.wait(guard, [&] {
            chosen = nullptr;
            if (stopping_) return true;
            for (auto& batch : batches_) {
                // The strict comparison keeps the earlier batch on a tie: with 2, 1 and 1 threads
                // running, the second is chosen.
                if (batch.next < batch.count && (!chosen || batch.running < chosen->running)) chosen = &batch;
            }
            return chosen != nullptr;
        });
        if (stopping_) return;
        size_t index = chosen->next++;
        ++chosen->running;
        guard.unlock();
        // The batch outlives this unlocked call because its waiter needs this item counted first.
        // An exception leaving the work here would end the process.
        chosen->work(index);
        guard.lock();
        --chosen->running;
        finish(*chosen);
    }
}

CopyQueue::Ticket CopyQueue::submit(size_t count, std::function<void(size_t)> work) {
    std::lock_guard guard(mutex_);
    Ticket ticket = ++lastTicket_;
    batches_.push_back({ticket, count, std::move(work)});
    work_.notify_all();
    return ticket;
}

void CopyQueue::startForWaiting() {
    // Threads start when work is first waited for, not when it is queued: by then the
    // batches handed over together are all there to spread over.
    size_t waiting = 0;
    {
        std::lock_guard guard(mutex_);
        // Only unclaimed items ask for threads: 10 items with 4 claimed add 6.
        for (const auto& batch : batches_) waiting += batch.count - batch.next;
    }
    startThreads(waiting);
}

void CopyQueue::wait(Ticket ticket) {
    startForWaiting();
    std::unique_lock guard(mutex_);
    Batch* batch = find(ticket);
    // A ticket already waited for has no batch left and returns at once.
    if (!batch) return;
    // No thread could be started: the batch runs here.
    if (threads_.empty()) runHere(*batch, guard);
    finished_.wait(guard, [&] { return batch->finished == batch->count; });
    batches_.remove_if([&](const Batch& one) { return one.ticket == ticket; });
}

void CopyQueue::runAll(size_t count, std::function<void(size_t)> work) { wait(submit(count, std::move(work))); }

void CopyQueue::share(size_t count, std::function<void(size_t)> work) {
    Ticket ticket = submit(count, std::move(work));
    startForWaiting();
    {
        std::unique_lock guard(mutex_);
        runHere(*find(ticket), guard);
    }
    // The calling thread has run out of items to claim, but other threads may still be working on
    // theirs.
    wait(ticket);
}
