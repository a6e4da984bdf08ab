#pragma once
// Copying contents and whole items: the kernel moves the bytes where it can (copy_file_range),
// plain reads and writes elsewhere. Used by the copy worker for each of its files and by the app
// for the items it copies into the cloud folder. Qt-free.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

// Opens a source for copying: a pipe without a writer reads as empty instead of hanging.
// Gives the descriptor and whether the item is a regular file, or -errno.
int openSource(const std::string& path, bool& regular);

// Copies at most `limit` bytes from `in` to `out`, so that a device or pipe without end
// cannot fill the drive. The kernel copies (copy_file_range) where it can, plain reads and
// writes elsewhere. 0 on success, else the errno value; `copied` counts what was written.
int copyBytes(int in, int out, int64_t limit, int64_t& copied);

// Copies the item at `from` to `to`, which must not exist yet, as `cp -a` does: a folder with
// everything in it, files through the kernel's copy, links as links (never followed, neither at
// the top nor inside), fifos, sockets and devices made anew; each item keeps its permission bits
// (without set-user and set-group) and its access and modification times. Stops at the first
// failure and gives its errno value, leaving what it made for the caller to remove.
std::error_code copyItem(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
