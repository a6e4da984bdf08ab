#pragma once
// A data folder, home folder and active-job pointer of the test's own, and the files a job folder
// holds, for the job model's and the new-transfer window's tests.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "tests/support/temp_folder.h"

namespace jobtest {

namespace fs = std::filesystem;
using nlohmann::json;

// A status as the worker writes it: every key, the optional ones included.
inline json workerStatus(const std::string& state = "copiando", int pid = 0) {
    return json{{"name", "Fotos"},
                {"src", "/origem/Fotos"},
                {"dst", "/media/u/HD/Fotos"},
                {"pid", pid},
                {"state", state},
                {"message", ""},
                {"part", "2019"},
                {"parts_done", 1},
                {"parts_total", 4},
                {"files_total", 4300},
                {"files_done", 120},
                {"bytes_done", 5.0e9},
                {"total_bytes", 0},
                {"failures", 0},
                {"tops_done", {"/origem/Fotos/2018"}},
                {"tops_done_gb", 4.5},
                {"need_gb", nullptr},
                {"bytes_known", true},
                {"started", "2026-03-01 12:00:00"},
                {"updated", "2026-03-01 12:05:00"}};
}

// A process that stands for a job's worker: its command line holds "--job" and the folder.
class StandIn {
public:
    explicit StandIn(const std::string& jobDir) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "sh", "--job", jobDir.c_str(), nullptr);
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!platform::processRunsWith(pid_, {"--job", jobDir}) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandIn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    int pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
inline int endedPid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedHome_ = home;
        savedBase_ = baseDir;
        savedPointer_ = activeJobFile;
        home = (folder / "home").string();
        baseDir = (folder / "data").string();
        activeJobFile = baseDir + "/active_job.txt";
        fs::create_directories(home);
        fs::create_directories(job);
    }
    void TearDown() override {
        home = savedHome_;
        baseDir = savedBase_;
        activeJobFile = savedPointer_;
    }

    void pointAt(const std::string& text) const { platform::atomicWrite(activeJobFile, text); }
    void writeStatus(const json& status) const { writeStatusText(status.dump()); }
    void writeStatusText(const std::string& text) const { platform::atomicWrite(job / "status.json", text); }

    testsupport::TempFolder folder{"hlv-job"};
    fs::path job = folder / "data/jobs/Fotos-20260301-1234";

private:
    std::string savedHome_, savedBase_, savedPointer_;
};

}  // namespace jobtest
