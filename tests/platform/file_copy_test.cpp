/*
 * Builds real files, folders, links, a pipe and a socket in a temporary folder, copies them with
 * platform::copyItem and compares both sides on disk. copyItem answers with an error code, so a
 * false result means success. statusOf and stamp look at a link itself, which lets broken links be
 * checked like other items. The order inside a test matters: folders get their times after their
 * entries exist, statuses are taken before the copy, and times are compared before any content is
 * read.
 */
#include "platform/fs/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link yields its own times and mode, and a broken link still has a status. If
// the call fails the test is marked failed but goes on with a zeroed struct.
struct stat statusOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Makes the missing parent folders first, so callers can name a nested file directly. Content goes
// out in binary mode, byte for byte.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Access and modification times with nanoseconds, not followed when the item is a link.
void stamp(const fs::path& path, time_t seconds, long nanoseconds) {
    // The two times differ in seconds and in nanoseconds, so a copy that swaps them or drops the
    // fraction is caught. With 1'500'000'000 s and 123'456'789 ns, the access time becomes
    // 1'499'999'900 s and 61'728'394 ns.
    const timespec times[2] = {{seconds - 100, nanoseconds / 2}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Compares to the nanosecond with no tolerance, so a copy that rounded to microseconds would count
// as different.
bool sameTimes(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_atim.tv_sec == b.st_atim.tv_sec && a.st_atim.tv_nsec == b.st_atim.tv_nsec;
}

// Neither path exists when a test starts: each test decides whether source is a folder, a file or
// a link, and copyItem has to create target itself.
class FileCopy : public ::testing::Test {
protected:
    testsupport::TempFolder scratch{"hlv-copy"};
    fs::path source = scratch / "origem";
    fs::path target = scratch / "destino";
};

TEST_F(FileCopy, AFolderArrivesWholeWithItsModesTimesAndLinksAsLinks) {
    // A file big enough for several kernel copies, bytes that are not text.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The fixed seed gives the same bytes at each run. The 17 extra bytes leave a short last piece
    // after the whole megabytes.
    std::mt19937 random(7);
    for (char& c : big) c = static_cast<char>(random());
    write(source / "grande.bin", big);
    write(source / "vazio", "");
    write(source / "Sub" / "Fundo" / "nota.txt", "nota");
    write(source / "script.sh", "#!/bin/sh\n");
    fs::create_directories(source / "Pasta vazia");
    fs::create_symlink("Sub/Fundo/nota.txt", source / "relativo");
    fs::create_symlink("/etc/hostname", source / "absoluto");
    fs::create_symlink("não-existe", source / "quebrado");
    fs::create_symlink(scratch.path(), source / "Sub" / "acima");  // followed, the copy would never end
    ASSERT_EQ(::mkfifo((source / "fila").c_str(), 0640), 0);
    ::chmod((source / "script.sh").c_str(), 0750);
    ::chmod((source / "vazio").c_str(), 0400);
    // Set-user on a file of ours: the copy is ours too, and keeps only the plain bits.
    ::chmod((source / "Sub" / "Fundo" / "nota.txt").c_str(), 04644);
    // Stamped after everything has been created, because adding an entry to a folder moves that
    // folder's modification time.
    for (const char* item : {"grande.bin", "vazio", "relativo", "quebrado", "fila", "Sub/Fundo/nota.txt", "Sub/Fundo",
                             "Sub", "Pasta vazia"}) {
        stamp(source / item, 1'500'000'000, 123'456'789);
    }
    // A folder we may not write into is still copied whole, and stays read-only.
    ::chmod((source / "Sub").c_str(), 0555);
    // The top folder gets a time of its own, unlike that of its entries, so a mix-up between a
    // folder's times and its children's would show.
    stamp(source, 1'400'000'000, 5);
    // Taken before the copy: reading a file or listing a folder may move its access time.
    const char* stamped[] = {"",     "grande.bin",         "vazio",     "relativo", "quebrado",
                             "fila", "Sub/Fundo/nota.txt", "Sub/Fundo", "Sub",      "Pasta vazia"};
    std::map<std::string, struct stat> before;
    // lstat reads neither content nor folder entries, so taking these statuses does not disturb
    // the times just set.
    for (const char* item : stamped) before[item] = statusOf(source / item);

    ASSERT_FALSE(platform::copyItem(source, target));

    // Before anything reads the copy, which may move its access times.
    for (const char* item : stamped) {
        EXPECT_TRUE(sameTimes(before[item], statusOf(target / item))) << "times of \"" << item << "\"";
    }
    EXPECT_EQ(platform::readFile(target / "grande.bin"), big);
    EXPECT_EQ(platform::readFile(target / "Sub" / "Fundo" / "nota.txt"), "nota");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / "Pasta vazia")));
    EXPECT_TRUE(fs::is_empty(target / "Pasta vazia"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target / "fila")));
    const std::map<std::string, std::string> links = {{"relativo", "Sub/Fundo/nota.txt"},
                                                      {"absoluto", "/etc/hostname"},
                                                      {"quebrado", "não-existe"},
                                                      {"Sub/acima", scratch.path().string()}};
    // Compares the stored text of each link, not what it leads to: a relative link stays relative,
    // and one that points back to the scratch folder is not rewritten to suit the copy.
    for (const auto& [name, pointsTo] : links) {
        EXPECT_TRUE(fs::is_symlink(target / name)) << name;
        EXPECT_EQ(fs::read_symlink(target / name).string(), pointsTo) << name;
    }
    const std::map<std::string, mode_t> modes = {
        {"script.sh", 0750}, {"vazio", 0400}, {"Sub/Fundo/nota.txt", 0644}, {"Sub", 0555}, {"fila", 0640}};
    // The mask 07777 keeps the set-user, set-group and sticky bits in the comparison, so the
    // source's 04644 has to arrive as exactly 0644.
    for (const auto& [name, mode] : modes) EXPECT_EQ(statusOf(target / name).st_mode & 07777, mode) << name;
    ::chmod((source / "Sub").c_str(), 0755);
    ::chmod((target / "Sub").c_str(), 0755);
}

