#pragma once
// A real home folder for the cleaner's searches: files that take a given room on disk (fallocate),
// files longer than what they hold (sparse), access times in the past, and the desktop's list
// of recently used files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/cleaner/scan.h"
#include "tests/support/temp_folder.h"

namespace cleanerfixture {

namespace fs = std::filesystem;
constexpr off_t MB = 1000 * 1000;

// A file holding `allocated` bytes on disk and `length` bytes long (0: as long as it holds).
inline void file(const fs::path& path, off_t allocated, off_t length = 0, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (allocated > 0) (void)::posix_fallocate(fd, 0, allocated);
    if (length > 0) (void)::ftruncate(fd, length);
    ::fchmod(fd, mode);
    ::close(fd);
}

inline double blocksOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return double(status.st_blocks) * 512;
}

// Last accessed and modified `days` ago.
inline void aged(const fs::path& path, double days) {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(
            (std::chrono::system_clock::now() - std::chrono::duration<double>(days * 86400)).time_since_epoch())
            .count();
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::string isoDaysAgo(double days) {
    auto when = std::chrono::system_clock::now() - std::chrono::duration<double>(days * 86400);
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(when));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.123456Z", std::gmtime(&seconds));
    return text;
}

inline void recentlyUsed(const fs::path& dataHome, const std::string& bookmarks) {
    fs::create_directories(dataHome);
    std::ofstream(dataHome / "recently-used.xbel")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n"
        << bookmarks << "</xbel>\n";
}

}  // namespace cleanerfixture
