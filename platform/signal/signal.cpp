/*
 * Sends broadcast signals over short-lived session bus connections and receives them on a thread
 * with its own connection. An observer's thread installs a match, then loops in processOrWait; a
 * matching message goes through received, which packs the handler call as work and hands it to
 * deliver or runs it on the spot. State is shared between observer, thread and pending work.
 * Shutdown depends on order: clear alive, write the eventfd, join, then close the descriptor the
 * thread was polling.
 */
#include "platform/signal/signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/signal/bus_wait.h"

namespace platform {

namespace {

struct Address {
    std::string path, interface, member;
};

// "a.b.c" is member "c" of interface "a.b" at path "/a/b". A name the bus would refuse stays
// as it is, and the bus says no.
Address addressOf(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return {"", "", name};
    Address address{"/" + name.substr(0, dot), name.substr(0, dot), name.substr(dot + 1)};
    for (char& c : address.path) {
        if (c == '.') c = '/';
    }
    return address;
}

}  // namespace

bool emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                const std::optional<std::string>& argument) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* message = nullptr;
    const char* unique = nullptr;
    // The bus has taken us in once it gave us a name; only then does a broadcast count as sent.
    bool sent = sd_bus_get_unique_name(bus, &unique) >= 0 &&
                sd_bus_message_new_signal(bus, &message, path.c_str(), interface.c_str(), member.c_str()) >= 0 &&
                (!argument || sd_bus_message_append(message, "s", argument->c_str()) >= 0) &&
                sd_bus_send(bus, message, nullptr) >= 0 && sd_bus_flush(bus) >= 0;
    // Both calls accept null, so this also cleans up when the chain above stopped before a message
    // existed.
    sd_bus_message_unref(message);
    sd_bus_flush_close_unref(bus);
    return sent;
}

bool postSignal(const std::string& name) {
    auto address = addressOf(name);
    return emitSignal(address.path, address.interface, address.member);
}

struct SignalObserver::State {
    Address address;
    Handler onSignal;
    Deliver deliver;
    // Work already handed to `deliver` checks this when it finally runs, so it does nothing once
    // the destructor has cleared it.
    std::atomic<bool> alive{true};
    std::atomic<bool> listening{false};
    int wake = -1;
    std::thread thread;
    // Shares this state with the work handed to `deliver`, which may outlive the observer.
    std::weak_ptr<State> self;

    void run();
    void received(sd_bus_message* message);
};

namespace {

// sd-bus deadlines are absolute CLOCK_MONOTONIC microseconds, so they must be compared with this
// clock. 2 s and 500,000 ns give 2,000,500.
uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

void SignalObserver::State::received(sd_bus_message* message) {
    std::optional<std::string> argument;
    char type = 0;
    // No argument, or a first one that is not a string, leaves nullopt. The text belongs to the
    // message, hence the copy.
    if (sd_bus_message_peek_type(message, &type, nullptr) > 0 && type == SD_BUS_TYPE_STRING) {
        const char* text = nullptr;
        if (sd_bus_message_read(message, "s", &text) >= 0 && text) argument = text;
    }
    auto work = [state = self.lock(), argument = std::move(argument)] {
        if (state && state->alive && state->onSignal) state->onSignal(argument);
    };
    if (deliver) {
        deliver(std::move(work));
    } else {
        work();
    }
}

void SignalObserver::State::run() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return;
    sd_bus_slot* slot = nullptr;
    auto onMessage = [](sd_bus_message* message, void* data, sd_bus_error*) -> int {
        static_cast<State*>(data)->received(message);
        return 0;
    };
    auto onInstalled = [](sd_bus_message* reply, void* data, sd_bus_error*) -> int {
        // An error reply leaves this false while the loop keeps running.
        if (!sd_bus_message_is_method_error(reply, nullptr)) static_cast<State*>(data)->listening = true;
        return 0;
    };
    // No sender in the match: the signal counts from any process of this session.
    if (sd_bus_match_signal_async(bus, &slot, nullptr, address.path.c_str(), address.interface.c_str(),
                                  address.member.c_str(), onMessage, onInstalled, this) >= 0) {
        // The wake descriptor is looked at only when nothing is queued, so `alive` is what ends
        // the loop under a steady stream of messages.
        while (alive && processOrWait(bus, wake)) {
        }
    }
    listening = false;
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
}

SignalObserver::SignalObserver(const std::string& name, std::function<void()> onSignal, Deliver deliver)
    : SignalObserver(
          addressOf(name).path, addressOf(name).interface, addressOf(name).member,
          [onSignal = std::move(onSignal)](const std::optional<std::string>&) {
              if (onSignal) onSignal();
          },
          std::move(deliver)) {}

SignalObserver::SignalObserver(const std::string& path, const std::string& interface, const std::string& member,
                               Handler onSignal, Deliver deliver)
    : state_(std::make_shared<State>()) {
    state_->address = {path, interface, member};
    state_->onSignal = std::move(onSignal);
    state_->deliver = std::move(deliver);
    // Set before the thread starts, because received locks it to build its work.
    state_->self = state_;
    state_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without a wake descriptor the destructor could not interrupt a waiting thread, so none is
    // started and listening() stays false.
    if (state_->wake < 0) return;
    // A raw pointer is enough: the destructor joins this thread before state_ is released.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

SignalObserver::~SignalObserver() {
    state_->alive = false;
    if (state_->thread.joinable()) {
        uint64_t one = 1;
        (void)!::write(state_->wake, &one, sizeof one);
        // Nothing reads the eventfd, so it stays readable and the write is noticed even if it
        // comes before the poll.
        state_->thread.join();
    }
    if (state_->wake >= 0) ::close(state_->wake);
}

bool SignalObserver::listening() const {
    return state_->listening;
}

bool processOrWait(sd_bus* bus, int wakeFd) {
    int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    // More may be queued, so the caller comes straight back without polling.
    if (processed > 0) return true;
    int events = sd_bus_get_events(bus);
    if (events < 0) return false;
    uint64_t until = UINT64_MAX;
    sd_bus_get_timeout(bus, &until);
    int timeout = -1;
    if (until != UINT64_MAX) {
        uint64_t now = monotonicMicroseconds();
        // Rounded up: 1500 microseconds left wait 2 ms, since 1 ms would wake before the deadline.
        // A deadline already past polls with 0; none at all keeps -1 and waits indefinitely.
        timeout = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wakeFd, POLLIN, 0}};
    // An interrupted poll leaves revents at zero, so the loop simply goes round again.
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return false;
    return fds[1].revents == 0;
}

}  // namespace platform
