#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs/fs.h"

// The app's settings live in the user's config folder: every run gets a fresh one.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto config = std::filesystem::temp_directory_path() / ("hlv-main-tests-" + platform::uuidText());
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    int status;
    {
        QCoreApplication application(argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(config);
    return status;
}
