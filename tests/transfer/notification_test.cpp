/*
 * Checks what a notification looks like once it has crossed the session bus. The test itself takes
 * the service name and serves Notify on one connection, platform::Notification sends to it, and
 * onNotify stores what it reads in a vector handed over as userdata. Only the test's own loop
 * processes that connection, so no answer can exist before the loop runs. The test is skipped
 * where there is no bus or the name is already taken.
 */
#include <systemd/sd-bus.h>

#include "fixture.h"

namespace {

struct Received {
    std::string appName, summary, body, sound;
};

// Stands in for the desktop's notification service on the session bus.
int onNotify(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* received = static_cast<std::vector<Received>*>(userdata);
    const char *appName, *icon, *summary, *body;
    uint32_t replaces;
    Received one;
    if (sd_bus_message_read(message, "susss", &appName, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
    // The pointers lead into the message, so the text is copied into strings that outlive it.
    one.appName = appName, one.summary = summary, one.body = body;
    sd_bus_message_skip(message, "as");
    sd_bus_message_enter_container(message, 'a', "{sv}");
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key;
        sd_bus_message_read(message, "s", &key);
        if (std::string(key) == "sound-name") {
            const char* sound;
            sd_bus_message_read(message, "v", "s", &sound);
            one.sound = sound;
        } else {
            sd_bus_message_skip(message, "v");
        }
        // Without leaving this entry, the next enter would not reach the following key.
        sd_bus_message_exit_container(message);
    }
    received->push_back(one);
    return sd_bus_reply_method_return(message, "u", 7u);
}

const sd_bus_vtable notificationsTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(NotificationOnBus, ReachesTheSessionBusAsPlainValues) {
    platform::setNotificationHook(nullptr);
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) GTEST_SKIP() << "no session bus";
    std::vector<Received> received;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0 ||
        sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 notificationsTable, &received) < 0) {
        sd_bus_flush_close_unref(bus);
        GTEST_SKIP() << "another notification service owns the name";
    }
    platform::Notification{"HALVORA Transfer", "HD \"desconectado\"", "Reconecte\\ o destino $(x)", "Glass"}.send();
    EXPECT_FALSE(platform::waitForNotifications(std::chrono::milliseconds(50))) << "the service has not answered yet";
    // At most 200 waits of 20,000 microseconds, about four seconds, so a lost call ends in a
    // failed check instead of a hang.
    for (int i = 0; i < 200 && received.empty(); ++i) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_wait(bus, 20'000);
    }
    // Sends out the queued reply, which the sender's wait below depends on.
    sd_bus_flush(bus);
    EXPECT_TRUE(platform::waitForNotifications(std::chrono::seconds(5))) << "answered, so nothing is left to wait for";
    sd_bus_slot_unref(slot);
    sd_bus_release_name(bus, "org.freedesktop.Notifications");
    sd_bus_flush_close_unref(bus);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].appName, "HALVORA Transfer");
    EXPECT_EQ(received[0].summary, "HALVORA Transfer");
    // The second and third texts arrive joined by a newline and unescaped.
    EXPECT_EQ(received[0].body, "HD \"desconectado\"\nReconecte\\ o destino $(x)");
    EXPECT_EQ(received[0].sound, "complete");
}

}  // namespace
