#pragma once
// Stand-ins for desktop services on the session bus. Each one owns its well-known name on a
// connection of its own, answers on a thread of its own until destroyed, and records what it
// receives; tests wait for the records with a time limit. Tests that use them own a well-known
// name, so their suite names end in "OnBus".

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Why bus tests cannot run here, or nothing when the session bus is there.
inline std::optional<std::string> noSessionBus() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no session bus (DBUS_SESSION_BUS_ADDRESS is unset)";
    return std::nullopt;
}

// One service: a name, one object, its methods. Subclasses give the table and record the calls
// under `mutex_`, calling `changed()` after each record.
class BusService {
public:
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;
    virtual ~BusService() { stop(); }

    // False when the service could not start; `problem()` says why.
    bool running() const { return thread_.joinable(); }
    const std::string& problem() const { return problem_; }

    // From now on every method call is answered with this D-Bus error instead (empty: answer
    // normally again).
    void failWith(const std::string& errorName) {
        std::lock_guard lock(mutex_);
        failure_ = errorName;
    }

protected:
    BusService() = default;

    // Takes `name` and serves `table` at `path`; the calls reach the table with `service`.
    // `prepare` adds what else the service needs on its connection (signal matches) before the
    // name is taken and the serving starts; it returns a negative errno when that failed. A
    // system service (`systemBus`) serves on the bus DBUS_SYSTEM_BUS_ADDRESS names.
    void start(const char* name, const char* path, const char* interface, const sd_bus_vtable* table, void* service,
               const std::function<int(sd_bus*)>& prepare = nullptr, bool systemBus = false) {
        name_ = name;
        int result = systemBus ? sd_bus_open_system(&bus_) : sd_bus_open_user(&bus_);
        if (result < 0) {
            problem_ = std::string(systemBus ? "no system bus: " : "no session bus: ") + errorText(result);
            bus_ = nullptr;
            return;
        }
        result = sd_bus_add_object_vtable(bus_, nullptr, path, interface, table, service);
        if (result >= 0 && prepare) result = prepare(bus_);
        if (result >= 0) result = sd_bus_request_name(bus_, name, 0);
        if (result < 0) {
            problem_ = "could not own " + name_ + " (" + errorText(result) + "): another service holds it";
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return;
        }
        wake_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }

    // The error to answer with, when one was asked for; replies it and returns true.
    bool answeredWithFailure(sd_bus_message* message) {
        std::string failure;
        {
            std::lock_guard lock(mutex_);
            failure = failure_;
        }
        if (failure.empty()) return false;
        sd_bus_reply_method_errorf(message, failure.c_str(), "stand-in told to fail");
        return true;
    }

    // Waits until `done()` holds (checked under `mutex_`), for at most `limit`.
    template <typename Done>
    bool waitUntil(Done done, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    void changed() { changed_.notify_all(); }

    // Ends the serving thread and gives the name back. Each stand-in calls it first thing in its
    // destructor, while what the calls record still exists.
    void stop() {
        if (thread_.joinable()) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
            thread_.join();
        }
        if (wake_ >= 0) close(wake_);
        wake_ = -1;
        if (bus_) {
            // Released before the destructor returns, so the next stand-in can take the name at once.
            sd_bus_release_name(bus_, name_.c_str());
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }

    mutable std::mutex mutex_;

private:
    static std::string errorText(int result) {
        char buffer[256];
        return strerror_r(-result, buffer, sizeof buffer);
    }

    void serve() {
        for (;;) {
            int result = sd_bus_process(bus_, nullptr);
            if (result < 0) return;
            if (result > 0) continue;
            uint64_t deadline = UINT64_MAX;
            sd_bus_get_timeout(bus_, &deadline);
            int wait = -1;
            if (deadline != UINT64_MAX) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
                wait = deadline <= nowUsec ? 0 : static_cast<int>((deadline - nowUsec + 999) / 1000);
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, wait) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }

    mutable std::condition_variable changed_;
    sd_bus* bus_ = nullptr;
    int wake_ = -1;
    std::thread thread_;
    std::string name_;
    std::string problem_;
    std::string failure_;  // under mutex_
};

// What org.freedesktop.Notifications.Notify received, argument by argument.
struct ReceivedNotification {
    std::string appName;
    uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // text, boolean ("true"/"false") and number hints as text
    int32_t expireTimeout = 0;
    uint32_t id = 0;  // what the stand-in answered
    pid_t senderPid = 0;  // 0 when the bus would not tell
};

// org.freedesktop.Notifications: records every Notify and answers 1, 2, 3... (a notification
// that replaces an earlier one keeps its id). Tests that run beside others on one bus receive
// every program's notifications (the copy worker's among them): with `onlyFrom` set, only those
// of that application name are recorded, the others answered and dropped; with `onlyPid` as well,
// only those this process (or that one) sent, since other tests run the same program's code.
class RecordingNotifications : public BusService {
public:
    explicit RecordingNotifications(std::string onlyFrom = "", pid_t onlyPid = 0)
        : onlyFrom_(std::move(onlyFrom)), onlyPid_(onlyPid) {
        start("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", table,
              this);
    }
    ~RecordingNotifications() override { stop(); }

