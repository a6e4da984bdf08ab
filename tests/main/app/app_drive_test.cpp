// The running app's drives: at start every registered domain gets its HLVFinder; SIGTERM asks
// the app to quit, and quitting stops them all. Real HLVFinder on real mounts: "OnBus".
#include "main/app/app_drive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/dbus/bus_server.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/fs/fs.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/fuse.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A test gets a home, data and cache folder under one scratch folder, plus a single domain written
// to dominios.json before the test body runs. That registration is how the drives learn what to
// serve.
class AppDrivesOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        if (auto why = testsupport::noFuse()) GTEST_SKIP() << *why;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* old = std::getenv(name);
            // A variable that was unset is kept as nullopt, so TearDown unsets it again and does
            // not leave an empty value behind.
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        fs::create_directories(scratch / "home");
        ::setenv("HOME", (scratch / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        platform::setFinderProgram(fs::path(HLV_FINDER_BIN));
        fs::create_directories(container);
        platform::atomicWrite(
            container / "dominios.json",
            nlohmann::json::array({{{"id", domain.identifier}, {"displayName", domain.displayName}}}).dump(), 0600);
        ::sigaction(SIGTERM, nullptr, &previous);
    }
    void TearDown() override {
        ::sigaction(SIGTERM, &previous, nullptr);
        // The list is filled only once both skip checks have passed. Empty means SetUp skipped, so
        // there is no domain to stop and no finder program to reset.
        if (!saved.empty()) {
            // Covers a test that failed before its own stopAll. It runs while HOME still names the
            // scratch folder that holds the mount.
            platform::stopDomain(domain);
            platform::setFinderProgram(std::nullopt);
        }
        for (const auto& [name, value] : saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // The path is resolved because a temporary folder may be reached through a symbolic link.
    // canonical throws when the home folder is missing, so call this only after SetUp.
    fs::path mount() const {
        return fs::canonical(scratch / "home") / "CloudStorage" / ("HALVORA-" + domain.displayName);
    }

    testsupport::TempFolder scratch{"hlv-app-drives"};
    fs::path container = scratch / "data" / "group.app.halvora.cloud";
    // Random text keeps runs apart: the identifier goes into the bus name, the display name into
    // the mount folder, as in HALVORA-App1a2b3c.
    platform::FileProviderDomain domain{"c" + platform::uuidText().substr(0, 8) + "000000aa",
                                        "App" + platform::uuidText().substr(0, 6)};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    struct sigaction previous {};
};

TEST_F(AppDrivesOnBus, StartServesTheRegisteredDomainsAndSigtermQuitsThroughStoppingThemAll) {
    AppDrives drives;
    drives.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::driveLive(domain); }, 20000));

    bool asked = false, stopped = false;
    drives.onTermination([&] {
        asked = true;
        drives.stopAll([&] { stopped = true; });
    });
    ::raise(SIGTERM);
    ASSERT_TRUE(testsupport::waitUntil([&] { return stopped; }, 20000)) << "the quit ends once the drives are down";
    EXPECT_TRUE(asked);
    EXPECT_FALSE(platform::fuseMountedHere(mount()));
    EXPECT_FALSE(platform::busNameHasOwner(platform::finderBusName(domain.identifier)));
    EXPECT_EQ(platform::FileProviderManager::domains(container).size(), 1u) << "the next start serves it again";

    // By now nothing is left to stop, yet the callback must still come, or a second quit would
    // wait forever.
    bool again = false;
    drives.stopAll([&] { again = true; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return again; }, 5000)) << "a second quit is told too";
}

}  // namespace
