#include "platform/bus/app_bus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <list>
#include <stdexcept>

#include "platform/dbus/bus_call.h"
#include "platform/loop/loop.h"

namespace platform {

namespace {

// How long a caller waits for the other copy before taking it for gone or hung.
constexpr std::chrono::seconds callTimeout{5};

uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
}

}  // namespace

struct AppBus::State {
    // One exported interface: the vtable sd-bus reads for dispatch and introspection points
    // into `methods` and `argumentNames`, so neither changes once the table is built.
    struct Export {
        std::vector<Method> methods;
        std::vector<std::string> argumentNames;  // per method, the names of its input arguments
        std::vector<sd_bus_vtable> table;
        sd_bus_slot* slot = nullptr;
        std::weak_ptr<State> owner;
    };

    sd_bus* bus = nullptr;
    std::unique_ptr<QSocketNotifier> reading;
    std::unique_ptr<QSocketNotifier> writing;
    std::unique_ptr<QTimer> wakeUp;
    std::list<Export> exports;
    bool broken = false;

    ~State() {
        // The watchers go first: the descriptor they watch closes with the bus.
        reading.reset();
        writing.reset();
        for (auto& exported : exports) sd_bus_slot_unref(exported.slot);
        sd_bus_flush_close_unref(bus);
    }

    // Handles everything that is ready, until sd-bus is idle, then waits for the next reason.
    void process() {
        if (broken) return;
        int result;
        do {
            result = sd_bus_process(bus, nullptr);
        } while (result > 0);
        if (result < 0) {
            // The connection is gone (the bus daemon ended): nothing more can arrive.
            broken = true;
            reading->setEnabled(false);
            writing->setEnabled(false);
            wakeUp->stop();
            return;
        }
        rearm();
    }

    // Watches for what sd-bus waits for: input always, output while its queue is not empty,
    // and its next deadline (time-outs, and at once when messages are already queued).
    void rearm() {
        if (broken) return;
        int events = sd_bus_get_events(bus);
        writing->setEnabled(events > 0 && (events & POLLOUT));
        uint64_t deadline = UINT64_MAX;
        if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) {
            wakeUp->stop();
            return;
        }
        uint64_t now = monotonicMicroseconds();
        uint64_t waitMilliseconds = deadline > now ? (deadline - now + 999) / 1000 : 0;
        wakeUp->start(int(std::min<uint64_t>(waitMilliseconds, INT_MAX)));
    }

    static int answerCall(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        auto* exported = static_cast<Export*>(userdata);
        const char* member = sd_bus_message_get_member(message);
        auto method = std::find_if(exported->methods.begin(), exported->methods.end(),
                                   [&](const Method& candidate) { return candidate.member == member; });
        if (method == exported->methods.end()) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method %s", member);
        }
        std::vector<std::string> arguments;
        if (method->signature == "as") {
            char** texts = nullptr;
            int read = sd_bus_message_read_strv(message, &texts);
            if (read < 0) return read;
            for (char** text = texts; text && *text; ++text) {
                arguments.emplace_back(*text);
                free(*text);
            }
            free(texts);
        }
        int replied = sd_bus_reply_method_return(message, nullptr);
        if (replied < 0) return replied;
        // The caller has its answer; the work runs next, on the main loop, and only while the
        // connection that accepted the call still exists.
        onMain([owner = exported->owner, handler = method->handler, arguments = std::move(arguments)]() mutable {
            if (owner.lock() && handler) handler(std::move(arguments));
        });
        return 1;
    }
};

AppBus::AppBus(std::shared_ptr<State> state) : state_(std::move(state)) {}

AppBus::~AppBus() = default;

std::unique_ptr<AppBus> AppBus::connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    // Waits for the bus's greeting, so an address nobody answers on counts as no bus.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->bus = bus;
    int fd = sd_bus_get_fd(bus);
    state->reading = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    state->writing = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    state->wakeUp = std::make_unique<QTimer>();
    state->wakeUp->setSingleShot(true);
    State* raw = state.get();
    QObject::connect(state->reading.get(), &QSocketNotifier::activated, [raw] { raw->process(); });
    QObject::connect(state->writing.get(), &QSocketNotifier::activated, [raw] { raw->process(); });
    QObject::connect(state->wakeUp.get(), &QTimer::timeout, [raw] { raw->process(); });
    state->rearm();
    return std::unique_ptr<AppBus>(new AppBus(std::move(state)));
}

AppBus::Ownership AppBus::own(const std::string& name) {
    if (state_->broken) return Ownership::failed;
    // Without SD_BUS_NAME_QUEUE sd-bus asks with DO_NOT_QUEUE; without the replace flags nobody
    // takes the name from its owner, us included.
    int result = sd_bus_request_name(state_->bus, name.c_str(), 0);
    state_->rearm();
    if (result >= 0 || result == -EALREADY) return Ownership::owned;  // -EALREADY: ours already
    return result == -EEXIST ? Ownership::taken : Ownership::failed;
}

bool AppBus::exportMethods(const std::string& path, const std::string& interface, std::vector<Method> methods) {
    for (const auto& method : methods) {
        if (method.signature != "" && method.signature != "as") {
            throw std::invalid_argument("AppBus: unsupported signature \"" + method.signature + "\" for " +
                                        method.member);
        }
    }
    auto& exported = state_->exports.emplace_back();
    exported.methods = std::move(methods);
    exported.owner = state_;
    for (const auto& method : exported.methods) {
        // One NUL-terminated name per input argument, then the output names (none), each list
        // ended by an empty name: "arguments\0" and the string's own terminator.
        exported.argumentNames.push_back(method.signature.empty() ? std::string() : std::string("arguments\0", 10));
    }
    exported.table.push_back(SD_BUS_VTABLE_START(0));
    for (size_t i = 0; i < exported.methods.size(); ++i) {
        exported.table.push_back(SD_BUS_METHOD_WITH_NAMES_OFFSET(
            exported.methods[i].member.c_str(), exported.methods[i].signature.c_str(),
            exported.argumentNames[i].c_str(), "", /* no output names */, State::answerCall, 0, 0));
    }
    exported.table.push_back(SD_BUS_VTABLE_END);
    int result = sd_bus_add_object_vtable(state_->bus, &exported.slot, path.c_str(), interface.c_str(),
                                          exported.table.data(), &exported);
    if (result < 0) {
        state_->exports.pop_back();
        return false;
    }
    return true;
}

std::string AppBus::uniqueName() const {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(state_->bus, &unique) < 0 || !unique) return "";
    return unique;
}

bool callMethod(const std::string& name, const std::string& path, const std::string& interface,
                const std::string& member, const std::optional<std::vector<std::string>>& arguments) {
    BusCall method(name, path, interface, member);
    bool built = method.message() != nullptr;
    if (built && arguments) {
        std::vector<const char*> texts;
        for (const auto& text : *arguments) texts.push_back(text.c_str());
        texts.push_back(nullptr);
        built = sd_bus_message_append_strv(method.message(), const_cast<char**>(texts.data())) >= 0;
    }
    return built && method.call(callTimeout);
}

}  // namespace platform
