// Copying one file: through a partial sibling, with hydration of cloud-only sources, five
// tries with growing pauses, and the done list to skip what an earlier run copied.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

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

}  // namespace

std::optional<int64_t> Job::recorded(const std::string& key) {
    std::lock_guard guard(lock);
    auto found = done.find(key);
    return found == done.end() ? std::nullopt : std::optional(found->second);
}

std::optional<int64_t> Job::alreadyDone(const std::string& path) {
    auto size = recorded(rel(path));
    if (size && holdsSize(dstOf(path), *size)) return size;
    return std::nullopt;
}

std::optional<int64_t> Job::sourceSize(const std::string& path) {
    // One lstat answers both whether the file is cloud-only and how big it is.
    const SourceState state = probeSource(path);
    if (!state.cloudOnly) {
        if (!state.info) return std::nullopt;
        return static_cast<int64_t>(state.info->st_size);
    }
    return recorded(rel(path));
}

namespace {

// Closes what a try opened, whatever way it ends.
struct Descriptors {
    int in = -1;
    int out = -1;
    ~Descriptors() {
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
    }
};

// The partial file, new and empty: its folder is made when missing, and a partial file a
// crash or a failed try left behind is removed first. Gives the descriptor, or -1 with
// the try's error text.
int createPartial(const std::string& part, std::string& error) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int out = ::open(part.c_str(), flags, 0666);
        if (out >= 0) return out;
        int failure = errno;
        if ((failure == ENOENT || failure == ENOTDIR) && attempt == 0) {
            std::error_code created;
            std::filesystem::create_directories(std::filesystem::path(part).parent_path(), created);
            if (created) {
                error = created.message();
                return -1;
            }
            continue;
        }
        if (failure == EEXIST) {
            struct stat stale {};
            if (::lstat(part.c_str(), &stale) == 0 && !S_ISREG(stale.st_mode) && !S_ISLNK(stale.st_mode)) {
                error = "\"" + lastComponent(part) + "\" no destino não é um arquivo e está no caminho da cópia";
                return -1;
            }
            ::unlink(part.c_str());
            continue;
        }
        error = platform::errnoText(failure);
        return -1;
    }
    error = platform::errnoText(EEXIST);
    return -1;
}

}  // namespace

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
        SourceState source = probeSource(path);
        if (source.cloudOnly) {
            auto hydration = hydrator(path);
            source = probeSource(path);
            if (source.cloudOnly) {
                error = "download não aconteceu: " + hydration.value_or("?");
                platform::sleepFor(20 * n);
                continue;
            }
        }
        if (!source.info) {
            platform::sleepFor(10 * n);
            error = "sumiu da origem";
            continue;
        }
        const int64_t size = source.info->st_size;
        if (holdsSize(dest, size)) {
            recordDone(key, size);
            return {true, size, ""};
        }
        Descriptors files;
        bool regular = false;
        files.in = platform::openSource(path, regular);
        if (files.in < 0) {
            error = platform::errnoText(-files.in);
            platform::sleepFor(10 * n);
            continue;
        }
        files.out = createPartial(part, error);
        if (files.out < 0) {
            platform::sleepFor(10 * n);
            continue;
        }
        // A file is read up to its size and a fresh lstat tells whether it grew; what is
        // not a file is read one byte past its size, which is how its growth shows.
        int64_t copied = 0;
        if (int failed = platform::copyBytes(files.in, files.out, regular ? size : size + 1, copied)) {
            error = platform::errnoText(failed);
            platform::sleepFor(10 * n);
            continue;
        }
        struct stat now {};
        if (copied != size || ::lstat(path.c_str(), &now) != 0 || now.st_size != size) {
            ::unlink(part.c_str());
            error = "tamanho diferente após copiar";
            continue;
        }
        const timespec times[2] = {{0, UTIME_OMIT}, now.st_mtim};
        ::futimens(files.out, times);
        int out = std::exchange(files.out, -1);
        if (::close(out) != 0) {
            error = platform::errnoText(errno);
            platform::sleepFor(10 * n);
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
        recordDone(key, size);
        return {true, size, ""};
    }
    return {false, 0, error};
}
