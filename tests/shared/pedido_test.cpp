/*
 * Exercises Pedido::send, which writes a request as a JSON file in the container's "pedidos"
 * folder and then posts a signal. The fixture's observer lists that folder at each wake and
 * appends the listing to a shared vector under a mutex; the tests wait on it to learn what a woken
 * reader would have found. A hook in the atomic write lets them slow it down, look at the folder
 * between its stages or make it fail. The case without a bus stands outside the fixture, since it
 * changes the environment the bus is found by.
 */
#include "shared/pedido.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/signal/signal.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Listing = std::map<std::string, std::string>;  // request file name -> content

// What the app's reader would see: every name in "pedidos" that ends in ".json", with its content.
Listing requestsIn(const fs::path& folder) {
    Listing found;
    std::error_code error;
    // The error_code overloads keep this from throwing: a folder that doesn't exist gives an empty
    // listing, and an error midway ends the loop with what was found so far. A file that can't be
    // read still counts under its name, with "<unreadable>" as content.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
            found[name] = platform::readFile(it->path()).value_or("<unreadable>");
        }
    }
    return found;
}

// Seconds since the epoch with their fraction, the same scale as a request's "t", so the two can
// be compared directly.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
// A or B. Lower-case digits don't match.
const std::regex requestName("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.json");

// A container of its own and an observer of the request signal that, like the app, looks at the
// folder as soon as it is woken. The signal is one name for every process: the suite holds the
// bus lock, so no other test posts it meanwhile.
class PedidoOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test body, but TearDown still runs, with observer still null.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        // The folder is listed before the lock is taken, so the snapshot dates from the wake
        // itself and reading files doesn't hold up a waiting test.
        observer = std::make_unique<platform::SignalObserver>(Pedido::sinal, [this] {
            auto seen = requestsIn(container / "pedidos");
            std::lock_guard lock(mutex);
            wakes.push_back(std::move(seen));
            changed.notify_all();
        });
        // Nothing may be sent until the observer reports that it listens, or a missing wake could
        // mean only that it started late. The wait gives up after five seconds and the assertion
        // then fails the test.
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!observer->listening() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(observer->listening());
    }
    // Hooks set by the tests are cleared here, even after a failed assertion, so none reaches the
    // next test.
    void TearDown() override {
        platform::setAtomicWriteFaultHook(nullptr);
        observer.reset();
    }

    // What the observer saw at each of the first `count` wakes.
    std::vector<Listing> waitForWakes(size_t count) {
        std::unique_lock lock(mutex);
        // On a timeout this still returns what has arrived, so the result may hold fewer than
        // `count` listings, or more. Callers must check the size before they index it.
        changed.wait_for(lock, 5s, [&] { return wakes.size() >= count; });
        return wakes;
    }
    // Checks that nothing was posted: our own signal, posted now, must be the only wake.
    void expectNoSignal(const std::string& why) {
        // Works only in a test where no send has succeeded, as wakes must start out empty. A stray
        // signal would make two wakes; the pause gives a late one time to arrive, and the second
        // waitForWakes returns at once with the current list.
        ASSERT_TRUE(platform::postSignal(Pedido::sinal));
        waitForWakes(1);
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(waitForWakes(1).size(), 1u) << why;
    }
    static void expectWhole(const std::string& name, const std::string& content, const std::string& action,
                            const std::vector<std::string>& paths, bool online, double before, double after) {
        EXPECT_TRUE(std::regex_match(name, requestName)) << name;
        // With exceptions off, broken text parses to a discarded value, which is_object() then
        // rejects. Dumping the parsed record again gives no spaces and sorted keys, so the content
        // must have exactly that form: do, online, paths, t.
        json record = json::parse(content, nullptr, false);
        ASSERT_TRUE(record.is_object()) << content;
        EXPECT_EQ(record.dump(), content) << "compact JSON";
        EXPECT_EQ(record.size(), 4u) << content;
        EXPECT_EQ(record.value("do", ""), action);
        EXPECT_EQ(record["paths"], json(paths)) << "paths unchanged";
        EXPECT_EQ(record["online"], json(online));
        ASSERT_TRUE(record["t"].is_number_float()) << content;
        double t = record["t"].get<double>();
        // The millisecond on each side leaves room for a time rounded to milliseconds, which can
        // fall just outside the measured span.
        EXPECT_GE(t, before - 0.001);
        EXPECT_LE(t, after + 0.001);
    }

    testsupport::TempFolder container{"hlv-pedido"};
    // The callback uses the members declared below, which are destroyed before this one. TearDown
    // therefore resets the observer explicitly, while the mutex and the vector still exist.
    std::unique_ptr<platform::SignalObserver> observer;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Listing> wakes;
};

