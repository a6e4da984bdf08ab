#include "platform/trash/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/host/host.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Creates `folder` (mode 0700) unless a real folder is already there; a symbolic link or a
// file in its place, or a folder of another user, is refused, so trashed files never land where someone else points.
void ensureFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    int error = errno;
    struct stat status {};
    if (error == EEXIST && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::getuid()) {
        return;
    }
    fail(error == EEXIST ? ENOTDIR : error, folder);
}

void ensureTrash(const fs::path& trash) {
    ensureFolder(trash);
    ensureFolder(trash / "files");
    ensureFolder(trash / "info");
}

// Nearest existing folder at or above `path`, for telling which file system a trash would be on.
fs::path existingAncestor(fs::path path) {
    struct stat status {};
    while (::stat(path.c_str(), &status) != 0 && path.has_relative_path()) path = path.parent_path();
    return path;
}

// The mount point holding `path`: the highest ancestor on the same device.
fs::path topDirectory(const fs::path& path, dev_t device) {
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat status {};
        fs::path up = top.parent_path();
        if (::stat(up.c_str(), &status) != 0 || status.st_dev != device) break;
        top = up;
    }
    return top;
}

std::string escapePath(const std::string& path) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 0xF];
        }
    }
    return text;
}

std::string deletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "report.txt", "report.2.txt", "report.3.txt", ...; a leading dot is not an extension.
std::string candidate(const std::string& name, int number) {
    if (number == 1) return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(number);
    return name.substr(0, dot) + "." + std::to_string(number) + name.substr(dot);
}

}  // namespace

fs::path homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return fs::path(data) / "Trash";
    return fs::path(homeFolder()) / ".local/share/Trash";
}

fs::path moveToTrash(const fs::path& given) {
    std::error_code error;
    fs::path path = fs::absolute(given, error).lexically_normal();
    if (error) fail(error.value(), given);
    if (path.filename().empty()) path = path.parent_path();
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) fail(errno, path);

    fs::path trash = homeTrash();
    struct stat home {};
    std::string recorded = path.string();
    if (::stat(existingAncestor(trash).c_str(), &home) != 0 || home.st_dev != item.st_dev) {
        fs::path top = topDirectory(path, item.st_dev);
        trash = top / (".Trash-" + std::to_string(::getuid()));
        // Trashes on other file systems record paths relative to their top, so the volume
        // can be mounted elsewhere and still restore.
        recorded = path.lexically_relative(top).string();
    }
    fs::create_directories(trash.parent_path(), error);
    ensureTrash(trash);

    const std::string name = path.filename().string();
    const std::string info = "[Trash Info]\nPath=" + escapePath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int number = 1;; ++number) {
        std::string entry = candidate(name, number);
        fs::path infoFile = trash / "info" / (entry + ".trashinfo");
        // The info file is the reservation of the name: made exclusively before the move.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(errno, infoFile);
        }
        ssize_t written = ::write(fd, info.data(), info.size());
        int writeError = errno;
        if (::close(fd) != 0 && written >= 0) {
            written = -1;
            writeError = errno;
        }
        if (written != static_cast<ssize_t>(info.size())) {
            ::unlink(infoFile.c_str());
            fail(written < 0 ? writeError : EIO, infoFile);
        }
        fs::path target = trash / "files" / entry;
        std::error_code moved = moveNoReplace(path, target);
        if (!moved) return target;
        ::unlink(infoFile.c_str());
        if (moved.value() == EEXIST) continue;
        fail(moved.value(), path);
    }
}

}  // namespace platform
