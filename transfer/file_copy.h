#pragma once
// The file-system calls of one copy: sizes as lstat gives them, cloud-only detection and
// hydration, and the data copy itself.

#include <cstdint>
#include <optional>
#include <string>

// The attribute that marks a file whose content is still only in the cloud.
extern const char* const placeholderAttribute;

// lstat size of the item itself; nullopt when lstat fails.
std::optional<int64_t> fileSize(const std::string& path);

// A file whose content is not on this computer: it carries the placeholder attribute (the
// item itself, links not followed), or it is a non-empty regular file with no allocated
// blocks on a FUSE file system, which is how cloud drives mounted on Linux show files they
// have not fetched yet. A missing path is not cloud-only.
bool isCloudOnly(const std::string& path);

// Makes the provider deliver a cloud-only file by opening it and reading one byte; nullopt
// when the read went through, else a short text. Whether it worked is tested afterwards
// with isCloudOnly: the read itself proves nothing.
std::optional<std::string> hydrate(const std::string& path);

// Copies the bytes of `from` into the new file `to` (never an existing one), reading at
// most `limit` bytes so that a device or pipe without end cannot fill the drive. The
// kernel copies (copy_file_range) where it can, plain reads and writes elsewhere. 0 on
// success, else the errno value.
int copyData(const std::string& from, const std::string& to, int64_t limit);
