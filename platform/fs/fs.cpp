/*
 * File and text helpers: replacing a file in one step, moving without overwriting, reading whole
 * files, creation times, random identifiers and Unicode normalisation. Both forms of atomicWrite
 * go through writeReplacing, which fills a temporary file beside the target and renames it over
 * the target. Failures there are thrown as std::system_error, while the other file functions
 * return an error code or an empty optional. The two hooks are the state the functions share,
 * guarded by one mutex.
 */
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace platform {

namespace {

// Guards both hooks below. Callers copy the hook under the lock and run the copy after releasing
// it, so a hook may itself set a hook without deadlock.
std::mutex hookMutex;
std::function<void(std::string_view)> faultHook;
StatxCall statxHook;

void stage(std::string_view name) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = faultHook;
    }
    if (hook) hook(name);
}

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    // In the target's own folder, because rename cannot cross file systems. For /a/b.txt the name
    // is like /a/.b.txt.1A2B3C4D.tmp, 14 characters longer than the target's.
    return path.parent_path() / ("." + path.filename().string() + "." + uuidText().substr(0, 8) + ".tmp");
}

}  // namespace

void setAtomicWriteFaultHook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hookMutex);
    faultHook = std::move(hook);
}

namespace {

void writeReplacing(const std::filesystem::path& path, std::string_view data, mode_t mode, bool flush,
                    const std::optional<std::chrono::system_clock::time_point>& modified) {
    const auto temporary = temporarySibling(path);
    // O_EXCL refuses a name that is already taken. A failure here comes before the try block, as
    // there is nothing to remove yet.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail(errno, path.string());
    auto cleanUp = [&] {
        // An fd of -1 means already closed; the number may by then belong to another thread's
        // file.
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
    };
    try {
        // The umask may have narrowed the mode; account files must be exactly what was asked.
        if (::fchmod(fd, mode) != 0) fail(errno, path.string());
        size_t written = 0;
        // A write may take fewer bytes than it was given, so the loop goes on from what was
        // accepted.
        while (written < data.size()) {
            ssize_t count = ::write(fd, data.data() + written, data.size() - written);
            if (count < 0) {
                if (errno == EINTR) continue;
                fail(errno, path.string());
            }
            written += static_cast<size_t>(count);
        }
        stage("written");
        // Set after the last write, since writing would move the modification time again.
        if (modified) {
            auto since = modified->time_since_epoch();
            // Floor keeps the nanoseconds from going negative for times before 1970: -0.25 s
            // becomes -1 s and 750000000 ns, where truncation would give 0 s and -250000000 ns,
            // which the kernel refuses.
            auto seconds = std::chrono::floor<std::chrono::seconds>(since);
            struct timespec times[2] = {{0, UTIME_OMIT}, {}};
            times[1].tv_sec = seconds.count();
            times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
            if (::futimens(fd, times) != 0) fail(errno, path.string());
        }
        // Flushed before the rename, so that after a crash the name does not lead to content that
        // never reached the drive.
        if (flush && ::fsync(fd) != 0) fail(errno, path.string());
        stage("synced");
        if (::close(fd) != 0) {
            // The descriptor is gone even when close reports an error, so cleanUp must not close
            // it again.
            fd = -1;
            fail(errno, path.string());
        }
        fd = -1;
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, path.string());
    } catch (...) {
        cleanUp();
        throw;
    }
    // Outside the try block: a hook that throws here finds the new content already in place, while
    // one that throws at "written" or "synced" leaves the old file as it was.
    stage("renamed");
}

}  // namespace

void atomicWrite(const std::filesystem::path& path, std::string_view data, mode_t mode, bool flush) {
    writeReplacing(path, data, mode, flush, std::nullopt);
}

void atomicWrite(const std::filesystem::path& path, std::string_view data,
                 std::chrono::system_clock::time_point modified, mode_t mode) {
    writeReplacing(path, data, mode, true, modified);
}

std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    // Just these two mean that the call or its flag is not supported. Others, such as EEXIST for a
    // taken name, are the answer itself.
    if (error != EINVAL && error != ENOSYS) return {error, std::generic_category()};
    // No RENAME_NOREPLACE here: a hard link refuses a taken name atomically for files.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(info.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
        ::unlink(from.c_str());
        return {};
    }
    // Folders cannot be hard-linked, so the name is looked up first. With lstat even a link that
    // leads nowhere counts as taken.
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0) return {EEXIST, std::generic_category()};
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

void setStatxHook(StatxCall call) {
    std::lock_guard lock(hookMutex);
    statxHook = std::move(call);
}

std::optional<std::chrono::system_clock::time_point> creationTime(const std::filesystem::path& path) {
    StatxCall call;
    {
        std::lock_guard lock(hookMutex);
        call = statxHook;
    }
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW;
    const unsigned mask = STATX_BTIME | STATX_CTIME;
    if ((call ? call(path.c_str(), flags, mask, &status) : ::statx(AT_FDCWD, path.c_str(), flags, mask, &status)) != 0)
        return std::nullopt;
    // Not every file system keeps a birth time (ext4 with small inodes, many network ones); every
    // one keeps the status change.
    const struct statx_timestamp* stamp = nullptr;
    // The mask returned tells which fields were filled in; asking for the birth time does not mean
    // getting it.
    if (status.stx_mask & STATX_BTIME)
        stamp = &status.stx_btime;
    else if (status.stx_mask & STATX_CTIME)
        stamp = &status.stx_ctime;
    else
        return std::nullopt;
    auto since = std::chrono::seconds(stamp->tv_sec) + std::chrono::nanoseconds(stamp->tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    struct stat info {};
    // The size is just a hint for the allocation. The loop reads until the end, so a file that
    // reports 0 or grows meanwhile is still read on.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        content.reserve(static_cast<size_t>(info.st_size));
    // A failed read is no end of the file: the caller gets nothing, with errno telling why.
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // Kept aside because close may overwrite errno.
            int failure = errno;
            ::close(fd);
            errno = failure;
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

std::string uuidText() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
    }
    // The high half of the byte becomes 4 and the low half stays random: 0xFF gives 0x4F. On the
    // next line the top two bits become 10, so 0xFF gives 0xBF.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool validUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t codepoint;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &codepoint);
        // Negative means an invalid sequence; stopping at 0 as well keeps the loop from standing
        // still. Empty text never enters the loop and is valid.
        if (used <= 0) return false;
        bytes += used;
        left -= used;
    }
    return true;
}

std::string nfc(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII text is already normalised, so the library call and its allocation are spared.
    if (ascii) return std::string(text);
    utf8proc_uint8_t* result = nullptr;
    // The library allocates the result, which is freed below. An "e" followed by U+0301, three
    // bytes, comes back as the two bytes of "é".
    auto length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Text that is not valid UTF-8 comes back unchanged, so sortText still has a key for it.
    if (length < 0) return std::string(text);
    std::string normalised(reinterpret_cast<char*>(result), static_cast<size_t>(length));
    std::free(result);
    return normalised;
}

void sortText(std::vector<std::string>& texts) {
    // UTF-8 byte order is code-point order.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    // std::move is a mere cast here: the text is moved when the pair is built, after nfc has read
    // it.
    for (auto& text : texts) keyed.emplace_back(nfc(text), std::move(text));
    // Stable, so two spellings with the same normalised form keep their order. The original
    // spellings go back into the list, not the keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = std::move(keyed[i].second);
}

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

}  // namespace platform
