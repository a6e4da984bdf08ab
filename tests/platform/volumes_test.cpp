// The mount table parser the app and the copy worker share: lines to records, the kernel's
// escapes, and the lines it leaves out.

#include "platform/volumes/volumes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace platform {

// Found by GoogleTest next to the type, for failure messages.
void PrintTo(const Mount& mount, std::ostream* out) {
    *out << mount.mountId << " " << mount.parentId << " [" << mount.root << "] [" << mount.mountPoint << "] ["
         << mount.type << "] [" << mount.source << "]";
}

}  // namespace platform

namespace {

using platform::Mount;
using platform::parseMountInfo;

// The number of optional fields before the lone dash varies (none, one or two in these cases), so
// the type and source have to be found from the dash and not by a fixed position. In the first
// case 36 and 35 are the ids, /mnt1 the root, /mnt2 the mount point, and ext3 and /dev/root follow
// the dash.
TEST(MountInfo, EachLineBecomesAMountWithItsTextsUnescaped) {
    // The doubled backslash is C++ spelling: the text holds \040, which is octal for 32, a space.
    const std::string drive = "/home/ana\\040maria/CloudStorage/HALVORA-Nuvem";
    struct Case {
        const char* name;
        std::string line;
        std::optional<Mount> mount;
    };
    // A case without a Mount is a line that must yield nothing. In the empty source case two
    // spaces follow tmpfs: fields are split at each single space, since merging the run would take
    // rw for the source. A parent id of -1 is refused, as ids are unsigned.
    const Case cases[] = {
        {"one optional field", "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
         Mount{36, 35, "/mnt1", "/mnt2", "ext3", "/dev/root"}},
        {"no optional fields", "98 22 0:51 / " + drive + " rw - fuse x rw",
         Mount{98, 22, "/", "/home/ana maria/CloudStorage/HALVORA-Nuvem", "fuse", "x"}},
        {"several optional fields", "32 22 8:33 / /mnt/ntfs rw shared:9 master:2 - fuseblk /dev/sdc1 rw",
         Mount{32, 22, "/", "/mnt/ntfs", "fuseblk", "/dev/sdc1"}},
        {"backslash and tab escapes", "98 22 0:51 / /m/a\\134b\\011c rw - fuse x rw",
         Mount{98, 22, "/", "/m/a\\b\tc", "fuse", "x"}},
        {"escapes in the root and the source", "33 22 0:40 /a\\040b /media/al/rede rw - fuse.sshfs al@srv:/x\\040y rw",
         Mount{33, 22, "/a b", "/media/al/rede", "fuse.sshfs", "al@srv:/x y"}},
        {"a newline in the mount point", "40 22 0:60 / /mnt/dois\\012linhas rw - ext4 /dev/sdd1 rw",
         Mount{40, 22, "/", "/mnt/dois\nlinhas", "ext4", "/dev/sdd1"}},
        {"an empty source stays empty", "41 22 0:61 / /tmp/x rw - tmpfs  rw",
         Mount{41, 22, "/", "/tmp/x", "tmpfs", ""}},
        {"a cut line", "98 22 0:51 / " + drive + " rw shared:60 -", std::nullopt},
        {"a type without a source", "98 22 0:51 / /x rw shared:60 - fuse", std::nullopt},
        {"no separator", "98 22 0:51 / /x rw shared:60 fuse x rw", std::nullopt},
        {"too few fields before the separator", "98 22 / /x - fuse x rw", std::nullopt},
        {"a mount id that is not a number", "x1 22 0:51 / /x rw - ext4 /dev/sda1 rw", std::nullopt},
        {"a parent id that is not a number", "98 -1 0:51 / /x rw - ext4 /dev/sda1 rw", std::nullopt},
        {"not a mountinfo line", "lixo", std::nullopt},
        {"an empty line", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto mounts = parseMountInfo(c.line + "\n");
        if (c.mount) {
            // Comparing with a list of one checks the fields and also that the line gave exactly
            // one mount.
            EXPECT_EQ(mounts, std::vector<Mount>{*c.mount}) << c.name;
        } else {
            EXPECT_TRUE(mounts.empty()) << c.name << ": " << ::testing::PrintToString(mounts);
        }
    }
}

// Lines that do not parse are skipped without ending the parse. Id 34 comes before 26, so the
// result follows the table and is not sorted, and two mounts on the same point are both kept, the
// later one last.
TEST(MountInfo, MountsComeInTheTablesOrderWithoutTheLinesLeftOut) {
    const std::string table =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "lixo\n"
        "34 22 0:41 / /mnt/ntfs rw - tmpfs tmpfs rw\n"
        "\n"
        "26 22 0:24 / /mnt/ntfs rw,nosuid shared:5 - fuseblk /dev/sdc1 rw\n"
        "35 22 0:42 / /sem/fim rw - ext4 /dev/sde1 rw";  // the last line needs no newline
    std::vector<std::string> points;
    std::vector<uint64_t> ids;
    for (const auto& mount : parseMountInfo(table)) {
        points.push_back(mount.mountPoint);
        ids.push_back(mount.mountId);
    }
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/mnt/ntfs", "/mnt/ntfs", "/sem/fim"}));
    EXPECT_EQ(ids, (std::vector<uint64_t>{22, 34, 26, 35}));
    EXPECT_TRUE(parseMountInfo("").empty()) << "an empty table";
}

// Three octal digits give one byte: \011 is 9, a tab, \012 is 10, a newline, and \134 is 92, a
// backslash.
TEST(MountInfo, OnlyABackslashWithThreeOctalDigitsIsAnEscape) {
    struct Case {
        const char* field;
        const char* text;
    };
    // Left as they are: \08x, because 8 is not an octal digit; \04 at the end, one digit short; a
    // backslash with nothing after it; and \pasta, which has no digits.
    const Case cases[] = {
        {"/m/a\\040b", "/m/a b"},         {"\\011\\012\\134", "\t\n\\"},
        {"/fim\\040", "/fim "},           {"/a\\08x", "/a\\08x"},
        {"/cortado\\04", "/cortado\\04"}, {"/só\\", "/só\\"},
        {"C:\\pasta", "C:\\pasta"},       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::unescapeMountField(c.field), c.text) << c.field;
}

TEST(MountInfo, TheKernelsOwnTableParses) {
    std::string text = platform::readFile("/proc/self/mountinfo").value_or("");
    if (text.empty()) GTEST_SKIP() << "no /proc/self/mountinfo here";
    size_t lines = 0;
    // Counting newlines counts lines, because a newline inside a mount point is written as \012.
    // The comparison adds 0 or 1.
    for (char c : text) lines += c == '\n';
    auto mounts = parseMountInfo(text);
    // The count and the mounts come from the same text, so a mount that appears meanwhile cannot
    // make them differ.
    EXPECT_EQ(mounts.size(), lines) << "every line the kernel wrote is a mount";
    bool root = false;
    for (const auto& mount : mounts) root = root || mount.mountPoint == "/";
    EXPECT_TRUE(root);
}

}  // namespace
