/*
 * Makes one method call on a user bus connection of its own. The constructor opens the connection
 * and builds the message, to which arguments can be added before the call is sent. A failed setup
 * shows as a null message, which both ways of calling turn into a failure.
 */
#include "platform/dbus/bus_call.h"

namespace platform {

BusCall::BusCall(const std::string& destination, const std::string& path, const std::string& interface,
                 const std::string& member) {
    if (sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        return;
    }
    if (sd_bus_message_new_method_call(bus_, &message_, destination.c_str(), path.c_str(), interface.c_str(),
                                       member.c_str()) < 0) {
        message_ = nullptr;
    }
}

BusCall::~BusCall() {
    sd_bus_message_unref(message_);
    sd_bus_flush_close_unref(bus_);
}

bool BusCall::call(std::chrono::microseconds timeout) {
    if (!message_) return false;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // An error reply and a timeout both give a negative result.
    bool answered = sd_bus_call(bus_, message_, static_cast<uint64_t>(timeout.count()), &error, &reply) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return answered;
}

std::optional<std::string> BusCall::callForText(std::chrono::microseconds timeout) {
    if (!message_) return std::nullopt;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::string> text;
    if (sd_bus_call(bus_, message_, static_cast<uint64_t>(timeout.count()), &error, &reply) >= 0) {
        const char* answer = nullptr;
        // The text lies inside the reply, so it is copied before the reply is released. A reply
        // that does not start with a string gives none.
        if (sd_bus_message_read(reply, "s", &answer) >= 0) text = answer ? answer : "";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return text;
}

}  // namespace platform
