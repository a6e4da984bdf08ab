// Allocated sizes as the transfer details measure what a verified folder still takes: each
// kind of path in a table, and a whole tree against the sum of what `find -type f` lists.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "main/cleaner/scan.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is measured itself and not its target. st_blocks counts units of 512 bytes
// whatever block size the filesystem has. A path lstat cannot read gives 0.
double blocks(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? double(info.st_blocks) * 512 : 0;
}

// An ofstream creates no folders and fails without a word, so the parents are made first.
void fill(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(ScanAllocatedTable, EachKindOfPathCountsWhatItHoldsOnDisk) {
    testsupport::TempFolder root{"hlv-allocated"};
    {
        // The length is 1 GiB but only one byte at offset 4096 is written, so the rest stays a
        // hole. Counting by length would give about 1e9 here.
        int fd = ::open((root / "sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, 4096), 1);
        ::close(fd);
    }
    fill(root / "folder/.hidden/inside.bin", 200000);
    fill(root / "outside/large.bin", 4 << 20);
    fs::create_directories(root / "with-link");
    fs::create_symlink(root / "outside/large.bin", root / "with-link/large");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
    struct Case {
        const char* path;
        double expected;
    };
    const Case cases[] = {
        {"sparse", blocks(root / "sparse")},  // a few blocks of a gigabyte's length
        {"folder", blocks(root / "folder/.hidden/inside.bin")},
        {"with-link", 0},                                       // a link inside a folder adds nothing
        {"with-link/large", blocks(root / "with-link/large")},  // the link itself: its own blocks
        {"fifo", blocks(root / "fifo")},
        {"missing", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(Scan::allocated((root / test.path).string()), test.expected);
    }
    // These bounds keep the table honest: were holes filled in, or were lstat to fail and give 0,
    // both sides of a comparison could still agree.
    EXPECT_LT(blocks(root / "sparse"), 1 << 20);
    EXPECT_GT(blocks(root / "folder/.hidden/inside.bin"), 0);
    EXPECT_LT(blocks(root / "with-link/large"), 4 << 20);
}

TEST(ScanAllocatedTable, ATreeTotalsTheBlocksOfEveryRegularFileFindLists) {
    testsupport::TempFolder root{"hlv-allocated"};
    // Makes 108 files from 0 to 61216 bytes (11 * 5000 + 8 * 777). Folders 0, 3, 6 and 9 hold
    // theirs one level deeper, in a hidden ".h".
    for (int folder = 0; folder < 12; ++folder) {
        for (int file = 0; file < 9; ++file) {
            fill(root / "tree" / ("d" + std::to_string(folder)) / (folder % 3 ? "" : ".h") / std::to_string(file),
                 size_t(folder * 5000 + file * 777));
        }
    }
    // Without -L, find does not enter this link, so following it would count d1 twice.
    fs::create_symlink(root / "tree/d1", root / "tree/d2/loop");
    std::string command = "find '" + (root / "tree").string() + "' -type f -printf '%b\\n'";
    FILE* find = ::popen(command.c_str(), "r");
    ASSERT_NE(find, nullptr);
    double total = 0;
    for (long sectors = 0; std::fscanf(find, "%ld", &sectors) == 1;) total += double(sectors) * 512;
    // A failed find could leave a partial sum that still looks plausible.
    ASSERT_EQ(::pclose(find), 0);
    EXPECT_GT(total, 0);
    EXPECT_EQ(Scan::allocated((root / "tree").string()), total);
}

}  // namespace
