// Background operations: a bound on how many run, dropping what has not started, a low
// priority on the queue's threads, and a destructor that waits for what runs.

#include "platform/task/background_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(BackgroundQueue, RunsAtMostItsBoundAtOnceAtALowPriorityAndDropsWhatWaits) {
    std::atomic<int> running{0}, most{0}, ran{0}, niceness{-100}, diskPriority{-1};
    std::atomic<bool> open{false};
    int callerBefore = ::getpriority(PRIO_PROCESS, 0);
    {
        platform::BackgroundQueue queue(3);
        for (int index = 0; index < 8; ++index) {
            queue.add([&] {
                int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                auto thread = ::syscall(SYS_gettid);
                niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
                diskPriority = int(::syscall(SYS_ioprio_get, 1 /* one thread */, thread));
                while (!open) std::this_thread::sleep_for(1ms);
                --running;
                ++ran;
            });
        }
        for (int wait = 0; wait < 2000 && queue.running() < 3; ++wait) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(queue.running(), 3u);
        EXPECT_EQ(queue.waiting(), 5u);
        queue.cancelAllOperations();  // the five waiting never start
        EXPECT_EQ(queue.waiting(), 0u);
        open = true;
    }  // waits for the three running
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(most, 3);
    EXPECT_GE(niceness, 10);
    EXPECT_EQ(diskPriority, (2 << 13) | 7);                   // best effort, its lowest level
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), callerBefore);  // the caller's own thread is untouched
}

}  // namespace
