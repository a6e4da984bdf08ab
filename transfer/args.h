#pragma once
// The worker's command line: the whole format for starting a transfer. The worker reads
// nothing else from the application but files in the job folder.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// File names the worker never copies and never compares: the desktop's folder metadata.
extern const std::set<std::string> SKIP;
// Tries per file before it counts as failed.
constexpr int TRIES = 5;

struct Args {
    std::string src;
    std::string dst;
    std::string job;
    std::string name;
    int64_t totalBytes = 0;
    double floorGB = 80;
    double realFloorGB = 50;
    int64_t workers = 4;

    // nullopt when "--src", "--dst" or "--job" is missing or empty: the caller prints the
    // usage line and exits 2 before creating anything. `home` expands a leading "~".
    static std::optional<Args> parse(const std::vector<std::string>& arguments, const std::string& home);
};

extern const char* const usageLine;

// Strict decimal integer: optional sign, digits only, nothing else, fitting 64 bits.
std::optional<int64_t> decimalInteger(std::string_view text);

// The last component of a path ("/" stays "/"); the whole text when it has no slash.
std::string lastComponent(const std::string& path);

// A path with "~" expanded, "." and empty components dropped, ".." resolved and no
// trailing slash. A relative path is taken from the current folder, so every later
// walk up towards "/" ends.
std::string standardizePath(const std::string& path, const std::string& home);

// The user's home folder: $HOME, else the password database.
std::string homeFolder();
