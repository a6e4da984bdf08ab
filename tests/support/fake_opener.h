#pragma once
// An xdg-open of our own first on PATH, for as long as it lives: it writes the argument it got
// to a file in its folder, so tests see what the code asked the desktop to open.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace testsupport {

class FakeOpener {
public:
    FakeOpener() {
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::path program = folder_ / "bin/xdg-open";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (folder_ / "opened.tmp").string()
                               << "' && mv '" << (folder_ / "opened.tmp").string() << "' '"
                               << (folder_ / "opened").string() << "'\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const char* old = std::getenv("PATH");
        savedPath_ = old ? old : "";
        ::setenv("PATH", ((folder_ / "bin").string() + ":" + savedPath_).c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", savedPath_.c_str(), 1); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Forgets what was opened so far.
    void clear() const {
        std::error_code ignored;
        std::filesystem::remove(folder_ / "opened", ignored);
    }

    // What xdg-open was given, once it ran; nothing when it did not run within `limit`.
    std::optional<std::string> opened(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(folder_ / "opened")) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(folder_ / "opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    testsupport::TempFolder folder_{"hlv-opener"};
    std::string savedPath_;
};

}  // namespace testsupport
