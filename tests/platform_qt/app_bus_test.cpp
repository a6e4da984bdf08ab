// The app's session-bus connection on the main loop: its well-known name, its exported
// methods as other processes see and call them, and the blocking call a second copy makes.

#include "platform/bus/app_bus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/loop/loop.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::AppBus;

const std::string testName = "app.halvora.tests.AppBus";
const std::string objectPath = "/app/halvora/transfer";
const std::string appInterface = "app.halvora.App";

// Turns the main loop in steps of about 10 ms until `done` holds or the time is up. A condition
// that already holds returns at once without handling any events.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition that came true in the last turn still counts.
    return done();
}

// Runs `work` on another thread while the main loop turns, as a call from another process
// would: the callee answers from this thread's loop.
template <class Work>
auto offMain(Work work) -> decltype(work()) {
    // Needs a thread of its own: a blocking call made on the main thread would wait for an answer
    // that only this thread's loop can send.
    auto done = std::async(std::launch::async, std::move(work));
    spinUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 20000);
    // Also rethrows here whatever `work` threw on its thread.
    return done.get();
}

// Opens its own connection, so it sees the object as another process would. For a name this
// process owns it must run through offMain, as the answer comes from the main loop. Failure to
// connect, call or read gives nullopt.
std::optional<std::string> introspect(const std::string& name, const std::string& path) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return std::nullopt;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::string> xml;
    const char* text = nullptr;
    if (sd_bus_call_method(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect", &error,
                           &reply, "") >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0) {
        // The text lies inside the reply, so it has to be copied before the reply is released.
        xml = text;
    }
    // Reached after a failed call too: releasing a null reply or an error that was never set does
    // nothing.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return xml;
}

class AppBusOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        bus = AppBus::connect();
        ASSERT_TRUE(bus) << "the session bus did not answer";
    }
    // Made anew for each test, so names and exported methods go with the old connection. As a
    // pointer it can also be dropped in the middle of a test.
    std::unique_ptr<AppBus> bus;
};

TEST_F(AppBusOnBus, ANameIsOwnedOnceAndFoundTakenByASecondConnection) {
    EXPECT_EQ(bus->own(testName), AppBus::Ownership::owned);
    EXPECT_EQ(bus->own(testName), AppBus::Ownership::owned) << "asking again for our own name";
    auto second = AppBus::connect();
    ASSERT_TRUE(second);
    EXPECT_NE(second->uniqueName(), bus->uniqueName());
    // Ownership belongs to a connection and not to the process, so a second connection here stands
    // in for a second copy of the app.
    EXPECT_EQ(second->own(testName), AppBus::Ownership::taken);
    // The second never queued: once the first copy ends, the name is free, not handed over.
    // The bus notices the closed connection in its own time.
    bus.reset();
    // Each turn asks for the name again, since nothing will hand it over.
    EXPECT_TRUE(spinUntil([&] { return second->own(testName) == AppBus::Ownership::owned; }));
}

TEST_F(AppBusOnBus, ANameTheBusRefusesFailsRatherThanReadingAsTaken) {
    // In order: empty, without a dot, with an empty part, in the form of the unique names the bus
    // gives out, and the bus's own name.
    for (const char* name : {"", "no dots", "app..halvora", ":1.1", "org.freedesktop.DBus"}) {
        EXPECT_EQ(bus->own(name), AppBus::Ownership::failed) << name;
    }
}

// What a handler saw when it ran, stored so that the test can check it after the call is over.
struct Received {
    std::string member;
    std::vector<std::string> arguments;
    bool onMain = false;
    bool callerAnsweredFirst = false;
};

