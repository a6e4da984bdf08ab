#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "transfer/copy_queue.h"

namespace {

// A gate the test opens when it has seen what it waits for.
class Gate {
public:
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // False when it stayed shut for ten seconds: what was awaited never happened.
    bool pass() {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(CopyQueueTest, BatchesStartInOrderAndNeverExceedTheThreads) {
    for (size_t threads : {1u, 3u}) {
        CopyQueue queue(threads);
        std::mutex mutex;
        std::vector<std::vector<size_t>> starts(3);
        std::atomic<int> inside = 0, most = 0;
        std::vector<CopyQueue::Ticket> tickets;
        for (size_t b = 0; b < 3; ++b) {
            tickets.push_back(queue.submit(20, [&, b](size_t i) {
                int now = ++inside;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                {
                    std::lock_guard guard(mutex);
                    starts[b].push_back(i);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                --inside;
            }));
        }
        for (auto ticket : tickets) queue.wait(ticket);
        EXPECT_LE(most, static_cast<int>(threads));
        for (const auto& batch : starts) {
            std::vector<size_t> inOrder(20);
            for (size_t i = 0; i < 20; ++i) inOrder[i] = i;
            EXPECT_EQ(batch, inOrder) << threads << " threads";
        }
    }
}

TEST(CopyQueueTest, ABatchIsDoneWhileALaterOneStillRuns) {
    CopyQueue queue(2);
    Gate later;
    std::atomic<int> first = 0;
    auto a = queue.submit(5, [&](size_t) { ++first; });
    auto b = queue.submit(1, [&](size_t) { EXPECT_TRUE(later.pass()); });
    queue.wait(a);
    EXPECT_EQ(first, 5);
    later.open();
    queue.wait(b);
}

TEST(CopyQueueTest, AFreeThreadGoesToTheBatchWithNobodyOnIt) {
    // Two batches handed over together: the second thread must take the second batch
    // rather than crowd into the first, whose items wait for the second's.
    CopyQueue queue(2);
    Gate secondStarted;
    std::atomic<int> shut = 0;
    auto a = queue.submit(10, [&](size_t) { shut += !secondStarted.pass(); });
    auto b = queue.submit(10, [&](size_t i) {
        if (i == 0) secondStarted.open();
    });
    queue.wait(a);
    queue.wait(b);
    EXPECT_EQ(shut, 0) << "the second batch waited behind the first";
}

TEST(CopyQueueTest, ASharedBatchGetsDoneByTheCallerWhenEveryThreadIsBusy) {
    CopyQueue queue(1);
    Gate busy;
    auto held = queue.submit(1, [&](size_t) { EXPECT_TRUE(busy.pass()); });
    const auto caller = std::this_thread::get_id();
    std::atomic<int> byCaller = 0;
    queue.share(8, [&](size_t) { byCaller += std::this_thread::get_id() == caller; });
    EXPECT_EQ(byCaller, 8);
    busy.open();
    queue.wait(held);
}

TEST(CopyQueueTest, AnEmptyBatchIsDoneAtOnce) {
    CopyQueue queue(2);
    queue.runAll(0, [](size_t) { FAIL() << "nothing to run"; });
    queue.share(0, [](size_t) { FAIL() << "nothing to run"; });
}

}  // namespace
