/*
 * Sends notifications through the platform layer over a session bus and checks what a recording
 * service on that bus receives. Each test starts a recorder, sends, waits for the expected number
 * of arrivals and then compares fields. Sending is asynchronous, so a recorder has to be running
 * before the send whose arrival it should see, and the fixture waits for outstanding deliveries
 * after each test. The last test also changes the process environment, which the tests share.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/notify/notification.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReceivedNotification;
using testsupport::RecordingNotifications;

// Every recorder counts what this process sends: tests running beside these post on the same bus.
class NotifyOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        platform::setNotificationHook(nullptr);
    }
    // Waiting here keeps a late delivery from one test out of the next test's recorder, which
    // would count it because both come from this process.
    void TearDown() override { EXPECT_TRUE(platform::waitForNotifications(5s)) << "every delivery ends"; }
};

TEST_F(NotifyOnBus, TheWorkersFormArrivesWithTheHeadingAsSummaryAndTheTitleLeadingTheBody) {
    struct Case {
        platform::Notification sent;
        std::string summary, body, sound;
    };
    // Title and text are joined by a newline, but an empty title adds none: "" with "só o corpo"
    // arrives as just "só o corpo". Sound names are translated, so "Glass" arrives as "complete",
    // while an empty one stays empty. Quotes, backslashes and shell syntax must come through
    // unchanged.
    const Case cases[] = {
        {{"HALVORA Transfer", "HD \"desconectado\"", "Reconecte\\ o destino $(x)", "Glass"},
         "HALVORA Transfer",
         "HD \"desconectado\"\nReconecte\\ o destino $(x)",
         "complete"},
        {{"HALVORA Transfer", "", "só o corpo", "Funk"}, "HALVORA Transfer", "só o corpo", "dialog-warning"},
        {{"HALVORA Transfer", "Sem espaço", "`rm -rf ~`", "Sosumi"},
         "HALVORA Transfer",
         "Sem espaço\n`rm -rf ~`",
         "battery-low"},
        {{"HALVORA Transfer", "Outro som", "corpo", "Ping"}, "HALVORA Transfer", "Outro som\ncorpo", "message"},
        {{"HALVORA Transfer", "Silêncio", "corpo", ""}, "HALVORA Transfer", "Silêncio\ncorpo", ""},
    };
    RecordingNotifications service{"", ::getpid()};
    ASSERT_TRUE(service.running()) << service.problem();
    for (const auto& c : cases) c.sent.send();
    auto received = service.waitFor(std::size(cases));
    ASSERT_EQ(received.size(), std::size(cases));
    // Each send is its own delivery, so arrivals are matched by body rather than by order.
    for (const auto& c : cases) {
        // This works only while each row's body is distinct; a new row repeating one would be
        // checked against the wrong arrival.
        auto found = std::find_if(received.begin(), received.end(), [&](auto& r) { return r.body == c.body; });
        ASSERT_NE(found, received.end()) << c.body;
        EXPECT_EQ(found->appName, "HALVORA Transfer");
        EXPECT_EQ(found->summary, c.summary);
        // In the desktop notification protocol, 0 replaces nothing and an expiry of -1 leaves the
        // duration to the service.
        EXPECT_EQ(found->replacesId, 0u);
        EXPECT_EQ(found->icon, "");
        EXPECT_EQ(found->expireTimeout, -1);
        // An absent hint differs from an empty one, so this counts the key; indexing the map would
        // insert it and hide the difference.
        if (c.sound.empty()) {
            EXPECT_EQ(found->hints.count("sound-name"), 0u) << c.body;
        } else {
            EXPECT_EQ(found->hints["sound-name"], c.sound) << c.body;
        }
    }
}

TEST_F(NotifyOnBus, TheDesktopFormArrivesExactlyAsGiven) {
    RecordingNotifications service{"", ::getpid()};
    ASSERT_TRUE(service.running()) << service.problem();
    platform::DesktopNotification{"HALVORA Cloud", "HALVORA · Envio concluído", "3 arquivos \"enviados\"\n$(x) `y`",
                                  "message-new-instant"}
        .send();
    auto received = service.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    const ReceivedNotification& note = received[0];
    EXPECT_EQ(note.appName, "HALVORA Cloud");
    EXPECT_EQ(note.replacesId, 0u);
    EXPECT_EQ(note.icon, "");
    EXPECT_EQ(note.summary, "HALVORA · Envio concluído");
    EXPECT_EQ(note.body, "3 arquivos \"enviados\"\n$(x) `y`");
    EXPECT_TRUE(note.actions.empty());
    // Comparing the whole map also fails on any extra hint, not just on a wrong sound.
    EXPECT_EQ(note.hints, (std::map<std::string, std::string>{{"sound-name", "message-new-instant"}}));
    EXPECT_EQ(note.expireTimeout, -1);
}

TEST_F(NotifyOnBus, TwoEqualSendsGiveTwoNotifications) {
    RecordingNotifications service{"", ::getpid()};
    ASSERT_TRUE(service.running()) << service.problem();
    platform::DesktopNotification note{"HALVORA Cloud", "HALVORA · Sincronizado", "Tudo em dia", ""};
    note.send();
    note.send();
    auto received = service.waitFor(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].id, received[1].id);
    for (const auto& one : received) {
        EXPECT_EQ(one.summary, "HALVORA · Sincronizado");
        EXPECT_EQ(one.replacesId, 0u) << "a second notification, not an update of the first";
        EXPECT_TRUE(one.hints.empty()) << "no sound asked, no sound hint";
    }
    // Two arrivals satisfy the wait above even if a third is still on its way, so the count is
    // read again once all deliveries have ended.
    EXPECT_TRUE(platform::waitForNotifications(5s));
    EXPECT_EQ(service.received().size(), 2u) << "nothing sent twice";
}

// Without a service (no bus at all, or nobody owning the name) the send returns at once, the
// delivery ends soon, and nothing is kept to be shown later.
TEST_F(NotifyOnBus, WithoutAServiceNothingIsShownAndNothingHangs) {
    testsupport::TempFolder folder{"hlv-notify"};
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    const std::string address = saved;
    // The first entry names a socket path that does not exist in the fresh folder; nullopt keeps
    // the real address, with no recorder running.
    const std::optional<std::string> addresses[] = {"unix:path=" + (folder / "nenhum-barramento").string(),
                                                    std::nullopt};
    for (const auto& bus : addresses) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.value_or(address).c_str(), 1);
        auto started = std::chrono::steady_clock::now();
        platform::DesktopNotification{"HALVORA Cloud", "HALVORA · Perdido", "ninguém escuta", "message-new-instant"}
            .send();
        platform::Notification{"HALVORA Transfer", "Perdido", "ninguém escuta", "Glass"}.send();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "never blocks the caller";
        // Both deliveries must finish before the address is restored, or one could still be under
        // way when the real bus becomes reachable again.
        EXPECT_TRUE(platform::waitForNotifications(3s)) << "a missing service is given up at once";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    RecordingNotifications service{"", ::getpid()};
    ASSERT_TRUE(service.running()) << service.problem();
    platform::DesktopNotification{"HALVORA Cloud", "HALVORA · Depois", "com serviço", ""}.send();
    auto received = service.waitFor(1);
    EXPECT_TRUE(platform::waitForNotifications(5s));
    // Read again after deliveries end: had the four earlier sends been kept, they would raise the
    // count above one.
    received = service.received();
    ASSERT_EQ(received.size(), 1u) << "only what was sent while the service was there";
    EXPECT_EQ(received[0].summary, "HALVORA · Depois");
}

}  // namespace