TEST_F(PedidoOnBus, TheWokenReaderFindsEachRequestWholeUnderAnUpperCaseUuid) {
    struct Case {
        std::string action;
        std::vector<std::string> paths;
        bool online;
    };
    const Case cases[] = {
        {"enviar", {"/home/ana/Relatório final.pdf", "/home/ana/Fotos"}, false},
        {"link", {"Projetos/plano.txt"}, true},
        {"site", {"Projetos/2024", "pasta"}, true},
        {"enviar", {"/home/ana/cafe\u0301.txt"}, false},  // decomposed, and it stays so
    };
    // A slow disk: a signal posted before the file had its name would find nothing.
    platform::setAtomicWriteFaultHook([](std::string_view stage) {
        if (stage == "written") std::this_thread::sleep_for(30ms);
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Each case starts without the folder, so its snapshot holds one file. The wakes are not
        // cleared, so they add up: the third case waits for three and reads seen[2].
        fs::remove_all(container / "pedidos");
        double before = secondsNow();
        Pedido::send(c.action, c.paths, c.online, container);
        double after = secondsNow();
        auto seen = waitForWakes(i + 1);
        ASSERT_EQ(seen.size(), i + 1) << c.action;
        ASSERT_EQ(seen[i].size(), 1u) << "the signal comes after the file has its name";
        const auto& [name, content] = *seen[i].begin();
        expectWhole(name, content, c.action, c.paths, c.online, before, after);
    }
}

TEST_F(PedidoOnBus, TwoRequestsInOneSecondAreTwoFiles) {
    double before = secondsNow();
    Pedido::send("enviar", {"/home/ana/a.txt"}, false, container);
    Pedido::send("enviar", {"/home/ana/b.txt"}, false, container);
    double after = secondsNow();
    // A premise, not a result: if the two sends fell more than a second apart, the test would say
    // nothing about names that clash within one.
    ASSERT_LT(after - before, 1.0);
    ASSERT_EQ(waitForWakes(2).size(), 2u) << "one signal per request";
    auto found = requestsIn(container / "pedidos");
    ASSERT_EQ(found.size(), 2u);
    std::vector<std::string> sent;
    // The listing is ordered by random file name, not by time of sending. Each record is therefore
    // checked against its own path, and the paths are sorted before the comparison.
    for (const auto& [name, content] : found) {
        json record = json::parse(content);
        sent.push_back(record["paths"][0]);
        expectWhole(name, content, "enviar", {sent.back()}, false, before, after);
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"/home/ana/a.txt", "/home/ana/b.txt"}));
}

TEST_F(PedidoOnBus, AMissingFolderIsMadeAndAnExistingOneGetsTheFileBesideTheOthers) {
    fs::path deeper = container / "novo" / "grupo";
    Pedido::send("link", {"a.txt"}, true, deeper);
    EXPECT_EQ(requestsIn(deeper / "pedidos").size(), 1u) << "made with its parents";

    fs::create_directories(container / "pedidos");
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // the send. Only antigo.json counts as a request, which makes two with the new one; nota.txt
    // is checked separately.
    std::ofstream(container / "pedidos" / "antigo.json") << R"({"do":"site"})";
    std::ofstream(container / "pedidos" / "nota.txt") << "fica";
    Pedido::send("site", {"b"}, true, container);
    auto found = requestsIn(container / "pedidos");
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(found["antigo.json"], R"({"do":"site"})");
    EXPECT_EQ(platform::readFile(container / "pedidos" / "nota.txt"), "fica");
}

