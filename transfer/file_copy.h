#pragma once
// The file-system calls of one copy: sizes as lstat gives them, cloud-only detection and
// hydration. The data copy itself is platform/fs/file_copy.h, shared with the app.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs/file_copy.h"

// The attribute that marks a file whose content is still only in the cloud.
extern const char* const placeholderAttribute;

// lstat size of the item itself; nullopt when lstat fails.
std::optional<int64_t> fileSize(const std::string& path);

// What one look at a source item finds: whether its content is only in the cloud, and its
// lstat status when lstat works. The copy and the verification take the size from here,
// so that a file costs one lstat and not one per question.
struct SourceState {
    bool cloudOnly = false;
    std::optional<struct stat> info;
};
SourceState probeSource(const std::string& path);

// A file whose content is not on this computer: it carries the placeholder attribute (the
// item itself, links not followed), or it is a non-empty regular file with no allocated
// blocks on a FUSE file system, which is how cloud drives mounted on Linux show files they
// have not fetched yet. A missing path is not cloud-only.
bool isCloudOnly(const std::string& path);

// Makes the provider deliver a cloud-only file by opening it and reading one byte; nullopt
// when the read went through, else a short text. Whether it worked is tested afterwards
// with isCloudOnly: the read itself proves nothing.
std::optional<std::string> hydrate(const std::string& path);
