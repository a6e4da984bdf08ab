/*
 * Sends signals over the session bus and checks which observers they reach, with what argument,
 * and when nothing may be sent or handled. A delivery test builds an address of its own, starts an
 * observer, waits until it reports that it is listening and only then sends, because the bus keeps
 * no signal for those who subscribe later. Handlers run outside the test's control, so results are
 * gathered under a lock and waited for with a limit. The last test points the whole process at a
 * bus that does not exist and puts the variable back afterwards.
 */
#include "platform/signal/signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"

using namespace std::chrono_literals;

namespace {

// Asks before looking at the time, so a condition that already holds succeeds whatever the limit.
// The condition runs on the calling thread and must take any lock its data needs.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The arguments of every signal an observer received, in order.
class Received {
public:
    // The handler keeps a pointer to this object, which must therefore outlive the observer; the
    // tests declare it first, so it is destroyed last.
    platform::SignalObserver::Handler handler() {
        return [this](const std::optional<std::string>& argument) {
            std::lock_guard lock(mutex_);
            arguments_.push_back(argument);
            changed_.notify_all();
        };
    }
    // Returns a copy of what has arrived, either when the count is reached or when time runs out.
    // The result can hold fewer or more than asked, so callers check the size.
    std::vector<std::optional<std::string>> wait(size_t count, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return arguments_.size() >= count; });
        return arguments_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<std::string>> arguments_;
};

// A signal address of this test alone, so parallel test processes never wake each other.
struct Address {
    // The other members are built from the tag, so it must stay declared first. The leading letter
    // and the dropped hyphens keep it valid in a D-Bus interface name, where no element may start
    // with a digit or contain a hyphen.
    std::string tag = "t" + [] {
        std::string hex;
        for (char c : platform::uuidText())
            if (c != '-') hex += c;
        return hex;
    }();
    // The name is the interface, a dot and the member; the path is the interface with slashes.
    // With tag t1f, app.halvora.t1f.aviso stands for path /app/halvora/t1f, interface
    // app.halvora.t1f and member aviso.
    std::string name = "app.halvora." + tag + ".aviso";
    std::string path = "/app/halvora/" + tag;
    std::string interface = "app.halvora." + tag;
    std::string member = "aviso";
};

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
    }
    Address address;
};

TEST_F(SignalTest, APostedNameReachesObserversOfTheNameAndOfItsPathInterfaceAndMember) {
    int byName = 0;
    std::mutex mutex;
    platform::SignalObserver named(address.name, [&] {
        std::lock_guard lock(mutex);
        ++byName;
    });
    Received explicitly;
    platform::SignalObserver spelled(address.path, address.interface, address.member, explicitly.handler());
    // Both must be listening before the single post, or the later one would miss it.
    ASSERT_TRUE(waitFor([&] { return named.listening() && spelled.listening(); }));

    EXPECT_TRUE(platform::postSignal(address.name));
    auto arguments = explicitly.wait(1);
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0], std::nullopt) << "a notification carries nothing";
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return byName == 1;
    }));
}

TEST_F(SignalTest, TheTextArgumentArrivesAsSentAndItsAbsenceToo) {
    // An absent argument and an empty one are separate cases and must stay distinct on arrival.
    const std::optional<std::string> cases[] = {std::nullopt, "c0123456789abcdef", "", "Nuvem ção ☁"};
    Received received;
    platform::SignalObserver observer(address.path, address.interface, address.member, received.handler());
    ASSERT_TRUE(waitFor([&] { return observer.listening(); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(platform::emitSignal(address.path, address.interface, address.member, cases[i]));
        // One at a time: signals of separate connections keep no order between them.
        received.wait(i + 1);
    }
    auto arguments = received.wait(std::size(cases));
    ASSERT_EQ(arguments.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(arguments[i], cases[i]) << i;
}

TEST_F(SignalTest, OnlyTheMatchingSignalWakesTheObserver) {
    Received received;
    platform::SignalObserver observer(address.path, address.interface, address.member, received.handler());
    ASSERT_TRUE(waitFor([&] { return observer.listening(); }));
    // Each of these three signals differs from the observed address in one part only: member,
    // path, then interface.
    EXPECT_TRUE(platform::emitSignal(address.path, address.interface, "outro", "membro"));
    EXPECT_TRUE(platform::emitSignal(address.path + "/mais", address.interface, address.member, "caminho"));
    EXPECT_TRUE(platform::emitSignal(address.path, address.interface + ".mais", address.member, "interface"));
    // Signals of separate connections keep no order, so the strays get time to arrive before the
    // right one is sent.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(platform::emitSignal(address.path, address.interface, address.member, "certo"));
    received.wait(1);
    // A second pause for late strays; the wait after it returns everything received so far, so a
    // stray would make the size 2.
    std::this_thread::sleep_for(100ms);
    auto arguments = received.wait(1);
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0], "certo");
}

TEST_F(SignalTest, NothingReachesTheHandlerOnceTheObserverIsGone) {
    std::mutex mutex;
    std::deque<std::function<void()>> queued;  // a main loop that has not got round to it yet
    int handled = 0;
    // The third argument takes over the running of work: the test only queues it, which lets the
    // observer be destroyed between a signal's arrival and its handling.
    auto observer = std::make_unique<platform::SignalObserver>(
        address.name, [&] { ++handled; },
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            queued.push_back(std::move(work));
        });
    ASSERT_TRUE(waitFor([&] { return observer->listening(); }));
    EXPECT_TRUE(platform::postSignal(address.name));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return !queued.empty();
    }));
    // The order matters: work is already queued when the observer goes, and running it afterwards
    // must not reach the handler.
    observer.reset();
    for (auto& work : queued) work();
    EXPECT_EQ(handled, 0);
}

TEST_F(SignalTest, NamesTheBusRefusesAreNotSent) {
    // Without a dot there is no way to split the name into interface and member.
    EXPECT_FALSE(platform::postSignal("semponto"));
    // The hyphen is not allowed in an interface name.
    EXPECT_FALSE(platform::postSignal("app.halvora-errado.aviso"));
    // An object path must begin with a slash.
    EXPECT_FALSE(platform::emitSignal("sem/barra", address.interface, address.member));
    EXPECT_FALSE(platform::emitSignal(address.path, address.interface, address.member, std::string("\xff\xfe")))
        << "a text argument must be UTF-8";
}

TEST(SignalWithoutBus, NothingIsSentAndNothingListens) {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hlv-bus", 1);
    Address address;
    EXPECT_FALSE(platform::postSignal(address.name));
    EXPECT_FALSE(platform::emitSignal(address.path, address.interface, address.member, "x"));
    {
        // The inner block ends the observer before the real address is restored. The pause gives
        // it time to try the bus, so the check is not merely too early.
        platform::SignalObserver observer(address.name, [] {});
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(observer.listening());
    }
    // A variable that was absent is removed, not set to empty, since the fixture's SetUp looks
    // only at whether it exists.
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