    std::vector<ReceivedNotification> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // What arrived once `count` notifications have, or by the end of `limit` (then fewer).
    std::vector<ReceivedNotification> waitFor(size_t count,
                                              std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        waitUntil([&] { return received_.size() >= count; }, limit);
        return received();
    }

private:
    static std::string hintValue(sd_bus_message* message) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) < 0 || type != 'v' || !contents) return "";
        std::string signature = contents;
        auto number = [](auto value) {
            char text[32];
            auto end = std::to_chars(text, text + sizeof text, value).ptr;
            return std::string(text, end);
        };
        if (signature == "s") {
            const char* text = nullptr;
            sd_bus_message_read(message, "v", "s", &text);
            return text ? text : "";
        }
        if (signature == "b") {
            int flag = 0;
            sd_bus_message_read(message, "v", "b", &flag);
            return flag ? "true" : "false";
        }
        if (signature == "y") {
            uint8_t value = 0;
            sd_bus_message_read(message, "v", "y", &value);
            return number(static_cast<unsigned>(value));
        }
        if (signature == "i") {
            int32_t value = 0;
            sd_bus_message_read(message, "v", "i", &value);
            return number(value);
        }
        if (signature == "u") {
            uint32_t value = 0;
            sd_bus_message_read(message, "v", "u", &value);
            return number(value);
        }
        sd_bus_message_skip(message, "v");
        return "(" + signature + ")";
    }

    static int onNotify(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<RecordingNotifications*>(userdata);
        if (self->answeredWithFailure(message)) return 1;
        ReceivedNotification note;
        const char *appName, *icon, *summary, *body;
        if (sd_bus_message_read(message, "susss", &appName, &note.replacesId, &icon, &summary, &body) < 0) {
            return -EINVAL;
        }
        note.appName = appName, note.icon = icon, note.summary = summary, note.body = body;
        sd_bus_message_enter_container(message, 'a', "s");
        const char* action = nullptr;
        while (sd_bus_message_read(message, "s", &action) > 0) note.actions.push_back(action);
        sd_bus_message_exit_container(message);
        sd_bus_message_enter_container(message, 'a', "{sv}");
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(message, "s", &key);
            std::string name = key ? key : "";
            note.hints[name] = hintValue(message);
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
        if (sd_bus_message_read(message, "i", &note.expireTimeout) < 0) return -EINVAL;
        if (self->onlyPid_ != 0) {
            sd_bus_creds* creds = nullptr;
            if (sd_bus_query_sender_creds(message, SD_BUS_CREDS_PID, &creds) >= 0) sd_bus_creds_get_pid(creds, &note.senderPid);
            sd_bus_creds_unref(creds);
        }
        {
            std::lock_guard lock(self->mutex_);
            bool replacing = note.replacesId != 0 && note.replacesId < self->nextId_;
            note.id = replacing ? note.replacesId : self->nextId_++;
            bool wanted = (self->onlyFrom_.empty() || note.appName == self->onlyFrom_) &&
                          (self->onlyPid_ == 0 || note.senderPid == self->onlyPid_);
            if (wanted) self->received_.push_back(note);
        }
        self->changed();
        return sd_bus_reply_method_return(message, "u", note.id);
    }

    static int onCapabilities(sd_bus_message* message, void*, sd_bus_error*) {
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return(message, &reply);
        if (result >= 0) result = sd_bus_message_append(reply, "as", 4, "body", "actions", "persistence", "sound");
        if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return result;
    }

    static int onServerInformation(sd_bus_message* message, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(message, "ssss", "hlv-test-notifications", "HALVORA tests", "1.0", "1.2");
    }

    static int onClose(sd_bus_message* message, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(message, "");
    }

    static inline const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetServerInformation", "", "ssss", onServerInformation, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    std::vector<ReceivedNotification> received_;  // under mutex_
    const std::string onlyFrom_;
    const pid_t onlyPid_;
    uint32_t nextId_ = 1;  // under mutex_
};

// One call to org.freedesktop.FileManager1.
struct FileManagerCall {
    std::string method;  // "ShowItems", "ShowFolders", "ShowItemProperties"
    std::vector<std::string> uris;
    std::string startupId;
};

// org.freedesktop.FileManager1: records every call and answers it (or fails it, see `failWith`).
class RecordingFileManager : public BusService {
public:
    RecordingFileManager() {
        start("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", table,
              this);
    }
    ~RecordingFileManager() override { stop(); }

    std::vector<FileManagerCall> received() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // What arrived once `count` calls have (answered or failed), or by the end of `limit`.
    std::vector<FileManagerCall> waitFor(size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        waitUntil([&] { return calls_.size() >= count; }, limit);
        return received();
    }

private:
    static int onCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<RecordingFileManager*>(userdata);
        FileManagerCall call;
        call.method = sd_bus_message_get_member(message);
        const char* text = nullptr;
        if (sd_bus_message_enter_container(message, 'a', "s") < 0) return -EINVAL;
        while (sd_bus_message_read(message, "s", &text) > 0) call.uris.push_back(text);
        sd_bus_message_exit_container(message);
        if (sd_bus_message_read(message, "s", &text) < 0) return -EINVAL;
        call.startupId = text;
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(call);
        }
        self->changed();
        if (self->answeredWithFailure(message)) return 1;
        return sd_bus_reply_method_return(message, "");
    }

    static inline const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowFolders", "ass", "", onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ShowItems", "ass", "", onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ShowItemProperties", "ass", "", onCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    std::vector<FileManagerCall> calls_;  // under mutex_
};

}  // namespace testsupport
