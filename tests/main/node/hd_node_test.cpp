/*
 * Pins down how a list of shares survives being stored as text and read back, and how a file's
 * size and time are stamped. Decoding is all or nothing: one malformed share voids the whole list,
 * and that result differs from a valid empty list. The stamp cases use real files in a temporary
 * folder; no node is started.
 */
#include "main/node/hd_node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(Shares, StoredListComesBackTheSameWithVolOnlyWhereItWas) {
    const std::vector<HDNode::Share> shares = {
        {"6f1c0c1e-5a55-4a86-9f43-0d3b8f1d2a11", "/media/ana/X", "X", "2C4E-91AA"},
        {"0b7e2a94-1111-4c2e-8d67-2f6b9a7c3e40", "/home/ana/Fotos", "Fotos", std::nullopt},
    };
    const std::string stored = HDNode::encodeShares(shares);
    EXPECT_EQ(HDNode::decodeShares(stored), shares);
    // First and last position agree when the key occurs once; the equality above already shows
    // that the UUID itself was kept.
    EXPECT_EQ(stored.find("\"vol\""), stored.rfind("\"vol\""));  // only the first share has one
    EXPECT_EQ(HDNode::decodeShares("[]"), std::vector<HDNode::Share>{});
}

TEST(Shares, AnUnreadableListLoadsAsNoList) {
    const char* cases[] = {
        "",
        "{}",
        "[{\"id\":\"a\",\"path\":\"/p\"}]",                                                // no name
        "[{\"id\":\"a\",\"path\":\"/p\",\"name\":\"p\"},{\"id\":\"b\",\"path\":\"/q\"}]",  // one bad share
        "[{\"id\":1,\"path\":\"/p\",\"name\":\"p\"}]",
        "[{\"id\":\"a\",\"path\":\"/p\",\"name\":\"p\",\"vol\":7}]",
        "[\"a\"]",
    };
    for (const char* text : cases) EXPECT_EQ(HDNode::decodeShares(text), std::nullopt) << text;
}

// Size in bytes and mtime in milliseconds with the fraction cut off: 1700000000.987654321 s
// becomes 1700000000000, where rounding would give 1700000001000. A link is followed to its file.
TEST(Stamp, RegularFilesOnlyInWholeSeconds) {
    testsupport::TempFolder temp{"hlv-node-stamp"};
    std::ofstream(temp / "f") << "1234567";
    const timespec times[2] = {{1700000000, 987654321}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "f").c_str(), times, 0), 0);
    fs::create_symlink(temp / "f", temp / "elo");
    const std::pair<int64_t, int64_t> expected{7, 1700000000000};
    EXPECT_EQ(HDNode::stamp((temp / "f").string()), expected);
    EXPECT_EQ(HDNode::stamp((temp / "elo").string()), expected);
    EXPECT_EQ(HDNode::stamp(temp.path().string()), std::nullopt);
    EXPECT_EQ(HDNode::stamp((temp / "nada").string()), std::nullopt);
}

}  // namespace
