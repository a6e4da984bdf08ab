#include "platform/fs/temporary_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// Owns the folder and removes it when the process ends normally.
struct Folder {
    std::mutex mutex;
    std::filesystem::path path;
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

Folder& folder() {
    static Folder instance;
    return instance;
}

// Still ours and only ours: a folder (not a link to one) of this user, closed to everyone else.
bool stillPrivate(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path privateTemporaryFolder() {
    Folder& state = folder();
    std::lock_guard lock(state.mutex);
    if (!state.path.empty() && stillPrivate(state.path)) return state.path;
    const char* custom = std::getenv("TMPDIR");
    std::string base = custom && custom[0] == '/' ? custom : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = base + "/halvora-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    state.path = buffer.data();
    return state.path;
}

}  // namespace platform
