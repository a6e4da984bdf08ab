/*
 * Checks the list of domains kept as JSON in a container folder, the rule that decides from a
 * mount table whether FUSE is on top at a folder, the drive root derived from HOME, and the signal
 * sent for a domain. The registry calls take the container folder, and the tests compare their
 * answers with the file itself. A manager is obtained through forDomain, which needs the domain to
 * have been added first. The umask and HOME belong to the whole process, so the tests that change
 * them put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fileprovider/file_provider_manager.h"
#include "platform/fs/fs.h"
#include "platform/signal/signal.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using platform::FileProviderDomain;
using platform::FileProviderManager;
using namespace std::chrono_literals;

namespace {

std::string text(const fs::path& file) {
    return platform::readFile(file).value_or("<none>");
}

// The status starts zeroed, so a missing path gives mode 0 and fails the comparison instead of
// yielding random bits.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The container folder exists but holds no registry at the start. Tests read and write the file
// directly, to see what the manager stored or to put bad content in its way.
class RegistryTest : public ::testing::Test {
protected:
    testsupport::TempFolder container{"hlv-registry"};
    fs::path file = container / "dominios.json";
};

TEST_F(RegistryTest, DomainsAreAddedReplacedAndRemovedInOrderIn0600) {
    // Both domains have the same display name, so whatever tells them apart has to be the
    // identifier.
    const FileProviderDomain first{"c0123456789abcdef", "Nuvem"}, second{"cfedcba9876543210", "Nuvem"};
    EXPECT_TRUE(FileProviderManager::domains(container).empty()) << "no registry yet";

    // With no umask, mode 0600 can come only from the manager's own choice. Under a mask of 077 a
    // file asked for with 0666 would end up 0600 too and hide a mistake.
    mode_t previous = ::umask(0);
    FileProviderManager::add(container, first);
    FileProviderManager::add(container, second);
    ::umask(previous);
    EXPECT_EQ(FileProviderManager::domains(container), (std::vector{first, second}));
    // The whole text is compared, so the order of the keys and the absence of blanks are part of
    // the check.
    EXPECT_EQ(text(file),
              R"([{"displayName":"Nuvem","id":"c0123456789abcdef"},{"displayName":"Nuvem","id":"cfedcba9876543210"}])");
    EXPECT_EQ(modeOf(file), 0600u);

    // Same identifier, new name: adding it must change the first entry where it stands, leaving
    // two entries in the same order.
    const FileProviderDomain renamed{first.identifier, "Outra"};
    FileProviderManager::add(container, renamed);
    EXPECT_EQ(FileProviderManager::domains(container), (std::vector{renamed, second})) << "replaced in place";

    // The domain passed still has the old name "Nuvem" while the registry holds "Outra", so
    // removal has to match on the identifier alone.
    EXPECT_EQ(FileProviderManager::remove(container, first), std::nullopt) << "nothing set aside without HLVFinder";
    EXPECT_EQ(FileProviderManager::domains(container), (std::vector{second}));
    // Removing a domain that is not listed is no error and leaves the list as it was.
    FileProviderManager::remove(container, {"cnaoregistrado00", "Nuvem"});
    EXPECT_EQ(FileProviderManager::domains(container), (std::vector{second}));
    FileProviderManager::remove(container, second);
    EXPECT_TRUE(FileProviderManager::domains(container).empty());
    // Removing the last domain leaves an empty array in the file rather than deleting it; a
    // missing file and "[]" both list as no domains.
    EXPECT_EQ(text(file), "[]");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(RegistryTest, AMalformedRegistryFailsWithItsDescriptionAndIsLeftAlone) {
    // These run from text that is not JSON, through JSON of the wrong shape, to a list with one
    // bad entry. In the last, the first entry is good, so a reader that kept what it understood
    // would be caught. An empty file is malformed, unlike a missing one.
    const char* cases[] = {
        "",
        "{nao",
        "{}",
        "[1]",
        R"([{"id":"c1"}])",
        R"([{"id":1,"displayName":"Nuvem"}])",
        R"([{"id":"c1","displayName":null}])",
        R"([{"id":"c1","displayName":"Nuvem"},"c2"])",
    };
    const std::string description = file.string() + ": não é uma lista de domínios válida";
    for (const char* content : cases) {
        std::ofstream(file, std::ios::trunc) << content;
        try {
            FileProviderManager::domains(container);
            ADD_FAILURE() << "listed: " << content;
        } catch (const platform::FileProviderError& error) {
            EXPECT_EQ(error.what(), description) << content;
        }
        EXPECT_THROW(FileProviderManager::add(container, {"c1", "Nuvem"}), platform::FileProviderError) << content;
        EXPECT_THROW(FileProviderManager::remove(container, {"c1", "Nuvem"}), platform::FileProviderError) << content;
        EXPECT_EQ(text(file), content) << "the registry is not replaced";
        // Unlike the other calls, forDomain does not throw on a bad registry: it finds no manager,
        // even for the last content, where c1 itself is well formed.
        EXPECT_EQ(FileProviderManager::forDomain(container, {"c1", "Nuvem"}), std::nullopt) << content;
    }
}

TEST_F(RegistryTest, AnUnreadableRegistryFailsWithTheSystemsWords) {
    // A folder in the file's place fails to be read even for root, which would not be so for a
    // file without read permission.
    fs::create_directories(file);
    try {
        FileProviderManager::domains(container);
        ADD_FAILURE() << "a folder was listed";
    } catch (const platform::FileProviderError& error) {
        EXPECT_EQ(error.what(), file.string() + ": " + platform::errnoText(EISDIR));
    }
}

TEST_F(RegistryTest, AManagerExistsForARegisteredDomainOnly) {
    const FileProviderDomain domain{"c0123456789abcdef", "Nuvem"};
    EXPECT_EQ(FileProviderManager::forDomain(container, domain), std::nullopt);
    FileProviderManager::add(container, domain);
    auto manager = FileProviderManager::forDomain(container, domain);
    ASSERT_TRUE(manager.has_value());
    EXPECT_EQ(manager->domain(), domain);
    // The display name matches the registered domain but the identifier does not, and that is not
    // enough.
    EXPECT_EQ(FileProviderManager::forDomain(container, {"cfedcba9876543210", "Nuvem"}), std::nullopt);
}

TEST(FileProviderMount, TheTopMountAtTheRootMustBeFuse) {
    const std::string root = "/home/ana maria/CloudStorage/HALVORA-Nuvem";
    const std::string escaped = "/home/ana\\040maria/CloudStorage/HALVORA-Nuvem";
    const std::string base = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    // Each line made here has the same mount id, 98, so the order of the lines is what tells which
    // mount lies on top.
    auto line = [](const std::string& point, const std::string& type, const std::string& source) {
        return "98 22 0:51 / " + point + " rw,nosuid,nodev,relatime shared:60 - " + type + " " + source +
               " rw,user_id=1000,group_id=1000\n";
    };
    struct Case {
        const char* name;
        std::string table;
        bool mounted;
    };
    // The last line at exactly this folder decides. With fuse and then tmpfs there, the answer is
    // false; with tmpfs and then fuse, it is true. The type has to be "fuse" or begin with
    // "fuse.", which leaves "fuseblk" out.
    const Case cases[] = {
        {"nothing there", base, false},
        {"fuse at the root", base + line(escaped, "fuse", "hlvfinder"), true},
        {"fuse.* at the root", base + line(escaped, "fuse.HLVFinder", "HLVFinder"), true},
        {"fuseblk is a disk, not the drive", base + line(escaped, "fuseblk", "/dev/sdb1"), false},
        {"another file system", base + line(escaped, "tmpfs", "tmpfs"), false},
        {"the blank left unescaped never matches", base + line(root, "fuse", "x"), false},
        {"fuse above the root", base + line("/home/ana\\040maria/CloudStorage", "fuse", "x"), false},
        {"fuse at a longer name", base + line(escaped + "2", "fuse", "x"), false},
        {"fuse hidden by a later mount", base + line(escaped, "fuse", "x") + line(escaped, "tmpfs", "tmpfs"), false},
        {"fuse over an earlier mount", base + line(escaped, "tmpfs", "tmpfs") + line(escaped, "fuse", "x"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::fuseMountedAt(c.table, root), c.mounted) << c.name;
}

TEST(FileProviderMount, TheRootIsUnderTheRealHomeAndNothingIsMountedThere) {
    testsupport::TempFolder scratch{"hlv-drive-root"};
    // Resolved first, because the temporary folder may itself be reached through a link and the
    // expected paths below are compared with resolved ones.
    const fs::path real = fs::canonical(scratch.path());
    fs::create_directories(real / "casa" / "CloudStorage");
    fs::create_directory_symlink(real / "casa", real / "ligacao");
    const char* previous = std::getenv("HOME");
    // The text is copied, since the pointer from getenv may no longer be valid once setenv changes
    // the variable.
    std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;

    ::setenv("HOME", (real / "ligacao").c_str(), 1);
    EXPECT_EQ(platform::onlineDriveRoot(), real / "casa" / "CloudStorage" / "HALVORA-Nuvem");
    ::setenv("HOME", (real / "sem-pasta").c_str(), 1);
    EXPECT_EQ(platform::onlineDriveRoot(), real / "sem-pasta" / "CloudStorage" / "HALVORA-Nuvem")
        << "a drive folder not made yet";

    const FileProviderDomain domain{"c0123456789abcdef", "Nuvem"};
    FileProviderManager::add(scratch.path(), domain);
    auto manager = FileProviderManager::forDomain(scratch.path(), domain);
    ASSERT_TRUE(manager.has_value());
    // HOME still names the folder that does not exist, so the manager can give its root without
    // anything being there.
    EXPECT_EQ(manager->userVisibleRoot(), platform::onlineDriveRoot());
    EXPECT_FALSE(manager->userEnabled()) << "no FUSE mount there";

    // A HOME that was unset before is removed again, not left as an empty string, which programs
    // may treat differently.
    if (saved) {
        ::setenv("HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(FileProviderWorkingSet, TheSignalCarriesTheDomainIdentifier) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
    testsupport::TempFolder container{"hlv-working-set"};
    // An identifier of this test alone: other test processes signal their own domains.
    const FileProviderDomain domain{"c" + platform::uuidText().substr(0, 8) + "ffffffff", "Nuvem"};
    FileProviderManager::add(container, domain);

    // Declared before the observer, so they are destroyed after it: its callback holds references
    // to all three. The lock taken at the end is declared later still and is released before the
    // observer goes, so a callback waiting for the mutex can finish.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ours;
    platform::SignalObserver observer("/app/halvora/fileprovider", "app.halvora.fileprovider", "WorkingSet",
                                      [&](const std::optional<std::string>& argument) {
                                          std::lock_guard lock(mutex);
                                          // Signals for other domains may arrive on the same bus
                                          // and are not recorded. The wake-up that follows is
                                          // harmless for them, as the waiting side checks the list
                                          // again.
                                          if (argument == domain.identifier) ours.push_back(*argument);
                                          changed.notify_all();
                                      });
    // The bus does not keep signals for later listeners, so one sent before the observer is
    // registered would be lost.
    auto end = std::chrono::steady_clock::now() + 5s;
    while (!observer.listening() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(observer.listening());

    ASSERT_TRUE(FileProviderManager::forDomain(container, domain)->signalWorkingSet());
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return ours.size() == 1; }));
}

}  // namespace
