#pragma once
// One method call on the session bus, on a connection of its own that lives as long as the
// call: the caller appends the arguments to `message()`, then `call` sends it and waits for
// the answer. Everything is freed with the object. Qt-free; the call blocks, so it runs off the
// main thread (or where waiting a bounded time is the point).

#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform {

class BusCall {
public:
    // The call of `member` on `interface` at `path` of `destination`; no message when there is
    // no session bus or the names are not valid.
    BusCall(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& member);
    ~BusCall();
    BusCall(const BusCall&) = delete;
    BusCall& operator=(const BusCall&) = delete;

    // The message to append the arguments to; null when there is nothing to call.
    sd_bus_message* message() const { return message_; }
    // Sends the message once and waits up to `timeout` for the answer: true when a method return
    // came, false on an error answer, no answer in time, or no message. A zero `timeout` is
    // sd-bus's own default (25 s).
    bool call(std::chrono::microseconds timeout);
    // The same, for a method that answers one text: that text, or none as `call` fails.
    std::optional<std::string> callForText(std::chrono::microseconds timeout);

private:
    sd_bus* bus_ = nullptr;
    sd_bus_message* message_ = nullptr;
};

}  // namespace platform
