#pragma once
// Real folders for the worker's tests: a temporary root with a source tree, a destination
// and a job folder, the worker's clock made instant, and notifications caught.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/notify/notification.h"
#include "platform/task/task.h"
#include "transfer/job.h"

namespace fs = std::filesystem;

// A fake clock whose sleeps also yield a moment, so threads that poll through it do not
// spin the machine while a test waits for them.
class YieldingClock : public platform::FakeClock {
public:
    // 2026-03-01 12:34:56 UTC, so that dates in files are the same on every run.
    YieldingClock() : FakeClock(std::chrono::system_clock::from_time_t(1772368496)) {}
    void sleepFor(platform::Seconds duration) override {
        FakeClock::sleepFor(duration);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

inline void writeText(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readText(const fs::path& path) {
    return platform::readFile(path).value_or("");
}

// Polls `condition` in real time for up to ten seconds.
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        root = fs::temp_directory_path() / ("hlv-transfer-" + platform::uuidText());
        fs::create_directories(root);
        root = fs::canonical(root);
        src = root / "src";
        dst = root / "dst";
        jobDir = root / "job";
        fs::create_directories(src);
        platform::setClock(&clock);
        platform::setNotificationHook([this](const platform::Notification& note) {
            std::lock_guard guard(notesMutex);
            notes.push_back(note);
        });
    }
    void TearDown() override {
        platform::setNotificationHook(nullptr);
        platform::setClock(nullptr);
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    Args args() const {
        Args a;
        a.src = src.string();
        a.dst = dst.string();
        a.job = jobDir.string();
        a.name = "Teste";
        a.floorGB = 0;
        a.realFloorGB = 0;
        return a;
    }
    // A job whose home is the temporary root, so the destination counts as present.
    std::unique_ptr<Job> makeJob(Args a) const {
        auto job = std::make_unique<Job>(std::move(a));
        job->home = root.string();
        return job;
    }
    std::unique_ptr<Job> makeJob() const { return makeJob(args()); }

    std::vector<std::string> noteTitles() {
        std::lock_guard guard(notesMutex);
        std::vector<std::string> titles;
        for (const auto& note : notes) titles.push_back(note.title);
        return titles;
    }
    // Log entries that carry `text`.
    int logCount(const std::string& text) const {
        std::string log = readText(jobDir / "log.txt");
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // Marks a file as still in the cloud; false where the file system keeps no user attributes.
    static bool markCloudOnly(const fs::path& path) {
        return ::setxattr(path.c_str(), placeholderAttribute, "1", 1, 0) == 0;
    }
    void writeControl(const std::string& text) const { platform::atomicWrite(jobDir / "control.json", text); }

    fs::path root, src, dst, jobDir;
    YieldingClock clock;
    std::mutex notesMutex;
    std::vector<platform::Notification> notes;
};

struct RunResult {
    int status = -1;
    pid_t pid = 0;
    std::string output;
};

// Runs the real hlv-transfer with `arguments`, its output collected.
inline RunResult runWorker(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {}) {
    // Built before the fork: the child only rewires its output and executes. The worker's own
    // notifications go nowhere unless a test names a bus: other tests on the shared bus stand in
    // for the notification service and would receive them.
    std::vector<std::string> assignments = environment;
    auto key = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    bool namesBus = false;
    for (const auto& assignment : assignments) namesBus = namesBus || key(assignment) == "DBUS_SESSION_BUS_ADDRESS=";
    if (!namesBus) assignments.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/hlv-no-bus");
    std::vector<std::string> variables = assignments;
    for (char** variable = environ; *variable; ++variable) {
        std::string entry = *variable;
        bool replaced = false;
        for (const auto& assignment : assignments) replaced = replaced || key(entry) == key(assignment);
        if (!replaced) variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> texts{HLV_TRANSFER_BIN};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    int pipes[2];
    if (::pipe(pipes) != 0) return {};
    RunResult result;
    result.pid = ::fork();
    if (result.pid == 0) {
        ::dup2(pipes[1], 1);
        ::dup2(pipes[1], 2);
        ::close(pipes[0]);
        ::close(pipes[1]);
        ::execve(HLV_TRANSFER_BIN, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipes[1]);
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipes[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, count);
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(result.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
