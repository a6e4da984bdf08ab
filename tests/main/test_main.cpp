#include <QApplication>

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
    // Widgets and fonts need a GUI application; without a display it draws offscreen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status;
    {
        QApplication application(argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(config);
    return status;
}
