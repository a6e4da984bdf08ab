#include "transfer/copy_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Items that stay inside their work until the test lets each one go. While every thread holds
// an item, the items that came in are exactly those the queue handed out; letting one go at a
// time, the queue hands out one index between two looks.
class Turnstile {
public:
    void enter(size_t batch, size_t index) {
        std::unique_lock guard(mutex_);
        entered_.push_back({batch, index});
        inside_ += 1;
        most_ = std::max(most_, inside_);
        changed_.notify_all();
        changed_.wait(guard, [&] { return all_ || released_.count({batch, index}) > 0; });
        inside_ -= 1;
    }
    // Waits until `count` items have come in; false after ten seconds.
    bool entered(size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return entered_.size() >= count; });
    }
    // Lets the earliest item still held go.
    void releaseOne() {
        std::lock_guard guard(mutex_);
        for (const auto& item : entered_)
            if (released_.insert(item).second) break;
        changed_.notify_all();
    }
    // Lets every item go, those to come too: the queue ends whatever the test found.
    void releaseAll() {
        std::lock_guard guard(mutex_);
        all_ = true;
        changed_.notify_all();
    }
    std::vector<std::pair<size_t, size_t>> entered() {
        std::lock_guard guard(mutex_);
        return entered_;
    }
    int most() {
        std::lock_guard guard(mutex_);
        return most_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<size_t, size_t>> entered_;  // (batch, index) in the order they came in
    std::set<std::pair<size_t, size_t>> released_;
    bool all_ = false;
    int inside_ = 0, most_ = 0;
};

TEST(CopyQueueTest, BatchesStartInOrderAndNeverExceedTheThreads) {
    constexpr size_t batches = 3, items = 20, total = batches * items;
    for (size_t threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Turnstile turnstile;
        // The queue is made, fed and waited for by a thread of its own, as the run does it.
        std::thread run([&] {
            CopyQueue queue(threads);
            std::vector<CopyQueue::Ticket> tickets;
            for (size_t b = 0; b < batches; ++b)
                tickets.push_back(queue.submit(items, [&, b](size_t i) { turnstile.enter(b, i); }));
            for (auto ticket : tickets) queue.wait(ticket);
        });
        // Handed out in order: at every look, each batch's indices handed out so far are its first ones.
        auto firstOnes = [&] {
            std::vector<std::set<size_t>> handed(batches);
            for (const auto& [batch, index] : turnstile.entered()) handed[batch].insert(index);
            for (const auto& indices : handed)
                if (!indices.empty() && *indices.rbegin() != indices.size() - 1) return false;
            return true;
        };
        bool handedOut = true, inOrder = true;
        for (size_t released = 0; released < total && handedOut; ++released) {
            // Every thread holds an item, or every item came in.
            handedOut = turnstile.entered(std::min(released + threads, total));
            inOrder = inOrder && firstOnes();
            turnstile.releaseOne();
        }
        turnstile.releaseAll();
        run.join();
        ASSERT_TRUE(handedOut) << "the queue stopped handing items out";
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(turnstile.entered().size(), total);
        EXPECT_EQ(turnstile.most(), static_cast<int>(threads));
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
