/*
 * Answers method calls from one sd-bus loop. start sets up the connection, the object, the name
 * and the wake descriptor on the caller's thread, and only then hands State to the server thread,
 * which alone works the bus until it is joined. onCall either answers through answerTexts or
 * queues the handler in pending, which run empties after the reply is flushed. The two name
 * queries at the end share nothing with this: they ask over short-lived connections of their own.
 */
#include "platform/dbus/bus_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

namespace platform {

// The table's entries point into the strings of methods, and sd-bus keeps using the table after it
// is registered, so neither vector may change once start has exported the object.
struct BusServer::State {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    std::vector<Method> methods;
    std::vector<sd_bus_vtable> table;
    std::vector<std::function<void()>> pending;  // handlers of calls answered in this turn
    std::atomic<bool> alive{true};
    int wake = -1;
    std::thread thread;

    // Runs after the thread is joined, or in start when a step fails. The vectors outlive this
    // body, so the slot goes while its table still exists.
    ~State() {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        if (wake >= 0) ::close(wake);
    }

    // A handler is only queued here, because the reply has to leave first and a long handler would
    // hold it back.
    static int onCall(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* state = static_cast<State*>(data);
        const char* member = sd_bus_message_get_member(message);
        for (const auto& method : state->methods) {
            if (!member || method.member != member) continue;
            if (method.answer) return answerTexts(message, method);
            state->pending.push_back(method.handler);
            break;
        }
        return sd_bus_reply_method_return(message, "");
    }

    // Walks the signature type by type: for "sas" called with x and [a, b], texts becomes x, a, b.
    // A negative return makes sd-bus answer the caller with an error.
    static int answerTexts(sd_bus_message* message, const Method& method) {
        std::vector<std::string> texts;
        for (size_t at = 0; at < method.in.size(); ++at) {
            if (method.in[at] == 's') {
                const char* text = nullptr;
                if (sd_bus_message_read(message, "s", &text) < 0) return -EINVAL;
                texts.emplace_back(text ? text : "");
                continue;
            }
            ++at;  // "as"
            // The array and its strings are allocated for the caller to free; an empty list may
            // leave it null.
            char** list = nullptr;
            if (sd_bus_message_read_strv(message, &list) < 0) return -EINVAL;
            for (char** item = list; item && *item; ++item) {
                texts.emplace_back(*item);
                std::free(*item);
            }
            std::free(list);
        }
        std::string answer = method.answer(texts);
        return sd_bus_reply_method_return(message, "s", answer.c_str());
    }

    void run() {
        while (alive) {
            int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) break;
            if (!pending.empty()) {
                sd_bus_flush(bus);  // the caller has its answer before the work starts
                auto work = std::move(pending);
                pending.clear();
                for (auto& handler : work) {
                    if (handler) handler();
                }
            }
            // More messages may already be read in, and polling now could leave them waiting.
            if (processed > 0) continue;
            int events = sd_bus_get_events(bus);
            if (events < 0) break;
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
        }
    }
};

BusServer::BusServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<BusServer> BusServer::start(const std::string& name, const std::string& path,
                                            const std::string& interface, std::vector<Method> methods,
                                            Outcome& outcome) {
    outcome = Outcome::failed;
    auto state = std::make_shared<State>();
    state->methods = std::move(methods);
    if (sd_bus_open_user(&state->bus) < 0) {
        state->bus = nullptr;
        return nullptr;
    }
    state->table.push_back(SD_BUS_VTABLE_START(0));
    for (const auto& method : state->methods)
        state->table.push_back(SD_BUS_METHOD(method.member.c_str(), method.in.c_str(), method.answer ? "s" : "",
                                             State::onCall, SD_BUS_VTABLE_UNPRIVILEGED));
    state->table.push_back(SD_BUS_VTABLE_END);
    if (sd_bus_add_object_vtable(state->bus, &state->slot, path.c_str(), interface.c_str(), state->table.data(),
                                 state.get()) < 0) {
        return nullptr;
    }
    // Asked for after the object is in place, so whoever sees the name finds the methods; calls
    // that come before the thread runs wait in the connection.
    int claimed = sd_bus_request_name(state->bus, name.c_str(), 0);
    if (claimed < 0) {
        if (claimed == -EEXIST) outcome = Outcome::taken;
        return nullptr;
    }
    state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake < 0) return nullptr;
    state->thread = std::thread([raw = state.get()] { raw->run(); });
    outcome = Outcome::served;
    return std::unique_ptr<BusServer>(new BusServer(std::move(state)));
}

BusServer::~BusServer() {
    state_->alive = false;
    if (state_->thread.joinable()) {
        // An eventfd takes an eight-byte count. The write makes poll return at once, and join then
        // waits out a handler still running.
        uint64_t one = 1;
        (void)!::write(state_->wake, &one, sizeof one);
        state_->thread.join();
    }
}

namespace {

// One question to the bus about a name, answered with one value of type `answer`.
template <class Value>
std::optional<Value> askBus(const char* member, const std::string& name, const char* answer) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    Value value{};
    bool answered = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       member, &error, &reply, "s", name.c_str()) >= 0 &&
                    sd_bus_message_read(reply, answer, &value) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    if (!answered) return std::nullopt;
    return value;
}

}  // namespace

bool busNameHasOwner(const std::string& name) {
    // sd-bus stores a "b" as an int, so askBus must be given int here and not bool.
    return askBus<int>("NameHasOwner", name, "b").value_or(0) != 0;
}

std::optional<uint32_t> busNameProcess(const std::string& name) {
    return askBus<uint32_t>("GetConnectionUnixProcessID", name, "u");
}

}  // namespace platform
