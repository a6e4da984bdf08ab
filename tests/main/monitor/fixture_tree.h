#pragma once
// A tree of files standing in for /proc, /sys, a home folder or the desktop's data folders:
// each test writes what the kernel or the desktop would show.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/temp_folder.h"

namespace monitortest {

class Tree {
public:
    explicit Tree(const std::string& tag = "hlv-monitor") : root_(tag) {}

    const std::filesystem::path& path() const { return root_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

    // Writes `content` at `relative`, making its folders.
    void write(const std::filesystem::path& relative, const std::string& content) const {
        auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }
    void folder(const std::filesystem::path& relative) const { std::filesystem::create_directories(root_ / relative); }
    // A symbolic link at `relative` that reads `target` (which need not exist).
    void link(const std::filesystem::path& relative, const std::string& target) const {
        auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::create_symlink(target, file);
    }
    void remove(const std::filesystem::path& relative) const {
        std::error_code ignored;
        std::filesystem::remove_all(root_ / relative, ignored);
    }

private:
    testsupport::TempFolder root_;
};

// The stat line the kernel shows for a process: `cpuTicks` of processor time (user and system),
// started `startTicks` after boot, `residentPages` in memory, `threads` threads.
inline std::string statLine(int pid, const std::string& comm, uint64_t cpuTicks, uint64_t startTicks,
                            long residentPages, bool kernelThread = false, int threads = 1) {
    std::string flags = kernelThread ? "2129984" : "4194560";  // 0x208040 with PF_KTHREAD, else 0x400100
    return std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 " + flags + " 10 0 0 0 " +
           std::to_string(cpuTicks - cpuTicks / 2) + " " + std::to_string(cpuTicks / 2) + " 0 0 20 0 " +
           std::to_string(threads) + " 0 " + std::to_string(startTicks) + " 123456 " + std::to_string(residentPages) +
           " 18446744073709551615\n";
}

}  // namespace monitortest
