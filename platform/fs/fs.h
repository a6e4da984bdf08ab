#pragma once
// File operations the system relies on for never losing data: whole-file replaces that
// leave either the old or the new content, and moves that never replace what is there.

#include <sys/types.h>

struct statx;

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Replaces `path` with `data`: written to a temporary sibling with `mode`, flushed to disk,
// then renamed over the old file. Throws std::system_error (the system's own text) on failure,
// leaving the old file untouched and no temporary behind. With `flush` false the flush is
// skipped: readers still see the old or the new file whole, but after a power cut the file
// may be old or empty. Only for files that are rewritten often and rebuilt when lost.
void atomicWrite(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644, bool flush = true);

// The same, with the file's modification time set to `modified` on the temporary sibling before
// the rename, so the file never shows the moment it was written.
void atomicWrite(const std::filesystem::path& path, std::string_view data,
                 std::chrono::system_clock::time_point modified, mode_t mode = 0644);

// The same, for files that hold account data: 0600 from the first byte.
inline void privateWrite(const std::filesystem::path& path, std::string_view data) {
    atomicWrite(path, data, 0600);
}

// Test hook called at each stage of atomicWrite ("written", "synced", "renamed"); throwing
// from it simulates a crash at that point. nullptr removes it.
void setAtomicWriteFaultHook(std::function<void(std::string_view stage)> hook);

// Moves `from` to `to` only when `to` does not exist (renameat2 RENAME_NOREPLACE, with a
// link-and-unlink fallback on file systems without it). EEXIST when the target is taken.
std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// When the file at `path` (not followed when it is a link) came to be: its birth time where the
// file system records one, else the last change of its status, which for a file written once
// (a screenshot) is when it was made, and for a file moved in is when it arrived. nullopt when
// the file cannot be looked at.
std::optional<std::chrono::system_clock::time_point> creationTime(const std::filesystem::path& path);

// Tests: the statx call `creationTime` makes (same arguments and result), to stand in for a file
// system that records no birth time. nullptr restores the real call.
using StatxCall = std::function<int(const char* path, int flags, unsigned mask, struct statx* status)>;
void setStatxHook(StatxCall call);

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// A new random UUID, upper-case text ("3F2504E0-4F89-41D3-9A0C-0305E82C3301").
std::string uuidText();

// Whether the bytes are UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool validUtf8(std::string_view text);
// Unicode normalisation form C of UTF-8 text; text that is not valid UTF-8 comes back as it is.
std::string nfc(std::string_view text);
// Sorts texts in plain text order: by code point of their NFC forms (canonically equivalent
// texts compare equal and keep their order), case-sensitive, never by locale. The copy
// worker's lists and the application's views of them share this order.
void sortText(std::vector<std::string>& texts);

// The system's description of an errno value ("No such file or directory").
std::string errnoText(int error);

}  // namespace platform
