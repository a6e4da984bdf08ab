#pragma once
// Reading the kernel's small text files (/proc, /sys) the cheap way: one open, a few reads into
// a buffer the caller can reuse, no streams. Shared by the host and power readers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::kernelfiles {

// The whole file; none when it cannot be opened or read.
std::optional<std::string> read(const std::filesystem::path& path);
// `name` below the open folder `folder` into `content` (replaced); false when it cannot be read.
bool readAt(int folder, const char* name, std::string& content);
// The whole file behind the open descriptor `fd`, read from its start whatever was read before
// (a /proc file kept open shows its current content each time); false when it cannot be read.
bool readOpen(int fd, std::string& content);

// The text without blanks and line ends around it.
std::string_view trimmed(std::string_view text);
// A decimal integer after optional blanks; none when there is none.
std::optional<int64_t> number(std::string_view text);
// A file that holds one number ("45000000\n").
std::optional<int64_t> readNumber(const std::filesystem::path& path);
// A file that holds one word ("suspended\n"), trimmed; none when it cannot be read.
std::optional<std::string> readWord(const std::filesystem::path& path);

}  // namespace platform::kernelfiles
