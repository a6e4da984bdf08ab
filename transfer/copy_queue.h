#pragma once
// A fixed set of copying threads that the run keeps for all its parts. Work comes in
// batches (a part's files, a slice of a verification); the items of a batch start in
// order, and each batch can be waited for on its own, so the run can hand over the next
// parts' files while it still verifies an earlier one.
//
// A free thread takes the open batch that has the fewest threads on it, the oldest first
// when several tie: threads spread over the parts in flight instead of crowding into one
// folder, where every create and rename waits for the folder's lock, and the oldest part
// is never left without one.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class CopyQueue {
public:
    // Threads are started as work needs them, up to `threads`; when the system refuses
    // more, the ones it gave do the work. Only the thread that made the queue hands work
    // over and waits.
    explicit CopyQueue(size_t threads);
    ~CopyQueue();
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    using Ticket = size_t;
    // Queues work(0) .. work(count - 1) and returns at once.
    Ticket submit(size_t count, std::function<void(size_t)> work);
    // Returns when every item of that batch has finished.
    void wait(Ticket batch);
    // submit and wait: at most `threads` items at a time.
    void runAll(size_t count, std::function<void(size_t)> work);
    // The same, with the calling thread taking items of this batch too: for work that is
    // not a copy and so is not bound by the number of copies at a time.
    void share(size_t count, std::function<void(size_t)> work);

private:
    struct Batch {
        Ticket ticket;
        size_t count;
        std::function<void(size_t)> work;
        size_t next = 0;
        size_t running = 0;
        size_t finished = 0;
    };
    void serve();
    void startThreads(size_t wanted);
    void startForWaiting();
    Batch* find(Ticket batch);  // under mutex_
    void finish(Batch& batch);  // under mutex_
    // The calling thread takes the batch's items that no thread has started.
    void runHere(Batch& batch, std::unique_lock<std::mutex>& guard);

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::list<Batch> batches_;  // not yet waited for, oldest first
    Ticket lastTicket_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
