#pragma once
// What the updater checks a release with: standard base64 read strictly, Ed25519 signatures and
// SHA-256 of files, all through OpenSSL.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The bytes of standard base64 text ("A-Z a-z 0-9 + /", padded with "=" to a multiple of four);
// none for any other character (a line break too), a missing or misplaced "=".
std::optional<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

// Whether `signature` (64 bytes) is a pure Ed25519 signature of `message` under the public key
// of 32 raw bytes `publicKey`. False for keys or signatures of other lengths.
bool ed25519Valid(std::string_view publicKey, std::string_view message, std::string_view signature);

// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits, read in blocks of
// `blockSize` bytes. Throws std::system_error when the file cannot be opened or read.
std::string sha256File(const std::filesystem::path& file, size_t blockSize = 4 << 20);

}  // namespace platform
