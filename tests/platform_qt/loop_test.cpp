/*
 * Checks how work gets from a background task to the main thread, and how timers are tied to the
 * life of their owner. The test body is the main thread, so queued calls and timers run only while
 * it turns the event loop, mostly through spinUntil. Tasks report back through atomics, and each
 * test decides whether to spin or join first, since a synchronous call cannot finish while the
 * main thread is blocked.
 */
#include "platform/loop/loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs the main loop until `done` or the time runs out.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition that came true in the last turn still counts. With a
    // condition that is never true, the function is a plain wait that keeps the loop turning.
    return done();
}

TEST(Loop, OnMainSyncRunsInlineOnMain) {
    ASSERT_TRUE(platform::isMainThread());
    int value = platform::onMainSync([] { return 41 + 1; });
    EXPECT_EQ(value, 42);
}

TEST(Loop, OnMainSyncFromATaskWaitsForTheMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<int> result{0};
    platform::Task task([&] {
        result = platform::onMainSync([&] {
            ranOnMain = platform::isMainThread();
            return 7;
        });
    });
    // Spinning has to come before join: the task waits for this thread to run its lambda, and
    // joining first would leave each waiting for the other.
    EXPECT_TRUE(spinUntil([&] { return result.load() == 7; }));
    task.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(Loop, OnMainSyncGivesUpWhenItsTaskIsCancelled) {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ran{false};
    platform::Task task([&] {
        try {
            platform::onMainSync([&] { ran = true; });
        } catch (const platform::Cancelled&) {
            cancelled = true;
        }
    });
    // The main thread never spins here, so only the cancel can end the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    task.cancel();
    task.join();
    EXPECT_TRUE(cancelled);
    // Turns the loop once after the cancel: a call still left in the queue would run here and set
    // ran.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(Loop, OnMainRunsLaterOnMain) {
    std::atomic<bool> ran{false};
    platform::Task task([&] { platform::onMain([&] { ran = platform::isMainThread(); }); });
    // Joining before the loop turns works here because onMain only queues the call and does not
    // wait for it.
    task.join();
    EXPECT_TRUE(spinUntil([&] { return ran.load(); }));
}

struct Owner {
    int ticks = 0;
};

TEST(Timer, RepeatsWhileItsOwnerLives) {
    auto owner = std::make_shared<Owner>();
    auto timer = platform::Timer::every<Owner>(0.01, owner, [](Owner& o) { ++o.ticks; });
    EXPECT_TRUE(spinUntil([&] { return owner->ticks >= 3; }));
}

TEST(Timer, DoesNothingOnceItsOwnerIsGone) {
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    int ticksAfterGone = 0;
    auto timer = platform::Timer::every<Owner>(0.01, owner, [&](Owner&) { ++ticksAfterGone; });
    // Drops the only strong reference the test holds, so a timer that kept its owner alive would
    // go on ticking.
    owner.reset();
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(ticksAfterGone, 0);
    EXPECT_FALSE(timer.active());

    auto other = std::make_shared<Owner>();
    bool fired = false;
    platform::after<Owner>(0.01, other, [&](Owner&) { fired = true; });
    other.reset();
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(fired);
}

TEST(Timer, OneShotFiresOnceAndStopsWhenDestroyed) {
    auto owner = std::make_shared<Owner>();
    {
        auto once = platform::Timer::after<Owner>(0.01, owner, [](Owner& o) { ++o.ticks; });
        // 100 ms leaves room for about ten periods of 10 ms, so a timer that repeated would show
        // more than one tick.
        spinUntil([] { return false; }, 100);
    }
    EXPECT_EQ(owner->ticks, 1);
    {
        auto stopped = platform::Timer::every<Owner>(0.05, owner, [](Owner& o) { ++o.ticks; });
    }
    // Waits well past the 50 ms period of the timer destroyed above, so a tick that survived it
    // would be counted.
    spinUntil([] { return false; }, 120);
    EXPECT_EQ(owner->ticks, 1);
}

}  // namespace
