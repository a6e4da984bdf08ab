/*
 * Checks which folder groupContainer picks from HOME and XDG_DATA_HOME, what mode it gives a new
 * one, and what it refuses to use. The environment and the umask belong to the whole process, so
 * the fixture saves them, points HOME into a scratch folder and restores them after the test. A
 * test then arranges the variables and the disk, calls groupContainer and compares the returned
 * path or the empty result.
 */
#include "platform/container/container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string group = "group.app.halvora.cloud";

// Points HOME and XDG_DATA_HOME where a case wants them, and puts them back afterwards.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is stored as no value, distinct from an empty one, so that
            // TearDown can unset it again instead of leaving it empty.
            saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        ::setenv("HOME", (scratch / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        // Reading the umask means setting it, so it is put back straight away and kept for
        // TearDown.
        previousMask = ::umask(0);
        ::umask(previousMask);
        fs::create_directories(scratch / "home");
    }
    // Runs after a failed ASSERT too, so a test that stops while its own umask is active does not
    // pass it on to the next one.
    void TearDown() override {
        ::umask(previousMask);
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // Uses lstat so that a link would report its own mode and not its target's. The mask drops the
    // file type and keeps the permission and set-id bits.
    static mode_t modeOf(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    testsupport::TempFolder scratch{"hlv-container"};
    std::map<std::string, std::optional<std::string>> saved;
    mode_t previousMask = 022;
};

TEST_F(ContainerTest, MadeWithMode0700WhereTheDataHomeSays) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& scratch)> prepare;
        std::string expected;  // under the scratch folder
    };
    const Case cases[] = {
        {"XDG_DATA_HOME absolute", [](const fs::path& s) { ::setenv("XDG_DATA_HOME", (s / "dados").c_str(), 1); },
         "dados/" + group},
        {"XDG_DATA_HOME relative is ignored", [](const fs::path&) { ::setenv("XDG_DATA_HOME", "relativo", 1); },
         "home/.local/share/" + group},
        {"XDG_DATA_HOME empty", [](const fs::path&) { ::setenv("XDG_DATA_HOME", "", 1); },
         "home/.local/share/" + group},
        {"no XDG_DATA_HOME", [](const fs::path&) {}, "home/.local/share/" + group},
    };
    for (const auto& c : cases) {
        // Both possible locations are cleared, so the call has to create the folder and cannot
        // reuse one from the previous case.
        fs::remove_all(scratch / "home");
        fs::remove_all(scratch / "dados");
        fs::create_directories(scratch / "home");
        ::unsetenv("XDG_DATA_HOME");
        c.prepare(scratch);
        // A wide-open umask must not leave the folder open to others.
        ::umask(0);
        auto made = platform::groupContainer(group);
        ::umask(077 | 0200);  // and a narrow one must not leave it unwritable for us
        ASSERT_TRUE(made.has_value()) << c.name;
        EXPECT_EQ(*made, scratch / c.expected) << c.name;
        EXPECT_TRUE(fs::is_directory(*made)) << c.name;
        EXPECT_EQ(modeOf(*made), 0700u) << c.name;
        // Removes just the empty last folder. Its parents stay, so the second call creates one
        // level under the narrow umask.
        fs::remove(*made);
        // The umask is now 0277. A plain mkdir with 0700 would give 0700 & ~0277 = 0500, so
        // reaching 0700 takes an explicit mode change after creation.
        auto again = platform::groupContainer(group);
        ASSERT_TRUE(again.has_value()) << c.name;
        EXPECT_EQ(modeOf(*again), 0700u) << c.name << " (narrow umask)";
        ::umask(0);
    }
}

TEST_F(ContainerTest, AnExistingFolderOfOursIsReusedAsItIs) {
    ::setenv("XDG_DATA_HOME", (scratch / "dados").c_str(), 1);
    fs::create_directories(scratch / "dados" / group / "pedidos");
    std::ofstream(scratch / "dados" / group / "conta.json") << "{}";
    ::chmod((scratch / "dados" / group).c_str(), 0750);

    auto found = platform::groupContainer(group);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, scratch / "dados" / group);
    EXPECT_TRUE(fs::exists(*found / "pedidos"));
    EXPECT_TRUE(fs::exists(*found / "conta.json"));
    // 0750 differs from the 0700 given to new folders, so resetting the mode on reuse would show
    // here.
    EXPECT_EQ(modeOf(*found), 0750u) << "a folder the user set up keeps its mode";
}

TEST_F(ContainerTest, WhatIsNotAFolderOfOursIsRefused) {
    const fs::path data = scratch / "dados";
    struct Case {
        const char* name;
        std::function<bool()> prepare;  // false: cannot be set up by this user
    };
    const Case cases[] = {
        {"a link to a folder",
         [&] {
             // The target is a real folder, so a check that follows links would accept it. The
             // link itself must be looked at.
             fs::create_directories(scratch / "alvo");
             fs::create_directory_symlink(scratch / "alvo", data / group);
             return true;
         }},
        {"a dangling link",
         [&] {
             fs::create_symlink(scratch / "nada", data / group);
             return true;
         }},
        {"a file",
         [&] {
             std::ofstream(data / group) << "x";
             return true;
         }},
        {"another user's folder",
         [&] {
             fs::create_directories(data / group);
             // Only root can give a folder away. For other users the first test is false, chown is
             // not tried and the case is skipped.
             return ::geteuid() == 0 && ::chown((data / group).c_str(), 54321, 54321) == 0;
         }},
        {"a data home that is a file",
         [&] {
             // Replaces the data home itself, so the container has no folder to be created in.
             fs::remove_all(data);
             std::ofstream(data) << "x";
             return true;
         }},
    };
    for (const auto& c : cases) {
        // Also clears a file or link left by the previous case; a link is removed without touching
        // what it points to.
        fs::remove_all(data);
        fs::create_directories(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (!c.prepare()) {
            std::cout << "skipped (needs root to make another user's folder): " << c.name << "\n";
            continue;
        }
        EXPECT_EQ(platform::groupContainer(group), std::nullopt) << c.name;
        EXPECT_FALSE(fs::exists(scratch / "alvo" / "pedidos")) << c.name;
    }
}

TEST_F(ContainerTest, NoGroupOrAHomeThatCannotHoldFoldersGivesNone) {
    // An empty name would otherwise resolve to the data home itself.
    EXPECT_EQ(platform::groupContainer(""), std::nullopt);
    ::setenv("HOME", (scratch / "arquivo").c_str(), 1);
    // SetUp unset XDG_DATA_HOME, so the path falls under HOME, which is now a regular file and
    // cannot have .local beneath it.
    std::ofstream(scratch / "arquivo") << "x";
    EXPECT_EQ(platform::groupContainer(group), std::nullopt);
}

}  // namespace
