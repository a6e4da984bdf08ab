#include "platform/host/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

TEST(DesktopIdOfUnit, TheUnitsDesktopsLaunchApplicationsIn) {
    struct Case {
        const char* unit;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"app-gnome-org.gnome.Terminal-4021.scope", "org.gnome.Terminal"},
        {"app-org.kde.konsole-5a1b.scope", "org.kde.konsole"},
        {"app-gnome-firefox\\x2desr-2222.scope", "firefox-esr"},
        {"app-flatpak-org.mozilla.firefox-99.scope", "org.mozilla.firefox"},
        {"app-org.kde.dolphin@a1b2c3.service", "org.kde.dolphin"},
        {"app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify@autostart.service", "org.gnome.Evolution-alarm-notify"},
        {"app-gnome-xdg\\x2duser\\x2ddirs.service", "xdg-user-dirs"},
        {"app-noid.scope", std::nullopt},  // no "-" R part
        {"app--1.scope", std::nullopt},
        {"session-2.scope", std::nullopt},
        {"app.slice", std::nullopt},
        {"user@1000.service", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(platform::desktopIdOfUnit(test.unit), test.id) << test.unit;
}

TEST(ListProcesses, ThisProcessWithItsProgramAndMemory) {
    auto records = platform::listProcesses();
    auto self = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.pid == ::getpid(); });
    ASSERT_NE(self, records.end());
    EXPECT_EQ(self->exe, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(self->kernelThread);
    EXPECT_GT(self->residentBytes, 0);
    EXPECT_GT(self->startTime, 0u);
    EXPECT_TRUE(self->ioBytes.has_value());
    EXPECT_TRUE(
        std::is_sorted(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    EXPECT_TRUE(platform::uptimeSeconds().value_or(0) > 0);
    EXPECT_TRUE(platform::listProcesses("/nonexistent-proc").empty());
}

}  // namespace
