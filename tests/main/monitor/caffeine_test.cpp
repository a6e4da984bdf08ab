// Keep-awake against stand-ins for logind (on a private bus given as the system bus) and the
// desktop's screen saver, its relaunch rules over one settings file, and its texts on a fake
// clock. Every test here may reach the screen saver's name on the session bus: "OnBus" suites.

#include "main/monitor/caffeine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/task/task.h"
#include "tests/support/power_bus.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using platform::Value;

// A settings file of the test's own and a fake clock; the services as each test sets them up.
class KeepAwakeOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        platform::setClock(&clock);
    }
    void TearDown() override { platform::setClock(nullptr); }

    testsupport::TempFolder folder{"hlv-caffeine"};
    platform::Defaults store{(folder / "settings.json").string()};
    platform::FakeClock clock{std::chrono::system_clock::now()};
};

// With the two services standing in.
class KeepAwakeServicesOnBus : public KeepAwakeOnBus {
protected:
    void SetUp() override {
        KeepAwakeOnBus::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(systemBus.running()) << systemBus.problem();
        logind.emplace();
        ASSERT_TRUE(logind->running()) << logind->problem();
        ASSERT_TRUE(screenSaver.running()) << screenSaver.problem();
    }
    void TearDown() override {
        logind.reset();
        KeepAwakeOnBus::TearDown();
    }

    testsupport::PrivateSystemBus systemBus;
    std::optional<testsupport::StandInLogind> logind;  // once the private bus is the system bus
    testsupport::StandInScreenSaver screenSaver;
};

TEST_F(KeepAwakeServicesOnBus, StartHoldsBothBlocksARestartReplacesThemAndStopReleasesThem) {
    Caffeine caffeine(store);
    caffeine.start(1.0);
    caffeine.settle();
    EXPECT_EQ(caffeine.assertions(), 2);
    EXPECT_EQ(logind->held(), 1);
    EXPECT_EQ(screenSaver.held(), 1);
    ASSERT_EQ(logind->calls().size(), 1u);
    auto call = logind->calls()[0];
    EXPECT_EQ(call.what, "idle:sleep");
    EXPECT_EQ(call.who, "HALVORA Cloud");
    EXPECT_EQ(call.why, "HALVORA Cloud — café");
    EXPECT_EQ(call.mode, "block");
    EXPECT_EQ(screenSaver.inhibits(),
              (std::vector<std::pair<std::string, std::string>>{{"HALVORA Cloud", "HALVORA Cloud — café"}}));

    // A new period gives the old blocks back before it takes new ones: never more than two.
    caffeine.start(2.0);
    caffeine.settle();
    EXPECT_EQ(logind->calls().size(), 2u);
    EXPECT_EQ(logind->held(), 1);
    EXPECT_EQ(screenSaver.held(), 1);
    EXPECT_EQ(screenSaver.uninhibited(), std::vector<uint32_t>{1});

    caffeine.stop();
    caffeine.settle();
    EXPECT_EQ(caffeine.assertions(), 0);
    EXPECT_EQ(logind->held(), 0);
    EXPECT_EQ(screenSaver.held(), 0);
    EXPECT_FALSE(caffeine.isOn());
}

