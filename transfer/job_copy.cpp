// Copying one file: through a partial sibling, with hydration of cloud-only sources, five
// tries with growing pauses, and the done list to skip what an earlier run copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "transfer/job.h"

namespace {

// A destination file of `size`: a folder of that size is not a copy of a file.
bool holdsSize(const std::string& path, int64_t size) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_size == size;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::optional<int64_t> Job::alreadyDone(const std::string& path) {
    std::string key = rel(path);
    auto recorded = sync([&]() -> std::optional<int64_t> {
        auto found = done.find(key);
        return found == done.end() ? std::nullopt : std::optional(found->second);
    });
    if (recorded && holdsSize(dstOf(path), *recorded)) return recorded;
    return std::nullopt;
}

std::optional<int64_t> Job::sourceSize(const std::string& path) {
    if (!isCloudOnly(path)) return fileSize(path);
    std::string key = rel(path);
    return sync([&]() -> std::optional<int64_t> {
        auto found = done.find(key);
        return found == done.end() ? std::nullopt : std::optional(found->second);
    });
}

CopyResult Job::copyOne(const std::string& path) {
    if (auto size = alreadyDone(path)) return {true, *size, ""};
    const std::string dest = dstOf(path);
    const std::string key = rel(path);
    // The partial file is the destination plus ".part", made longer while the source
    // folder holds a file of that name, so the copy of "x" never writes over the copy of
    // a source file "x.part".
    std::string part = dest + ".part";
    for (std::string sibling = path + ".part"; exists(sibling); sibling += ".part") part += ".part";
    std::string error;
    for (int n = 1; n <= TRIES; ++n) {
        waitResources();
        if (isCloudOnly(path)) {
            auto hydration = hydrator(path);
            if (isCloudOnly(path)) {
                error = "download não aconteceu: " + hydration.value_or("?");
                platform::sleepFor(20 * n);
                continue;
            }
        }
        auto size = fileSize(path);
        if (!size) {
            platform::sleepFor(10 * n);
            error = "sumiu da origem";
            continue;
        }
        if (holdsSize(dest, *size)) {
            recordDone(key, *size);
            return {true, *size, ""};
        }
        std::error_code created;
        std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), created);
        if (created) {
            error = created.message();
            platform::sleepFor(10 * n);
            continue;
        }
        struct stat stale {};
        if (::lstat(part.c_str(), &stale) == 0) {
            if (!S_ISREG(stale.st_mode) && !S_ISLNK(stale.st_mode)) {
                error = "\"" + lastComponent(part) + "\" no destino não é um arquivo e está no caminho da cópia";
                platform::sleepFor(10 * n);
                continue;
            }
            ::unlink(part.c_str());
        }
        // One byte more than expected is enough to see that the source grew.
        if (int failed = copyData(path, part, *size + 1)) {
            error = platform::errnoText(failed);
            platform::sleepFor(10 * n);
            continue;
        }
        if (fileSize(part) != size || fileSize(path) != size) {
            ::unlink(part.c_str());
            error = "tamanho diferente após copiar";
            continue;
        }
        // Replacing is the point only when an older copy of another size is in the way.
        std::error_code moved = platform::moveNoReplace(part, dest);
        if (moved == std::errc::file_exists) {
            moved = ::rename(part.c_str(), dest.c_str()) == 0 ? std::error_code()
                                                              : std::error_code(errno, std::generic_category());
        }
        if (moved) {
            error = platform::errnoText(moved.value());
            platform::sleepFor(10 * n);
            continue;
        }
        struct stat source {};
        if (::stat(path.c_str(), &source) == 0) {
            const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
            ::utimensat(AT_FDCWD, dest.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        recordDone(key, *size);
        return {true, *size, ""};
    }
    return {false, 0, error};
}
