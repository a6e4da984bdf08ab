#pragma once
// A tree of files standing in for /proc, /sys, a home folder or the desktop's data folders:
// each test writes what the kernel or the desktop would show.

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

}  // namespace monitortest