TEST_F(PedidoOnBus, NoRequestNameEverShowsAHalfWrittenFile) {
    std::vector<Listing> during;
    // The hook runs inside send, once per stage of the write, and lists the folder each time. A
    // temporary file stays out of the listing as long as its name doesn't end in ".json".
    platform::setAtomicWriteFaultHook([&](std::string_view) { during.push_back(requestsIn(container / "pedidos")); });
    Pedido::send("enviar", {"/home/ana/a.txt"}, false, container);
    ASSERT_EQ(during.size(), 3u);
    EXPECT_TRUE(during[0].empty()) << "written, not yet renamed";
    EXPECT_TRUE(during[1].empty()) << "flushed, not yet renamed";
    EXPECT_EQ(during[2].size(), 1u);
}

TEST_F(PedidoOnBus, AFailedWriteLeavesNoFileAndPostsNothing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int error;  // the system's error the caller gets
    };
    const Case cases[] = {
        {"the request folder is a file", [&] { std::ofstream(container / "pedidos") << "x"; }, ENOTDIR},
        {"the disk is full",
         [&] {
             platform::setAtomicWriteFaultHook([](std::string_view stage) {
                 if (stage == "written") throw std::system_error(ENOSPC, std::generic_category(), "pedido");
             });
         },
         ENOSPC},
    };
    for (const auto& c : cases) {
        // Also removes the plain file that the first case put in the folder's place, so the second
        // case gets as far as writing.
        fs::remove_all(container / "pedidos");
        c.prepare();
        try {
            Pedido::send("enviar", {"/home/ana/a.txt"}, false, container);
            ADD_FAILURE() << "sent: " << c.name;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error) << c.name << ": " << error.what();
        }
        platform::setAtomicWriteFaultHook(nullptr);
        // After the first case "pedidos" is still a plain file, so there is nothing to look into.
        // is_empty counts every entry, including temporaries that requestsIn would pass over.
        if (fs::is_directory(container / "pedidos")) {
            EXPECT_TRUE(fs::is_empty(container / "pedidos")) << c.name << ": no request and no temporary left";
        }
    }
    expectNoSignal("a failed request posts nothing");
}

// A request that no signal announces would lie unread until a later one dropped it as too old:
// without a bus to post on, the file is taken back and the caller gets the failure.
TEST(PedidoWithoutABus, TheRequestIsTakenBackAndTheSendFails) {
    testsupport::TempFolder container{"hlv-pedido"};
    testsupport::TempFolder runtime{"hlv-runtime"};  // holds no "bus" socket to fall back on
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    // The values are copied because setenv and unsetenv may invalidate what getenv returned.
    // nullopt records that a variable was unset, which is not the same as empty.
    std::vector<Saved> saved;
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    struct Case {
        const char* name;
        std::optional<std::string> address;  // none: unset
    };
    const Case cases[] = {
        {"no bus address", std::nullopt},
        {"an address nobody listens on", "unix:path=" + (runtime / "nobody").string()},
    };
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    for (const auto& c : cases) {
        if (c.address) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        try {
            Pedido::send("enviar", {"/home/ana/a.txt"}, false, container);
            ADD_FAILURE() << "sent: " << c.name;
        } catch (const std::system_error& error) {
            // Comparing with std::errc matches by meaning, so the code may come from the generic
            // or the system category.
            EXPECT_EQ(error.code(), std::errc::not_connected) << c.name << ": " << error.what();
        }
        EXPECT_TRUE(fs::is_empty(container / "pedidos")) << c.name << ": no request and no temporary left";
    }
    // Later tests in this process need the bus address back. The checks above are all non-fatal
    // for that reason: an ASSERT_ would return before this loop.
    for (const auto& each : saved) {
        if (each.value) {
            ::setenv(each.name, each.value->c_str(), 1);
        } else {
            ::unsetenv(each.name);
        }
    }
}

TEST_F(PedidoOnBus, TextThatIsNotUtf8IsRefusedInTheSystemsWords) {
    try {
        // The byte E9 opens a three-byte sequence in UTF-8, but a plain "." follows it, so the
        // path can't be decoded.
        Pedido::send("enviar", {std::string("/home/ana/caf\xe9.txt")}, false, container);
        ADD_FAILURE() << "sent";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::illegal_byte_sequence);
    }
    EXPECT_TRUE(requestsIn(container / "pedidos").empty());
    expectNoSignal("nothing was written");
}

}  // namespace
