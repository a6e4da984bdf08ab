/*
 * Checks cancellation, the replaceable clock and the bounded task group. Cancellation is
 * cooperative: a test requests it, and the running code learns of it from a throwing sleep or by
 * asking, through a token it is never handed as an argument. Fake-clock tests install a pointer to
 * a local and must remove it before that local dies. Time limits sit far from the sleeps they
 * guard, so they tell an early wake from a full wait.
 */
#include "platform/task/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

using namespace std::chrono_literals;

namespace {

TEST(Task, CancelWakesALongSleepAtOnce) {
    std::atomic<bool> cancelledSeen{false};
    auto started = std::chrono::steady_clock::now();
    platform::Task task([&] {
        try {
            platform::sleepFor(60);
        } catch (const platform::Cancelled&) {
            cancelledSeen = true;
            // Rethrown, so the task still ends through the cancellation and the catch only
            // observes it.
            throw;
        }
    });
    // Gives the task time to enter its sleep, so that cancelling has to wake it.
    std::this_thread::sleep_for(20ms);
    task.cancel();
    task.join();
    EXPECT_TRUE(cancelledSeen);
    // The bound is far below the 60 seconds asked for, so it holds only if the sleep was cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(task.running());
}

TEST(Task, CurrentTokenIsVisibleDeepInsideTheTask) {
    std::atomic<bool> before{true}, after{false};
    // Holds the task back until cancellation has been requested; releasing it first would let the
    // second reading come too early.
    std::atomic<bool> release{false};
    platform::Task task([&] {
        before = platform::isCancelled();
        while (!release) std::this_thread::sleep_for(1ms);
        after = platform::isCancelled();
    });
    task.cancel();
    release = true;
    task.join();
    EXPECT_TRUE(after);
    EXPECT_FALSE(platform::isCancelled());  // the test thread has no token of its own
    EXPECT_NO_THROW(platform::checkCancelled());
}

TEST(Task, FakeClockRunsASleepScheduleWithoutWaiting) {
    platform::FakeClock fake;
    platform::setClock(&fake);
    auto start = fake.now();
    auto wall = std::chrono::steady_clock::now();
    for (double seconds : {2.0, 4.0, 8.0, 16.0, 20.0, 20.0}) platform::sleepFor(seconds);
    // Must come before the fake goes out of scope, and before later code that needs real sleeps.
    platform::setClock(nullptr);
    EXPECT_EQ(fake.sleeps(), (std::vector<double>{2, 4, 8, 16, 20, 20}));
    // 2 + 4 + 8 + 16 + 20 + 20 = 70: the fake's time moves on by each sleep.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fake.now() - start).count(), 70);
    EXPECT_LT(std::chrono::steady_clock::now() - wall, 1s);
}

TEST(Task, FakeClockStillHonoursCancellation) {
    platform::FakeClock fake;
    platform::setClock(&fake);
    std::stop_source source;
    source.request_stop();
    {
        // Gives the test thread a token for this block only, already stopped before the sleep
        // begins.
        platform::TokenScope scope(source.get_token());
        EXPECT_THROW(platform::sleepFor(1), platform::Cancelled);
    }
    platform::setClock(nullptr);
    // A cancelled sleep is not recorded, so cancellation is looked at before the clock counts the
    // sleep.
    EXPECT_TRUE(fake.sleeps().empty());
}

TEST(TaskGroup, NeverRunsMoreChildrenThanItsBound) {
    struct Case {
        size_t bound;
        int children;
    };
    // Covers strictly one at a time, more children than the bound, and exactly as many.
    for (Case c : {Case{1, 5}, Case{3, 10}, Case{4, 4}}) {
        std::atomic<int> running{0}, peak{0};
        platform::TaskGroup<int> group(c.bound);
        for (int i = 0; i < c.children; ++i) {
            group.add([&, i] {
                int now = ++running;
                int seen = peak.load();
                // Raises the peak to this child's count. A failed exchange reloads the seen value:
                // with now 3 and seen 1, if another child stores 2 first, seen becomes 2 and the
                // next try stores 3.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(5ms);
                --running;
                return i;
            });
        }
        std::set<int> results;
        while (auto outcome = group.next()) results.insert(*outcome->value);
        // The children return distinct numbers, so a lost result would make the set smaller.
        EXPECT_EQ(static_cast<int>(results.size()), c.children) << "bound " << c.bound;
        EXPECT_LE(peak.load(), static_cast<int>(c.bound)) << "bound " << c.bound;
    }
}

TEST(TaskGroup, ResultsComeInCompletionOrder) {
    // The bound admits all three at once; with fewer places, start order would affect completion
    // order.
    platform::TaskGroup<int> group(3);
    group.add([] {
        std::this_thread::sleep_for(150ms);
        return 1;
    });
    group.add([] {
        std::this_thread::sleep_for(10ms);
        return 2;
    });
    group.add([] {
        std::this_thread::sleep_for(70ms);
        return 3;
    });
    std::vector<int> order;
    while (auto outcome = group.next()) order.push_back(*outcome->value);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
}

TEST(TaskGroup, CancellingTheParentCancelsEveryChild) {
    std::atomic<int> cancelled{0};
    std::atomic<bool> groupDone{false};
    platform::Task parent([&] {
        platform::TaskGroup<int> group(2);
        for (int i = 0; i < 4; ++i) {
            group.add([&] {
                try {
                    platform::sleepFor(60);
                } catch (const platform::Cancelled&) {
                    ++cancelled;
                    throw;
                }
                return 0;
            });
        }
        int errors = 0;
        // The loop must go on after cancellation: children that never started also yield an
        // outcome with an error, which makes four.
        while (auto outcome = group.next()) {
            if (outcome->error) ++errors;
        }
        EXPECT_EQ(errors, 4);
        groupDone = true;
    });
    // Lets the first two children reach their sleep; the count of 2 below depends on it.
    std::this_thread::sleep_for(30ms);
    auto started = std::chrono::steady_clock::now();
    parent.cancel();
    parent.join();
    EXPECT_TRUE(groupDone);
    EXPECT_EQ(cancelled.load(), 2);  // two were running; the two waiting never started
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(TaskGroup, AChildErrorReachesTheParent) {
    platform::TaskGroup<int> group(2);
    // The return type is spelled out because a body that only throws would be deduced as void.
    group.add([]() -> int { throw std::runtime_error("falhou"); });
    auto outcome = group.next();
    ASSERT_TRUE(outcome);
    // The error travels inside the outcome and is thrown again only when the value is asked for.
    EXPECT_THROW(outcome->get(), std::runtime_error);
    EXPECT_FALSE(group.next());
}

}  // namespace
