// The domain manager's process side with the real HLVFinder on real FUSE mounts: adding and
// removing domains, a killed HLVFinder served again, one HLVFinder per domain, and a folder
// that holds something left alone. HLVFinder owns bus names and mounts: "OnBus".
#include "platform/fileprovider/drive_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/dbus/bus_server.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fileprovider/fuse_front.h"
#include "platform/fs/fs.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/fuse.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileProviderDomain;
using platform::FileProviderManager;

namespace {

using testsupport::eventually;

// Sets an environment variable for the life of the fixture.
class Variable {
public:
    // Keeps the name pointer, not a copy, so the name must outlive the object; string literals do.
    // The old value is copied into a string before setenv replaces it.
    Variable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is unset again, not left empty.
    ~Variable() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Gives each test its own home, data and cache folders and two domains. The variables are set
// while the members are built, before SetUp, and restored only after TearDown, so cleanup still
// sees the scratch paths. TearDown also runs when SetUp skips.
class DriveManagerOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        if (auto why = testsupport::noFuse()) GTEST_SKIP() << *why;
        platform::setFinderProgram(fs::path(HLV_FINDER_BIN));
        fs::create_directories(container);
        // folderOf needs this folder to exist, because fs::canonical throws on a missing path.
        fs::create_directories(scratch / "home");
    }
    void TearDown() override {
        // Both domains are stopped whether or not the test added them. A mount can outlive its
        // process, so one still present is then taken down before the scratch folder is deleted.
        for (const auto& each : {domain, other}) {
            platform::stopDomain(each);
            if (auto folder = platform::driveFolder(each.displayName); folder && platform::fuseMountedHere(*folder))
                platform::unmountFolder(*folder, true);
        }
        platform::setFinderProgram(std::nullopt);
    }

    // Bus names are shared by the whole session, so random parts keep one test's domains from
    // meeting another's. The identifier starts with a letter because one starting with a digit is
    // not servable.
    FileProviderDomain fresh() const {
        return {"c" + platform::uuidText().substr(0, 8) + "0000000f", "Teste" + platform::uuidText().substr(0, 6)};
    }
    fs::path folderOf(const FileProviderDomain& each) const {
        // Links in the path are resolved because the kernel's mount table, searched below, lists
        // resolved paths.
        return fs::canonical(scratch / "home") / "CloudStorage" / ("HALVORA-" + each.displayName);
    }

    // Must stay the first member: the variables and the container path are built from it, and
    // being destroyed last it outlives them.
    testsupport::TempFolder scratch{"hlv-drives"};
    Variable home{"HOME", (scratch / "home").string()};
    Variable data{"XDG_DATA_HOME", (scratch / "data").string()};
    Variable cache{"XDG_CACHE_HOME", (scratch / "cache").string()};
    fs::path container = scratch / "data" / "group.app.halvora.cloud";
    FileProviderDomain domain = fresh(), other = fresh();
};

TEST_F(DriveManagerOnBus, AddingADomainMakesItLiveAndRemovingItTakesItAway) {
    const auto started = std::chrono::steady_clock::now();
    FileProviderManager::add(container, domain);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(platform::driveLive(domain)) << "live once add returns";
    auto manager = FileProviderManager::forDomain(container, domain);
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->userEnabled());
    EXPECT_EQ(manager->userVisibleRoot(), folderOf(domain));
    EXPECT_TRUE(platform::busNameHasOwner("app.halvora.finder." + domain.identifier));
    FileProviderManager::add(container, domain);
    EXPECT_TRUE(platform::driveLive(domain)) << "adding again adopts the one that serves it";

    // Created by hand so that removal has fetched contents to delete.
    fs::create_directories(*platform::replicaFolder(domain.identifier));
    FileProviderManager::remove(container, domain);
    EXPECT_FALSE(platform::fuseMountedHere(folderOf(domain)));
    EXPECT_FALSE(fs::exists(folderOf(domain))) << "the empty mount folder goes";
    EXPECT_FALSE(fs::exists(*platform::replicaFolder(domain.identifier))) << "and the fetched contents";
    // The name is given up when the process leaves the bus, which can happen slightly after remove
    // returns, so this waits instead of checking once.
    EXPECT_TRUE(eventually([&] { return !platform::busNameHasOwner("app.halvora.finder." + domain.identifier); }, 5s));
    // The manager was obtained before the removal and must report the current state, not the one
    // it was created with.
    EXPECT_FALSE(manager->userEnabled());
}