TEST_F(AppBusOnBus, CallsReachTheirHandlersOnTheMainThreadAfterTheCallerIsAnswered) {
    std::vector<Received> received;
    // Written on the calling thread and read by the handler on the main thread, hence atomic.
    std::atomic<bool> callerAnswered{false};
    auto handler = [&](const char* member) {
        // `member` is captured by value because the outer parameter is gone by the time the
        // handler runs. The rest are locals of the test and are held by reference.
        return [&, member](std::vector<std::string> arguments) {
            // Were the answer held back until the work is done, the caller could not have returned.
            QElapsedTimer waited;
            waited.start();
            // Blocks the main loop for up to 3 s. If the answer were sent only after the handler,
            // the flag would stay false, and the test would record that and not hang.
            while (!callerAnswered && waited.elapsed() < 3000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            received.push_back({member, std::move(arguments), platform::isMainThread(), callerAnswered.load()});
        };
    };
    // "" means the method takes no arguments, "as" that it takes one list of strings. The methods
    // are exported before the name is owned, so whoever finds the name finds them in place.
    ASSERT_TRUE(bus->exportMethods(objectPath, appInterface,
                                   {{"Reopen", "", handler("Reopen")}, {"Open", "as", handler("Open")}}));
    ASSERT_EQ(bus->own(testName), AppBus::Ownership::owned);

    struct Case {
        const char* member;
        // nullopt sends no argument at all, an empty vector sends a list with nothing in it. The
        // handler gets an empty list for both, but only the second fits "as".
        std::optional<std::vector<std::string>> arguments;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Reopen", std::nullopt, {}},
        {"Open",
         std::vector<std::string>{"/home/ana/Área de Trabalho/nota.txt", "halvora://abrir?x=1&y=2", ""},
         {"/home/ana/Área de Trabalho/nota.txt", "halvora://abrir?x=1&y=2", ""}},
        {"Open", std::vector<std::string>{}, {}},
    };
    for (const auto& c : cases) {
        // Both are reset before the next call starts, while no other thread is using them.
        received.clear();
        callerAnswered = false;
        bool answered = offMain([&] {
            bool ok = platform::callMethod(testName, objectPath, appInterface, c.member, c.arguments);
            callerAnswered = true;
            return ok;
        });
        EXPECT_TRUE(answered) << c.member;
        // The handler runs after the answer, so the call may have returned before anything is
        // recorded.
        ASSERT_TRUE(spinUntil([&] { return !received.empty(); })) << c.member;
        EXPECT_EQ(received[0].member, c.member);
        EXPECT_EQ(received[0].arguments, c.expected);
        EXPECT_TRUE(received[0].onMain);
        EXPECT_TRUE(received[0].callerAnsweredFirst) << c.member;
    }
}

TEST_F(AppBusOnBus, CallsThatDoNotFitFailAndRunNothing) {
    int handled = 0;
    ASSERT_TRUE(
        bus->exportMethods(objectPath, appInterface,
                           {{"Reopen", "", [&](auto) { ++handled; }}, {"Open", "as", [&](auto) { ++handled; }}}));
    ASSERT_EQ(bus->own(testName), AppBus::Ownership::owned);
    struct Case {
        const char* what;
        std::string name, path, interface, member;
        std::optional<std::vector<std::string>> arguments;
    };
    // Each case spoils one part of a call that would otherwise work: the arguments, member,
    // interface, object or name.
    const Case cases[] = {
        {"Open without its list", testName, objectPath, appInterface, "Open", std::nullopt},
        {"Reopen with a list", testName, objectPath, appInterface, "Reopen", std::vector<std::string>{"x"}},
        {"an unknown member", testName, objectPath, appInterface, "Quit", std::nullopt},
        {"another interface", testName, objectPath, "app.halvora.Other", "Reopen", std::nullopt},
        {"another object", testName, "/app/halvora/other", appInterface, "Reopen", std::nullopt},
        {"a name nobody owns", "app.halvora.tests.Nobody", objectPath, appInterface, "Reopen", std::nullopt},
        {"an invalid name", "not a name", objectPath, appInterface, "Reopen", std::nullopt},
    };
    for (const auto& c : cases) {
        bool answered =
            offMain([&] { return platform::callMethod(c.name, c.path, c.interface, c.member, c.arguments); });
        EXPECT_FALSE(answered) << c.what;
    }
    // The condition never holds, so this just turns the loop for 100 ms, giving a handler that was
    // wrongly queued the time to run and be counted.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(handled, 0);
}

TEST_F(AppBusOnBus, TheObjectIsIntrospectableAndTakesASecondInterface) {
    std::vector<std::string> services;
    ASSERT_TRUE(bus->exportMethods(objectPath, appInterface, {{"Reopen", "", nullptr}, {"Open", "as", nullptr}}));
    ASSERT_TRUE(
        bus->exportMethods(objectPath, "app.halvora.Services",
                           {{"UploadFiles", "as", [&](auto paths) { services.push_back("Upload:" + paths[0]); }},
                            {"ShareLink", "as", [&](auto paths) { services.push_back("Share:" + paths[0]); }},
                            {"Transfer", "as", [&](auto paths) { services.push_back("Transfer:" + paths[0]); }}}));
    // A repeated interface and a malformed path give false, while an argument type other than the
    // supported ones, such as "i", throws.
    EXPECT_FALSE(bus->exportMethods(objectPath, appInterface, {{"Reopen", "", nullptr}})) << "the same interface twice";
    EXPECT_FALSE(bus->exportMethods("no/slash", appInterface, {{"Reopen", "", nullptr}}));
    EXPECT_THROW(bus->exportMethods(objectPath, "app.halvora.Bad", {{"Count", "i", nullptr}}), std::invalid_argument);
    ASSERT_EQ(bus->own(testName), AppBus::Ownership::owned);

    auto xml = offMain([&] { return introspect(testName, objectPath); });
    ASSERT_TRUE(xml);
    for (const char* expected :
         {"<interface name=\"app.halvora.App\">", "<method name=\"Reopen\">", "<method name=\"Open\">",
          "<arg type=\"as\" name=\"arguments\" direction=\"in\"/>", "<interface name=\"app.halvora.Services\">",
          "<method name=\"UploadFiles\">", "<method name=\"ShareLink\">", "<method name=\"Transfer\">"}) {
        EXPECT_NE(xml->find(expected), std::string::npos) << expected << "\n" << *xml;
    }
    // The interface that was refused with an exception must leave nothing behind on the object.
    EXPECT_EQ(xml->find("app.halvora.Bad"), std::string::npos);
    // Its parents list it, so tools that walk the tree from "/" find it.
    auto root = offMain([&] { return introspect(testName, "/app/halvora"); });
    ASSERT_TRUE(root);
    EXPECT_NE(root->find("<node name=\"transfer\"/>"), std::string::npos) << *root;

    // Calls on the second interface reach its own handlers; a method without one is answered too.
    EXPECT_TRUE(offMain([&] {
        return platform::callMethod(testName, objectPath, "app.halvora.Services", "ShareLink",
                                    std::vector<std::string>{"/home/ana/Nuvem/a.pdf"});
    }));
    EXPECT_TRUE(
        offMain([&] { return platform::callMethod(testName, objectPath, appInterface, "Reopen", std::nullopt); }));
    // The caller is answered before the handler runs, so its effect has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return !services.empty(); }));
    // Comparing the whole list also shows that the neighbouring methods' handlers did not run.
    EXPECT_EQ(services, std::vector<std::string>{"Share:/home/ana/Nuvem/a.pdf"});
}

// Uses no fixture, so it runs even where there is no session bus.
TEST(AppBus, WithoutASessionBusThereIsNoConnectionAndNoCall) {
    testsupport::TempFolder runtime{"hlv-runtime"};
    // Copies the value, as later setenv calls may invalidate the pointer. nullopt records that the
    // variable was not set, so it can be unset again.
    auto keep = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto address = keep("DBUS_SESSION_BUS_ADDRESS"), runtimeDir = keep("XDG_RUNTIME_DIR");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "nada").string()).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    // The address names a socket that does not exist, so connecting has to fail, both here and in
    // the call below.
    auto bus = AppBus::connect();
    bool called = platform::callMethod("app.halvora.transfer", objectPath, appInterface, "Reopen", std::nullopt);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto withoutAddress = AppBus::connect();  // falls back to $XDG_RUNTIME_DIR/bus, which is not there
    // Restored before the expectations, so later tests find the real bus again whatever the
    // outcome here.
    for (auto& [name, value] : {std::pair{"DBUS_SESSION_BUS_ADDRESS", address}, {"XDG_RUNTIME_DIR", runtimeDir}}) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    EXPECT_FALSE(bus);
    EXPECT_FALSE(called);
    EXPECT_FALSE(withoutAddress);
}

}  // namespace
