#pragma once
// Stand-ins for the services that keep a machine awake: logind on a private bus of the test's
// own, given to the code as the system bus (DBUS_SYSTEM_BUS_ADDRESS), and the desktop's screen
// saver on the session bus. Tests that use the screen saver own its name: "OnBus" suites.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop_bus.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace testsupport {

// A bus daemon of the test's own, made the system bus of this process while it lives.
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        std::string socket = (folder_ / "system_bus_socket").string();
        address_ = "unix:path=" + socket;
        std::string addressOption = "--address=" + address_;
        std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", addressOption};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int result = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            daemon_ = 0;
            problem_ = "dbus-daemon could not start";
            return;
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!std::filesystem::exists(socket)) {
            problem_ = "dbus-daemon made no socket";
            return;
        }
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() {
        if (saved_) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool running() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }

private:
    TempFolder folder_{"hlv-system-bus"};
    std::string address_;
    std::string problem_;
    std::optional<std::string> saved_;
    pid_t daemon_ = 0;
};

// org.freedesktop.login1's Inhibit: answers each call with the write end of a new pipe and keeps
// the read end, so a block given back (every copy of the write end closed) shows as end of file.
class StandInLogind : public BusService {
public:
    struct Call {
        std::string what, who, why, mode;
    };
    StandInLogind() {
        start("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", table, this,
              nullptr, true);
    }
    ~StandInLogind() override {
        stop();
        for (int fd : readEnds_) ::close(fd);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Makes the stand-in send PrepareForSleep(`sleeping`), as logind does around a sleep.
    static bool announceSleep(bool sleeping) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "StandInAnnounceSleep", &error, nullptr, "b",
                                        static_cast<int>(sleeping));
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return result >= 0;
    }
    // The same signal sent by someone who is not logind (on a connection of the test's own).
    static bool impersonateWake() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) return false;
        int result = sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep", "b", 0);
        sd_bus_flush_close_unref(bus);
        return result >= 0;
    }

    // How many blocks handed out are still held by someone.
    int held() const {
        std::lock_guard lock(mutex_);
        int count = 0;
        for (int fd : readEnds_) {
            pollfd poll{fd, POLLIN, 0};
            if (::poll(&poll, 1, 0) == 0) ++count;  // no end of file yet
        }
        return count;
    }

private:
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInLogind*>(userdata);
        if (self->answeredWithFailure(message)) return 1;
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back({what, who, why, mode});
            self->readEnds_.push_back(ends[0]);
        }
        self->changed();
        int result = sd_bus_reply_method_return(message, "h", ends[1]);  // the message takes its own copy
        ::close(ends[1]);
        return result;
    }

    // Not logind's: the test's way to make the stand-in say that the machine woke (or goes to
    // sleep), as PrepareForSleep sent from logind's own connection.
    static int onAnnounceSleep(sd_bus_message* message, void*, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) < 0) return -EINVAL;
        sd_bus_emit_signal(sd_bus_message_get_bus(message), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForSleep", "b", sleeping);
        return sd_bus_reply_method_return(message, "");
    }

    static inline const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("StandInAnnounceSleep", "b", "", onAnnounceSleep, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    std::vector<Call> calls_;    // under mutex_
    std::vector<int> readEnds_;  // under mutex_
};

// org.freedesktop.ScreenSaver: Inhibit answers cookies 1, 2, 3..., UnInhibit gives one back.
class StandInScreenSaver : public BusService {
public:
    StandInScreenSaver() {
        start("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", table,
              this);
    }
    ~StandInScreenSaver() override { stop(); }

    int held() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(active_.size());
    }
    std::vector<std::pair<std::string, std::string>> inhibits() const {
        std::lock_guard lock(mutex_);
        return inhibits_;
    }
    std::vector<uint32_t> uninhibited() const {
        std::lock_guard lock(mutex_);
        return uninhibited_;
    }

private:
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInScreenSaver*>(userdata);
        if (self->answeredWithFailure(message)) return 1;
        const char *application, *reason;
        if (sd_bus_message_read(message, "ss", &application, &reason) < 0) return -EINVAL;
        uint32_t cookie;
        {
            std::lock_guard lock(self->mutex_);
            cookie = self->next_++;
            self->inhibits_.emplace_back(application, reason);
            self->active_.insert(cookie);
        }
        self->changed();
        return sd_bus_reply_method_return(message, "u", cookie);
    }
    static int onUnInhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StandInScreenSaver*>(userdata);
        uint32_t cookie = 0;
        if (sd_bus_message_read(message, "u", &cookie) < 0) return -EINVAL;
        {
            std::lock_guard lock(self->mutex_);
            self->uninhibited_.push_back(cookie);
            self->active_.erase(cookie);
        }
        self->changed();
        return sd_bus_reply_method_return(message, "");
    }

    static inline const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UnInhibit", "u", "", onUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    uint32_t next_ = 1;                                          // under mutex_
    std::set<uint32_t> active_;                                  // under mutex_
    std::vector<std::pair<std::string, std::string>> inhibits_;  // under mutex_
    std::vector<uint32_t> uninhibited_;                          // under mutex_
};

}  // namespace testsupport