TEST_F(KeepAwakeServicesOnBus, AProgramStartedWhileAwakeDoesNotKeepTheMachineAwake) {
    Caffeine caffeine(store);
    caffeine.start(1.0);
    caffeine.settle();
    ASSERT_EQ(logind->held(), 1);
    // A child inherits every descriptor not marked close-on-exec.
    pid_t child = 0;
    char sleepProgram[] = "sleep", seconds[] = "30";
    char* argv[] = {sleepProgram, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    caffeine.stop();
    caffeine.settle();
    EXPECT_EQ(logind->held(), 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(KeepAwakeServicesOnBus, RefusedBlocksAreNotHeldAndKeepAwakeIsOnAllTheSame) {
    logind->failWith("org.freedesktop.DBus.Error.AccessDenied");
    screenSaver.failWith("org.freedesktop.DBus.Error.NotSupported");
    Caffeine caffeine(store);
    caffeine.start(1.0);
    caffeine.settle();
    EXPECT_EQ(caffeine.assertions(), 0);
    EXPECT_TRUE(caffeine.isOn());
    EXPECT_EQ(caffeine.remainingText(), "59min");
}

TEST_F(KeepAwakeOnBus, WithoutTheServicesKeepAwakeIsStillOn) {
    // A system bus that is not there; the test session has no screen saver.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "nothing").string()).c_str(), 1);
    Caffeine caffeine(store);
    int changes = 0;
    caffeine.onChange = [&] { ++changes; };
    caffeine.start(1.0);
    caffeine.settle();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_TRUE(caffeine.isOn());
    EXPECT_EQ(caffeine.assertions(), 0);
    EXPECT_EQ(changes, 1);
}

TEST_F(KeepAwakeOnBus, ARelaunchDuringThePeriodGoesOnWhereItWas) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "nothing").string()).c_str(), 1);
    auto begin = clock.now();
    auto end = begin + 2h;
    {
        Caffeine first(store);
        first.start(end);
        clock.advance(30min);
        EXPECT_NEAR(first.fractionLeft(), 0.75, 1e-6);
    }  // the application quits (or crashes): the period stays stored
    Caffeine second(store);
    EXPECT_TRUE(second.isOn());
    ASSERT_TRUE(second.until);
    EXPECT_EQ(*second.until, std::chrono::floor<std::chrono::milliseconds>(end));
    EXPECT_EQ(second.startedAt, std::chrono::floor<std::chrono::milliseconds>(begin));
    EXPECT_NEAR(second.fractionLeft(), 0.75, 1e-6);

    // A new end while it runs starts a new period: the fraction is whole again.
    second.start(1.0);
    auto now = std::chrono::floor<std::chrono::milliseconds>(clock.now());  // the store's precision
    EXPECT_EQ(second.startedAt, now);
    EXPECT_NEAR(second.fractionLeft(), 1, 1e-6);
    EXPECT_EQ(store.dateFor("caffeineStart"), now);

    // Past its end the next check stops it, once, and the stored end goes.
    int changes = 0;
    second.onChange = [&] { ++changes; };
    clock.advance(1h);
    second.check();
    second.check();
    EXPECT_FALSE(second.isOn());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(store.stored("caffeineUntil"));

    // An end that passed while the application was not running is left alone.
    store.set("caffeineUntil", Value(clock.now() - 1s));
    Caffeine third(store);
    EXPECT_FALSE(third.isOn());
    EXPECT_TRUE(store.stored("caffeineUntil"));
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(KeepAwakeOnBus, RemainingTimeAndFractionLeft) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder / "nothing").string()).c_str(), 1);
    struct Case {
        const char* name;
        std::chrono::seconds period;
        std::chrono::seconds elapsed;
        const char* text;
        double fraction;
    };
    const Case cases[] = {
        {"one hour, just started", 3600s, 1s, "59min", 3599.0 / 3600},
        {"two hours, just started", 7200s, 1s, "1h59", 7199.0 / 7200},
        {"two hours and five minutes left", 3h, 3h - (2h + 5min + 30s), "2h05", (2 * 3600 + 330.0) / 10800},
        {"59 minutes 59 seconds left", 2h, 2h - (59min + 59s), "59min", 3599.0 / 7200},
        {"just ended, before the check", 1h, 1h + 1s, "0min", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Caffeine caffeine(store);
        caffeine.start(std::chrono::floor<std::chrono::seconds>(clock.now()) + test.period);
        clock.advance(test.elapsed - (clock.now() - caffeine.startedAt));
        EXPECT_EQ(caffeine.remainingText(), test.text);
        EXPECT_NEAR(caffeine.fractionLeft(), test.fraction, 1e-3);
        caffeine.stop(true);
    }
    Caffeine off(store);
    EXPECT_EQ(off.remainingText(), "");
    EXPECT_EQ(off.fractionLeft(), 0);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
