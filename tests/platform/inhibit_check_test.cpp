// Asking logind whether it would keep the machine awake, before the copy worker starts under
// systemd-inhibit: a bus daemon of the test's own stands in for the system bus, with a stand-in
// logind on it.

#include "platform/power/inhibit_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/power_bus.h"

namespace {

using namespace std::chrono_literals;

// The bus daemon and the stand-in hold copies of a lock's descriptor for as long as the answer is
// on its way: a lock given back shows once those are gone too.
bool givenBack(const testsupport::StandInLogind& logind) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (logind.held() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(InhibitCheck, AGrantedLockIsAskedForAsGivenAndLetGoAtOnce) {
    testsupport::PrivateSystemBus systemBus;
    if (!systemBus.running()) GTEST_SKIP() << systemBus.problem();
    testsupport::StandInLogind logind;
    ASSERT_TRUE(logind.running()) << logind.problem();
    EXPECT_TRUE(platform::logindGrantsInhibitor("idle:sleep", "HALVORA Cloud", "Cópia em andamento", "block"));
    auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "idle:sleep");
    EXPECT_EQ(calls[0].who, "HALVORA Cloud");
    EXPECT_EQ(calls[0].why, "Cópia em andamento");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_TRUE(givenBack(logind)) << "the lock is given back once granted";

    int lock = platform::takeInhibitor("idle:sleep", "HALVORA Cloud", "x", "block");
    ASSERT_GE(lock, 0);
    EXPECT_EQ(logind.held(), 1) << "held while its descriptor is open";
    EXPECT_NE(::fcntl(lock, F_GETFD) & FD_CLOEXEC, 0) << "no program we start inherits it";
    ::close(lock);
    EXPECT_TRUE(givenBack(logind));
}

TEST(InhibitCheck, ARefusalNoLogindAndNoBusAreNo) {
    testsupport::PrivateSystemBus systemBus;
    if (!systemBus.running()) GTEST_SKIP() << systemBus.problem();
    {
        testsupport::StandInLogind logind;
        ASSERT_TRUE(logind.running()) << logind.problem();
        logind.failWith("org.freedesktop.DBus.Error.AccessDenied");
        EXPECT_FALSE(platform::logindGrantsInhibitor("idle:sleep", "HALVORA Cloud", "x", "block"));
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::logindGrantsInhibitor("idle:sleep", "HALVORA Cloud", "x", "block", 500ms))
        << "nobody owns the name";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/hlv-no-bus", 1);
    EXPECT_FALSE(platform::logindGrantsInhibitor("idle:sleep", "HALVORA Cloud", "x", "block"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
