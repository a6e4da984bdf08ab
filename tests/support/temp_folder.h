/*
 * Ties a directory under the system's temporary path to an object's scope: the constructor creates
 * it and the destructor deletes the tree, so a path taken from it is of no use once the object is
 * gone.
 */
#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs/fs.h"

namespace testsupport {

class TempFolder {
public:
    explicit TempFolder(const std::string& tag = "hlv-test")
        : path_(std::filesystem::temp_directory_path() / (tag + "-" + platform::uuidText())) {
        std::filesystem::create_directories(path_);
    }
    // The error_code overload keeps a filesystem error from throwing out of the destructor, which
    // would end the test program.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would hold the same path, and the first one destroyed would delete the folder under
    // the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    operator const std::filesystem::path&() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
