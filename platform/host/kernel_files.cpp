#include "platform/host/kernel_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform::kernelfiles {

namespace {

// The kernel hands a small file over whole in one read: a read that does not fill the buffer
// was the last, which saves the second read that would only say "end of file". `fromStart`
// reads with pread from offset 0 on, for a descriptor that was read before.
bool readAll(int fd, std::string& content, bool fromStart) {
    content.clear();
    char buffer[4096];
    for (;;) {
        ssize_t count = fromStart ? ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()))
                                  : ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(buffer, static_cast<size_t>(count));
        if (static_cast<size_t>(count) < sizeof buffer) return true;
    }
}

}  // namespace

bool readAt(int folder, const char* name, std::string& content) {
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = readAll(fd, content, false);
    ::close(fd);
    return ok;
}

bool readOpen(int fd, std::string& content) {
    return readAll(fd, content, true);
}

std::optional<std::string> read(const std::filesystem::path& path) {
    std::string content;
    if (!readAt(AT_FDCWD, path.c_str(), content)) return std::nullopt;
    return content;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<int64_t> number(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data() + first, text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::optional<int64_t> readNumber(const std::filesystem::path& path) {
    auto content = read(path);
    if (!content) return std::nullopt;
    return number(*content);
}

std::optional<std::string> readWord(const std::filesystem::path& path) {
    auto content = read(path);
    if (!content) return std::nullopt;
    return std::string(trimmed(*content));
}

}  // namespace platform::kernelfiles
