/*
 * Posts pieces that record what they see in captured locals, to check the queue's order, its
 * single thread, its handling of a throwing piece, its shutdown and its priority. Plain locals
 * written on the queue's thread may be read only after a drain or the queue's destructor; the one
 * test that can use neither polls an atomic instead.
 */
#include "platform/task/serial_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(SerialQueue, RunsWorkOneAfterAnotherInOrderOnOneThread) {
    platform::SerialQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0}, overlapped{0};
    for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop moves on before the piece runs.
        queue.post([&, i] {
            // fetch_add returns the earlier count, so anything but 0 means another piece is still
            // inside.
            if (running.fetch_add(1) != 0) ++overlapped;
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            running.fetch_sub(1);
        });
    }
    queue.post([] { throw std::runtime_error("a piece that fails ends only itself"); });
    bool after = false;
    queue.post([&] { after = queue.onQueue(); });
    queue.drain();
    EXPECT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(overlapped.load(), 0);
    EXPECT_TRUE(after);
    EXPECT_FALSE(queue.onQueue());
}

TEST(SerialQueue, TheLastOwnerLettingGoFromInsideAPieceEndsItCleanly) {
    // A service whose queued work holds it: the piece drops the last reference on the queue's thread.
    struct Service {
        platform::SerialQueue queue;
    };
    std::atomic<bool> finished{false};
    {
        auto service = std::make_shared<Service>();
        // The closure owns a reference, so destroying it after the run destroys the service, and
        // with it the queue, on the queue's own thread, where a thread cannot join itself.
        service->queue.post([service, &finished]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
    }  // the piece holds the only reference now
    // Waits about a second at most, against a piece of 20 ms.
    for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(finished);
}

TEST(SerialQueue, DestroyingRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        // No drain here: leaving this block runs the destructor, which must finish all five pieces
        // before the count is read.
        platform::SerialQueue queue;
        for (int i = 0; i < 5; ++i) {
            queue.post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 5);
}

}  // namespace

TEST(SerialQueue, ALowPriorityQueueRunsItsWorkNicerThanTheCaller) {
    // On Linux the nice value belongs to a thread, so the thread id is asked for, not the process
    // id.
    const int caller = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    platform::SerialQueue low(platform::SerialQueue::Priority::low);
    platform::SerialQueue normal;
    int lowNice = 0, normalNice = 0;
    low.post([&] { lowNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
    normal.post([&] { normalNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); });
    low.drain();
    normal.drain();
    // A caller at nice 0 expects 10, a caller already at 15 expects 15: the low queue never runs
    // less nice than its caller.
    EXPECT_EQ(lowNice, std::max(caller, 10));
    EXPECT_EQ(normalNice, caller);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), caller) << "the caller keeps its own";
}
