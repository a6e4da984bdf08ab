// What files take on disk: blocks, not lengths; folder trees without following links; one
// user's files in a shared folder.

#include "main/cleaner/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

double allocate(const fs::path& path, off_t bytes) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
    struct stat status {};
    ::fstat(fd, &status);
    ::close(fd);
    return double(status.st_blocks) * 512;
}

TEST(ScanAllocated, BlocksOfFilesAndOfWholeTreesWithoutFollowingLinks) {
    testsupport::TempFolder root{"hlv-scan"};
    double big = allocate(root / "tree/a.bin", 3 << 20);
    double hidden = allocate(root / "tree/.hidden/deep/b.bin", 1 << 20);
    double outside = allocate(root / "outside/huge.bin", 8 << 20);
    fs::create_symlink(root / "outside/huge.bin", root / "tree/link-to-file");
    fs::create_symlink(root / "outside", root / "tree/link-to-folder");
    // A sparse file counts what it really holds, not its length.
    {
        int fd = ::open((root / "tree/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    EXPECT_EQ(Scan::allocated((root / "tree").string()), big + hidden);
    EXPECT_EQ(Scan::allocated((root / "outside/huge.bin").string()), outside);
    EXPECT_EQ(Scan::allocated((root / "missing").string()), 0);
    EXPECT_LT(Scan::allocated((root / "tree/link-to-file").string()), outside);  // the link's own blocks
}

TEST(ScanAllocated, WithAnOwnerOnlyThatUsersFilesCount) {
    testsupport::TempFolder root{"hlv-scan"};
    double mine = allocate(root / "shared/mine.tmp", 2 << 20);
    allocate(root / "shared/theirs/theirs.tmp", 4 << 20);
    ASSERT_EQ(::chown((root / "shared/theirs/theirs.tmp").c_str(), 65534, 65534), 0);
    EXPECT_EQ(Scan::allocated((root / "shared").string(), ::getuid()), mine);
    EXPECT_GT(Scan::allocated((root / "shared").string()), mine);
    EXPECT_EQ(Scan::allocated((root / "shared/theirs/theirs.tmp").string(), ::getuid()), 0);
}

}  // namespace
