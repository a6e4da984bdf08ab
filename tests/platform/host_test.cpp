/*
 * Checks how osRelease() turns the etc/os-release file under a given root into one line of text,
 * or into nothing. Each case gets a fresh root, so the system running the tests has no influence.
 */
#include "platform/host/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(OsRelease, NameAndVersionFromTheFile) {
    struct Case {
        const char* content;
        std::optional<std::string> expected;
    };
    // NAME comes without its quotes, followed by VERSION_ID if there is one: Fedora and 40 give
    // "Fedora 40". A version without a name gives nothing.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
        {"# rolling\nNAME='Arch Linux'\n", "Arch Linux"},
        {"VERSION_ID=1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        testsupport::TempFolder root{"hlv-os"};
        fs::create_directories(root / "etc");
        std::ofstream(root / "etc/os-release") << c.content;
        EXPECT_EQ(platform::osRelease(root), c.expected) << c.content;
    }
}

TEST(OsRelease, NoFileGivesNothing) {
    EXPECT_EQ(platform::osRelease("/nonexistent-root"), std::nullopt);
}

}  // namespace