TEST_F(FileCopy, ALinkAtTheTopIsCopiedAsTheLink) {
    write(scratch / "alvo" / "dentro.txt", "x");
    // The link leads to a folder with a file in it; a copy that followed it would leave a real
    // folder at target and fail the link check.
    fs::create_symlink(scratch / "alvo", source);
    ASSERT_FALSE(platform::copyItem(source, target));
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(fs::read_symlink(target), scratch / "alvo");
}

TEST_F(FileCopy, AFileASocketAndAnEmptyFileCopyAsThemselves) {
    write(source, "conteúdo");
    ASSERT_FALSE(platform::copyItem(source, target));
    EXPECT_EQ(platform::readFile(target), "conteúdo");

    // A socket left by some program: made anew, as cp -a does.
    fs::path socketPath = scratch / "s";
    int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding creates the socket's entry in the file system, and closing the descriptor does not
    // remove it, so the copy meets a socket on which no one listens.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(listening);
    ASSERT_FALSE(platform::copyItem(socketPath, scratch / "s2"));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(scratch / "s2")));
}

TEST_F(FileCopy, FailuresGiveTheSystemsReason) {
    write(source / "a.txt", "a");
    write(target / "b.txt", "já estava");
    struct Case {
        const char* name;
        fs::path from, to;
        std::errc expected;
    };
    // Source and target both exist here, so the first case would merge or replace if the
    // destination were not checked. The next two each lack one thing: the source itself, or the
    // folder that should receive the copy.
    const Case cases[] = {
        {"the destination exists", source, target, std::errc::file_exists},
        {"the source is gone", scratch / "sumiu", scratch / "novo", std::errc::no_such_file_or_directory},
        {"the destination's folder is gone", source, scratch / "sem" / "pasta", std::errc::no_such_file_or_directory},
        // Every process has this file and none can read it from its start.
        {"a file that cannot be read", "/proc/self/mem", scratch / "mem", std::errc::io_error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::copyItem(c.from, c.to), std::make_error_code(c.expected)) << c.name;
    }
    EXPECT_EQ(platform::readFile(target / "b.txt"), "já estava") << "nothing was replaced";
}

}  // namespace