TEST_F(DriveManagerOnBus, AKilledFinderIsServedAgainWithoutAStaleMount) {
    FileProviderManager::add(container, domain);
    ASSERT_TRUE(platform::driveLive(domain));
    // Remembered so that the later checks can tell a new process from the old one.
    auto pid = platform::busNameProcess(platform::finderBusName(domain.identifier));
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    // The bus drops the name once it notices the closed connection, not at the moment of the kill.
    ASSERT_TRUE(eventually([&] { return !platform::busNameHasOwner(platform::finderBusName(domain.identifier)); }, 5s));
    // SIGKILL leaves the process no chance to unmount, so the kernel keeps a mount that nobody
    // answers.
    EXPECT_TRUE(platform::fuseMountedHere(folderOf(domain))) << "the dead drive's mount stays behind";
    EXPECT_FALSE(platform::driveLive(domain)) << "a mount without its HLVFinder is not live";

    // The keeper's first look (the app's start) serves every registered domain at once.
    platform::DriveKeeper keeper(container);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return platform::driveLive(domain); }, 30s)) << "brought back";
    // Stricter than the wait above: a restart that takes 15 s passes the wait and fails here,
    // which tells slow from absent.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
    EXPECT_NE(platform::busNameProcess(platform::finderBusName(domain.identifier)), pid);
    std::error_code error;
    // The error-code form keeps a dead mount from throwing, so its failure is reported by the
    // expectation below.
    fs::directory_iterator listing(folderOf(domain), error);
    EXPECT_FALSE(error) << "no 'Transport endpoint is not connected': " << error.message();
    std::string table = platform::readFile("/proc/self/mountinfo").value_or("");
    size_t mounts = 0;
    // The spaces on both sides match the whole path field, so a longer path that starts the same
    // way is not counted. Mounting over the stale mount would list the path twice and give 2.
    for (size_t at = table.find(" " + folderOf(domain).string() + " "); at != std::string::npos;
         at = table.find(" " + folderOf(domain).string() + " ", at + 1))
        ++mounts;
    EXPECT_EQ(mounts, 1u) << "the stale mount was cleared, not mounted over";

    // Dying while the keeper watches: served again after its pause.
    auto again = platform::busNameProcess(platform::finderBusName(domain.identifier));
    ASSERT_TRUE(again);
    ::kill(static_cast<pid_t>(*again), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !platform::busNameHasOwner(platform::finderBusName(domain.identifier)); }, 5s));
    EXPECT_TRUE(eventually([&] { return platform::driveLive(domain); }, 30s)) << "brought back while watched";
    EXPECT_NE(platform::busNameProcess(platform::finderBusName(domain.identifier)), again);
}

TEST_F(DriveManagerOnBus, ASecondFinderForOneDomainLeavesAtOnce) {
    FileProviderManager::add(container, domain);
    ASSERT_TRUE(platform::driveLive(domain));
    testsupport::Child second;
    ASSERT_TRUE(
        second.start({HLV_FINDER_BIN, domain.identifier, domain.displayName}, testsupport::environmentWith({})));
    // Finding the domain already served counts as a normal exit with status 0, not as an error.
    EXPECT_EQ(second.wait(5s), 0);
    EXPECT_TRUE(platform::driveLive(domain)) << "the first one goes on serving";
}

TEST_F(DriveManagerOnBus, AFolderHoldingAFileIsNeitherMountedOverNorEmptied) {
    fs::create_directories(folderOf(domain));
    // The file makes the folder non-empty, and a mount over it would hide the user's data.
    std::ofstream(folderOf(domain) / "meu.txt") << "meu";
    const auto started = std::chrono::steady_clock::now();
    FileProviderManager::add(container, domain);
    // Adding does not throw when the drive cannot come up, so the elapsed time and the checks
    // below are what reveal the outcome.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "HLVFinder left: no need to wait 10 s";
    EXPECT_FALSE(platform::driveLive(domain));
    EXPECT_FALSE(platform::fuseMountedHere(folderOf(domain)));
    FileProviderManager::remove(container, domain);
    // Read after the removal, so it shows that dropping the domain spared both the folder and its
    // file.
    EXPECT_EQ(platform::readFile(folderOf(domain) / "meu.txt"), "meu") << "only an empty folder is removed";
}

TEST_F(DriveManagerOnBus, TheKeeperStartsEveryRegisteredDomainAndStopsThemAll) {
    // Registered without a manager that starts them (as the app finds them at launch).
    platform::atomicWrite(container / "dominios.json",
                          nlohmann::json::array({{{"id", domain.identifier}, {"displayName", domain.displayName}},
                                                 {{"id", other.identifier}, {"displayName", other.displayName}}})
                              .dump(),
                          0600);
    platform::DriveKeeper keeper(container);
    // Both must be live at the same moment, so serving just the first entry of the list is not
    // enough.
    EXPECT_TRUE(eventually([&] { return platform::driveLive(domain) && platform::driveLive(other); }, 25s));
    // Called while the keeper still exists; the checks that follow show the mounts already gone
    // when it returns.
    keeper.stopAll();
    EXPECT_FALSE(platform::fuseMountedHere(folderOf(domain)));
    EXPECT_FALSE(platform::fuseMountedHere(folderOf(other)));
    EXPECT_EQ(FileProviderManager::domains(container).size(), 2u) << "quitting leaves the registrations";
}

// Needs neither bus nor mounts, so it stands outside the fixture and runs where the others skip.
TEST(DriveManager, OnlyPlainIdentifiersAndFolderNamesAreServed) {
    struct Case {
        FileProviderDomain domain;
        bool servable;
    };
    // The identifier becomes part of a bus name, where a dot starts a new element and an element
    // may not begin with a digit. The display name becomes a folder name, so a slash or ".." would
    // change the path, and FUSE separates mount options with commas. The last name is given its
    // length of 3, since a plain literal would end at the zero byte.
    const Case cases[] = {
        {{"c0123456789abcdef", "Nuvem"}, true},
        {{"c0123456789abcdef", "Minha Nuvem ☁"}, true},
        {{"0abc", "Nuvem"}, false},
        {{"c.b", "Nuvem"}, false},
        {{"c/../x", "Nuvem"}, false},
        {{"", "Nuvem"}, false},
        {{"c1", ""}, false},
        {{"c1", ".."}, false},
        {{"c1", "a/b"}, false},
        {{"c1", "a,allow_other"}, false},
        {{"c1", "a\\b"}, false},
        {{"c1", std::string("a\0b", 3)}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::servableDomain(c.domain), c.servable) << c.domain.identifier << " " << c.domain.displayName;
    EXPECT_EQ(platform::finderBusName("c1"), "app.halvora.finder.c1");
    // A refusal comes back as text for the user, with the identifier quoted in it, not as an
    // exception.
    EXPECT_EQ(platform::serveDomain({"c/../x", "Nuvem"}), "o domínio “c/../x” não pode ser servido");
}

}  // namespace
