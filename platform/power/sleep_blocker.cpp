#include "platform/power/sleep_blocker.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/power/inhibit_check.h"

namespace platform {

namespace {

constexpr const char* screenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";

// Sends `call` (which it frees) and waits for the answer within our time limit: the reply (for
// the caller to free) on success, else null.
sd_bus_message* send(sd_bus* bus, sd_bus_message* call) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_call(bus, call, SleepBlocker::callTimeoutMicroseconds, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    if (result < 0) return sd_bus_message_unref(reply);
    return reply;
}

sd_bus_message* screenSaverCall(sd_bus* bus, const char* member) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, screenSaverName, screenSaverPath, screenSaverInterface, member) <
        0) {
        return nullptr;
    }
    return call;
}

}  // namespace

struct SleepBlocker::Held {
    int inhibitor = -1;           // logind's block: held while this descriptor is open
    sd_bus* screenBus = nullptr;  // the screen saver ties its inhibition to this connection
    uint32_t cookie = 0;
};

SleepBlocker::SleepBlocker(std::string application, std::string reason)
    : application_(std::move(application)), reason_(std::move(reason)), heldBlocks_(std::make_unique<Held>()) {}

SleepBlocker::~SleepBlocker() {
    release();
    queue_.drain();
}

void SleepBlocker::hold() {
    queue_.post([this] {
        giveBackNow();
        takeNow();
    });
}

void SleepBlocker::release() {
    queue_.post([this] { giveBackNow(); });
}

void SleepBlocker::takeNow() {
    Held& blocks = *heldBlocks_;
    // System sleep: logind hands out a descriptor that holds the block until every copy of it is
    // closed. Ours is close-on-exec, so a program we start never keeps the machine awake after a stop.
    blocks.inhibitor = takeInhibitor("idle:sleep", application_, reason_, "block",
                                     std::chrono::milliseconds(callTimeoutMicroseconds / 1000));
    // Display sleep: the screen saver keeps the inhibition while our connection stays open.
    sd_bus* session = nullptr;
    if (sd_bus_open_user(&session) >= 0) {
        sd_bus_message* call = screenSaverCall(session, "Inhibit");
        if (call && sd_bus_message_append(call, "ss", application_.c_str(), reason_.c_str()) < 0) {
            call = sd_bus_message_unref(call);
        }
        if (sd_bus_message* reply = call ? send(session, call) : nullptr) {
            uint32_t cookie = 0;
            if (sd_bus_message_read(reply, "u", &cookie) >= 0) {
                blocks.screenBus = session;
                blocks.cookie = cookie;
                session = nullptr;
            }
            sd_bus_message_unref(reply);
        }
        if (session) sd_bus_flush_close_unref(session);
    }
    held_ = (blocks.inhibitor >= 0 ? 1 : 0) + (blocks.screenBus ? 1 : 0);
}

void SleepBlocker::giveBackNow() {
    Held& blocks = *heldBlocks_;
    if (blocks.inhibitor >= 0) {
        ::close(blocks.inhibitor);
        blocks.inhibitor = -1;
    }
    if (blocks.screenBus) {
        sd_bus_message* call = screenSaverCall(blocks.screenBus, "UnInhibit");
        if (call && sd_bus_message_append(call, "u", blocks.cookie) >= 0) {
            sd_bus_message_unref(send(blocks.screenBus, call));
        } else {
            sd_bus_message_unref(call);
        }
        // Closing the connection ends the inhibition too, should the call above not have.
        sd_bus_flush_close_unref(blocks.screenBus);
        blocks.screenBus = nullptr;
        blocks.cookie = 0;
    }
    held_ = 0;
}

}  // namespace platform
