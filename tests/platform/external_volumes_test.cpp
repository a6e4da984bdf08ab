// Which mounts are the user's external volumes, what is new in the mount table from one look to
// the next, and the monitor that tells of new volumes as the kernel mounts them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/volumes/mount_monitor.h"
#include "platform/volumes/volumes.h"
#include "tests/support/temp_folder.h"

namespace {

using Volumes = std::vector<std::string>;

// A mountinfo line of a mount at `point` of `root` of `source`, of type `type`.
std::string line(int id, const std::string& root, const std::string& point, const std::string& type,
                 const std::string& source) {
    return std::to_string(id) + " 22 8:17 " + root + " " + point + " rw,relatime shared:7 - " + type + " " + source +
           " rw\n";
}

const std::string systemDisk =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "25 22 0:5 / /proc rw shared:12 - proc proc rw\n"
    "26 22 0:24 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
    "27 22 0:25 / /media rw shared:6 - tmpfs tmpfs rw\n";

TEST(ExternalVolumes, OnlyWholeDrivesInTheUsersMountFoldersCount) {
    struct Case {
        const char* what;
        std::string mounts;
        Volumes volumes;
    };
    const Case cases[] = {
        {"a drive under /media/USER", line(40, "/", "/media/al/HD", "exfat", "/dev/sdb1"), {"/media/al/HD"}},
        {"a drive under /run/media/USER",
         line(40, "/", "/run/media/al/USB", "vfat", "/dev/sdc1"),
         {"/run/media/al/USB"}},
        {"a drive under /mnt", line(40, "/", "/mnt/backup", "ext4", "/dev/sdd1"), {"/mnt/backup"}},
        {"a name with a blank", line(40, "/", "/media/al/MEU\\040HD", "ntfs3", "/dev/sdb1"), {"/media/al/MEU HD"}},
        {"a ntfs drive through FUSE", line(40, "/", "/media/al/Win", "fuseblk", "/dev/sdb2"), {"/media/al/Win"}},
        {"the system disk", "", {}},
        {"a tmpfs", line(40, "/", "/media/al/RAM", "tmpfs", "tmpfs"), {}},
        {"a folder of a drive bound there", line(40, "/fotos", "/media/al/Fotos", "ext4", "/dev/sdb1"), {}},
        {"a hidden name", line(40, "/", "/media/al/.oculto", "ext4", "/dev/sdb1"), {}},
        {"another user's drive", line(40, "/", "/media/bia/HD", "ext4", "/dev/sdb1"), {}},
        {"a name that only begins like the user's", line(40, "/", "/media/alice/HD", "ext4", "/dev/sdb1"), {}},
        {"deeper than a direct child", line(40, "/", "/mnt/a/b", "ext4", "/dev/sdb1"), {}},
        {"the user's folder itself", line(40, "/", "/media/al", "ext4", "/dev/sdb1"), {}},
        {"a network share", line(40, "/", "/media/al/rede", "fuse.sshfs", "al@servidor:"), {}},
        {"a drive elsewhere", line(40, "/", "/srv/dados", "ext4", "/dev/sdb1"), {}},
        {"a drive hidden by a later mount on its folder",
         line(40, "/", "/mnt/ntfs", "fuseblk", "/dev/sdc1") + line(41, "/", "/mnt/ntfs", "tmpfs", "tmpfs"),
         {}},
        {"a drive mounted over a tmpfs",
         line(40, "/", "/mnt/x", "tmpfs", "tmpfs") + line(41, "/", "/mnt/x", "ext4", "/dev/sdc1"),
         {"/mnt/x"}},
        {"in the table's order",
         line(40, "/", "/mnt/z", "ext4", "/dev/sdb1") + line(41, "/", "/media/al/a", "vfat", "/dev/sdc1") +
             line(42, "/", "/run/media/al/m", "ext4", "/dev/sdd1"),
         {"/mnt/z", "/media/al/a", "/run/media/al/m"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::externalVolumes(systemDisk + c.mounts, "al"), c.volumes) << c.what;
    }
    // Without a user name only /mnt is looked at, never "/media/".
    std::string both = line(40, "/", "/media//HD", "ext4", "/dev/sdb1") + line(41, "/", "/mnt/HD", "ext4", "/dev/sdc1");
    EXPECT_EQ(platform::externalVolumes(systemDisk + both, ""), (Volumes{"/mnt/HD"}));
}

TEST(ExternalVolumes, TheWorkersDrivesAreBlockDevicesWhereverTheyAre) {
    std::string table = systemDisk + line(40, "/", "/srv/dados", "ext4", "/dev/sdb1") +
                        line(41, "/fotos", "/media/al/Fotos", "ext4", "/dev/sdb1") +
                        line(42, "/", "/media/al/RAM", "tmpfs", "tmpfs");
    EXPECT_EQ(platform::driveRoots(table), (std::set<std::string>{"/", "/media/al/Fotos", "/srv/dados"}));
}

TEST(ExternalVolumes, OnlyVolumesMountedSinceTheLastLookAreNew) {
    const std::string hd = line(40, "/", "/media/al/HD", "exfat", "/dev/sdb1");
    const std::string usb = line(41, "/", "/media/al/USB", "vfat", "/dev/sdc1");
    const std::string usbAgain = line(45, "/", "/media/al/USB", "vfat", "/dev/sdc1");
    const std::string others =
        line(42, "/", "/media/al/RAM", "tmpfs", "tmpfs") + line(43, "/fotos", "/media/al/Fotos", "ext4", "/dev/sdb1") +
        line(44, "/", "/media/al/.oculto", "ext4", "/dev/sdd1") + line(46, "/", "/media/bia/HD", "ext4", "/dev/sde1");
    struct Step {
        const char* what;
        std::string table;
        Volumes added;
    };
    const Step steps[] = {
        {"a drive mounted before the first look", systemDisk + hd, {}},
        {"the same table again", systemDisk + hd, {}},
        {"a new drive", systemDisk + hd + usb, {"/media/al/USB"}},
        {"mounts that are no volumes", systemDisk + hd + usb + others, {}},
        {"the drive unmounted", systemDisk + hd + others, {}},
        {"the drive mounted again", systemDisk + hd + others + usbAgain, {"/media/al/USB"}},
        {"unplugged and plugged again between two looks, under another mount id",
         systemDisk + hd + others + usb,
         {"/media/al/USB"}},
        {"two at once, in the table's order",
         systemDisk + line(50, "/", "/mnt/b", "ext4", "/dev/sdf1") + hd + line(51, "/", "/mnt/a", "ext4", "/dev/sdg1"),
         {"/mnt/b", "/mnt/a"}},
        {"an unreadable table, then the last one again", "", {}},
    };
    platform::VolumeDiff diff("al");
    for (const auto& step : steps) EXPECT_EQ(diff.update(step.table), step.added) << step.what;
    // After a table without volumes every volume is new again.
    EXPECT_EQ(diff.update(systemDisk + hd), (Volumes{"/media/al/HD"}));
}

TEST(ExternalVolumes, APlainFileIsNotWatched) {
    // The kernel flags only its own tables; poll always finds a plain file ready, so the monitor
    // does not follow one at all rather than spin on it.
    testsupport::TempFolder folder("hlv-volumes");
    platform::atomicWrite(folder / "mountinfo", systemDisk);
    platform::MountMonitor monitor([](const std::string&) {}, [](std::function<void()> work) { work(); },
                                   (folder / "mountinfo").string(), "al");
    EXPECT_FALSE(monitor.watching());
    platform::MountInfoFile table((folder / "mountinfo").string());
    EXPECT_EQ(table.changeDescriptor(), -1);
    EXPECT_TRUE(table.changed()) << "a plain file is read at every look";
    EXPECT_EQ(table.read(), systemDisk);
}

// A child process in a mount namespace of its own, which mounts and unmounts at /mnt/HD when told
// to: real kernel mounts the rest of the machine never sees. The child makes only system calls.
class MountingChild {
public:
    MountingChild() {
        // A drive's whole file system to mount again elsewhere: the system disk's own root.
        for (const auto& mount : platform::parseMountInfo(platform::readFile("/proc/self/mountinfo").value_or(""))) {
            if (mount.mountPoint == "/" && mount.root == "/" && platform::isDriveMount(mount)) source_ = "/";
        }
        if (source_.empty()) {
            problem_ = "the root folder is no drive's own root here";
            return;
        }
        int commands[2], answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
            problem_ = "no pipes";
            return;
        }
        const char* source = source_.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(commands[1]);
            ::close(answers[0]);
            serve(commands[0], answers[1], source);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
        if (pid_ < 0 || !tell('r')) problem_ = "no private mount namespace here (needs CAP_SYS_ADMIN)";
    }
    ~MountingChild() {
        if (commands_ >= 0) ::close(commands_);
        if (answers_ >= 0) ::close(answers_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    const std::string& problem() const { return problem_; }
    std::string mountinfo() const { return "/proc/" + std::to_string(pid_) + "/mountinfo"; }
    // 'm' mounts the drive at /mnt/HD, 'u' unmounts it, 's' binds a folder of it at /mnt/Sub,
    // 'h' mounts it at /mnt/.oculto, 'b' at /mnt/B. True when the child did it.
    bool tell(char command) {
        if (command != 'r' && ::write(commands_, &command, 1) != 1) return false;
        char answer = 0;
        return ::read(answers_, &answer, 1) == 1 && answer == 'k';
    }

private:
    [[noreturn]] static void serve(int commands, int answers, const char* source) {
        auto answer = [&](bool done) {
            char reply = done ? 'k' : 'e';
            if (::write(answers, &reply, 1) != 1) ::_exit(1);
        };
        // Private from the first moment: nothing mounted here may reach the machine's namespace.
        bool ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=755") == 0 && ::mkdir("/mnt/HD", 0755) == 0 &&
                     ::mkdir("/mnt/Sub", 0755) == 0 && ::mkdir("/mnt/B", 0755) == 0 &&
                     ::mkdir("/mnt/.oculto", 0755) == 0;
        answer(ready);
        if (!ready) ::_exit(1);
        for (char command; ::read(commands, &command, 1) == 1;) {
            switch (command) {
                case 'm':
                    answer(::mount(source, "/mnt/HD", nullptr, MS_BIND, nullptr) == 0);
                    break;
                case 'u':
                    answer(::umount2("/mnt/HD", MNT_DETACH) == 0);
                    break;
                case 's':
                    answer(::mount("/usr", "/mnt/Sub", nullptr, MS_BIND, nullptr) == 0);
                    break;
                case 'h':
                    answer(::mount(source, "/mnt/.oculto", nullptr, MS_BIND, nullptr) == 0);
                    break;
                case 'b':
                    answer(::mount(source, "/mnt/B", nullptr, MS_BIND, nullptr) == 0);
                    break;
                default:
                    answer(false);
            }
        }
        ::_exit(0);
    }

    std::string source_, problem_;
    pid_t pid_ = -1;
    int commands_ = -1, answers_ = -1;
};

TEST(ExternalVolumes, TheMonitorTellsOfEachNewMountAsTheKernelMakesIt) {
    MountingChild child;
    if (!child.problem().empty()) GTEST_SKIP() << child.problem();
    ASSERT_TRUE(child.tell('m'));

    std::mutex mutex;
    std::condition_variable arrived;
    Volumes reported;
    auto waitFor = [&](size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, limit, [&] { return reported.size() >= count; });
        return reported;
    };
    {
        platform::MountMonitor monitor(
            [&](const std::string& volume) {
                std::lock_guard lock(mutex);
                reported.push_back(volume);
                arrived.notify_all();
            },
            [](std::function<void()> work) { work(); }, child.mountinfo(), "al");
        ASSERT_TRUE(monitor.watching());
        // Mounted before the monitor started, a folder of the drive, a hidden name, an unmount:
        // none is new. The mount at /mnt/B is, and once it is reported the monitor has seen the
        // table without /mnt/HD (the kernel hands a freed mount id out again, so a mount made
        // again before the monitor looked would be the same mount to it).
        ASSERT_TRUE(child.tell('s'));
        ASSERT_TRUE(child.tell('h'));
        ASSERT_TRUE(child.tell('u'));
        ASSERT_TRUE(child.tell('b'));
        EXPECT_EQ(waitFor(1), (Volumes{"/mnt/B"}));
        ASSERT_TRUE(child.tell('m'));
        EXPECT_EQ(waitFor(2), (Volumes{"/mnt/B", "/mnt/HD"})) << "mounted again, reported again";
    }
    // Stopped: later mounts reach nobody.
    ASSERT_TRUE(child.tell('u'));
    ASSERT_TRUE(child.tell('m'));
    EXPECT_EQ(waitFor(3, std::chrono::milliseconds(300)).size(), 2u);
}

}  // namespace
