// One running copy per user without a session bus: the lock file, its folder rule, and the
// lock as another process sees it.

#include "platform/bus/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using platform::InstanceLock;

// Sets (or with nullopt removes) environment variables for one test and restores them after.
class Environment {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        // Only the first call for a name records the old value. A test that sets XDG_RUNTIME_DIR
        // twice therefore gets back what was there before it began, not its own first value.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // nullopt records that the variable was not set at all, which is kept apart from set
            // but empty. The value is copied because the pointer from getenv may stop being valid
            // once setenv or unsetenv runs.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restoring in the destructor also covers a test that a failed ASSERT ends early.
    ~Environment() {
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Whether a fresh process (a fork that never shares the parent's open lock) gets the lock.
bool anotherProcessAcquires(const std::string& name) {
    pid_t child = ::fork();
    if (child == 0) {
        // The child answers through its exit status: 0 got the lock, 1 was refused, 2 threw.
        // Starting at 2 keeps an exception from being read as a refusal. The lock itself is a
        // temporary, gone by the end of the statement that makes it.
        int status = 2;
        // Nothing may leave this block: the child is a copy of the test runner, and an escaping
        // exception would let it carry on as a second one. _exit then skips the exit handlers and
        // buffered output copied from the parent.
        try {
            status = InstanceLock::acquire(name) ? 0 : 1;
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not make the lock file";
    // The exit status means something only after a normal exit, so a child ended by a signal
    // counts as not having the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, HeldAgainstOtherProcessesWhileItLivesAndFreeAfter) {
    testsupport::TempFolder runtime{"hlv-runtime"};
    // Declared after the folder, so it is destroyed first: the variable is put back before the
    // folder object goes.
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    const std::string name = "app.halvora.transfer";
    {
        auto lock = InstanceLock::acquire(name);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->path(), runtime / "app.halvora.transfer.lock");
        EXPECT_FALSE(anotherProcessAcquires(name));
        EXPECT_FALSE(InstanceLock::acquire(name)) << "a second open of the file in this process is refused too";
        EXPECT_TRUE(anotherProcessAcquires("app.halvora.other")) << "another name is another lock";
    }
    // The scope above has ended and destroyed the lock, which is all that should be needed to free
    // the name.
    EXPECT_TRUE(anotherProcessAcquires(name));
    EXPECT_TRUE(fs::exists(runtime / "app.halvora.transfer.lock")) << "the file stays for the next copy";
    EXPECT_TRUE(InstanceLock::acquire(name));
}

TEST(InstanceLock, ACopyThatEndsWithoutCleaningUpLeavesNoLockBehind) {
    testsupport::TempFolder runtime{"hlv-runtime"};
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    pid_t child = ::fork();
    if (child == 0) {
        // The child dies holding the lock, so only the system can let go of it. The parent's
        // acquire below succeeds if the lock ends with its process rather than with the removal of
        // the file.
        auto lock = InstanceLock::acquire("app.halvora.transfer");
        ::kill(::getpid(), SIGKILL);  // no destructor, no exit handlers
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Shows that the child was killed by the signal and did not reach the _exit after it.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(InstanceLock::acquire("app.halvora.transfer"));
}

TEST(InstanceLock, WithoutARuntimeFolderItUsesOurOwnFolderInTheTemporaryOne) {
    testsupport::TempFolder temporary{"hlv-tmp"};
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("TMPDIR", temporary.path().string());
    // The folder carries the effective user id, for example halvora-1000 for user 1000, so users
    // who share a temporary folder do not meet in it.
    fs::path ours = temporary / ("halvora-" + std::to_string(::geteuid()));
    EXPECT_EQ(InstanceLock::folder(), ours);
    struct stat status {};
    // folder() has to create the folder as well as name it, since nothing else has made it yet.
    // lstat does not follow links, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(ours.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto lock = InstanceLock::acquire("app.halvora.transfer");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), ours / "app.halvora.transfer.lock");
    ASSERT_EQ(::lstat(lock->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(anotherProcessAcquires("app.halvora.transfer"));

    // A relative runtime folder or TMPDIR is not taken.
    environment.set("XDG_RUNTIME_DIR", "relative/runtime");
    environment.set("TMPDIR", "relative/tmp");
    // With both variables refused the answer lies under the real /tmp, outside this test's own
    // folder.
    EXPECT_EQ(InstanceLock::folder(), fs::path("/tmp") / ("halvora-" + std::to_string(::geteuid())));
}

TEST(InstanceLock, AFolderInTheTemporaryOneThatIsNotOursAloneIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
    };
    const Case cases[] = {
        {"open to the group and others",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             // The mode is set explicitly because create_directory is subject to the umask: under
             // 077 the folder would come out as 0700 and the case would test nothing.
             fs::permissions(folder, fs::perms(0755));
         }},
        {"a link to another folder",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::create_directory(elsewhere);
             // The target is private on purpose, so the link itself is the only thing left to
             // refuse.
             fs::permissions(elsewhere, fs::perms(0700));
             fs::create_directory_symlink(elsewhere, folder);
         }},
        {"a file", [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; }},
    };
    // Each case puts something different at the same path, so each needs a fresh temporary folder.
    for (const auto& c : cases) {
        testsupport::TempFolder temporary{"hlv-tmp"};
        Environment environment;
        environment.set("XDG_RUNTIME_DIR", std::nullopt);
        environment.set("TMPDIR", temporary.path().string());
        fs::path folder = temporary / ("halvora-" + std::to_string(::geteuid()));
        c.make(folder, temporary / "elsewhere");
        EXPECT_THROW(InstanceLock::acquire("app.halvora.transfer"), std::system_error) << c.what;
        // Matters for the link case: the refusal must come before a lock file is written through
        // the link. In the other cases "elsewhere" does not exist.
        EXPECT_FALSE(fs::exists(temporary / "elsewhere" / "app.halvora.transfer.lock")) << c.what;
    }
}

TEST(InstanceLock, ANameMustBeAPlainFileName) {
    testsupport::TempFolder runtime{"hlv-runtime"};
    Environment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    for (const char* name : {"", "../app.halvora.transfer", "a/b", ".hidden", "com espaço"}) {
        EXPECT_THROW(InstanceLock::acquire(name), std::invalid_argument) << name;
    }
    // The names are refused before anything is created in the runtime folder.
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

}  // namespace
