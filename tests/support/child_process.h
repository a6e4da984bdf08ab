#pragma once
// A program a test starts with an environment of its own, waits for with a time limit, and
// ends when the test does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class Child {
public:
    Child() = default;
    // Starts `argv` with `environment` ("NAME=value" entries), standard output into `output`
    // when given. False when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& output = "") {
        std::vector<char*> args, env;
        for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty())
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int failed = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) pid_ = -1;
        return pid_ > 0;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void kill(int signal) {
        if (pid_ > 0) ::kill(pid_, signal);
    }
    // The exit status once it ended within `limit` (-signal when a signal ended it); none while
    // it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return status_;
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// This process's environment with `changes` ("NAME=value") put in place of the same names.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> all = changes;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& change : changes) replaced = replaced || change.substr(0, change.find('=')) == name;
        if (!replaced) all.push_back(text);
    }
    return all;
}

}  // namespace testsupport
