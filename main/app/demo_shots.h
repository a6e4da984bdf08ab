#pragma once
// "--shots DIR": the twelve demo screenshots, five of the cloud panel and seven of the main
// panel, drawn from demo values written straight into the services of an application that is
// built but never started. The event loop never runs, so nothing the services schedule for
// later (refreshes, timers, delayed focus) changes what a shot shows.

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

// One file of the demo cloud folder: its path below the folder and how long ago it changed.
struct DemoFile {
    const char* path;
    int age;  // seconds
};
std::span<const DemoFile> demoFiles();

// Removes whatever is at `root` (links inside are removed, never followed; a failure is
// ignored), then writes the demo files below it, each one byte of value 1 dated `now` minus
// its age. A file that cannot be written is left out.
void writeDemoFolder(const std::filesystem::path& root, std::chrono::system_clock::time_point now);

// Before the settings store first opens: the mode keeps its settings and its other per-user
// files in the private temporary folder, so nothing it does reaches the user's own.
void setShotSettingsApart();

// Renders the shots into `dir` (made when missing) at scale 2 and returns the exit status:
// 1 without "HLV_BASE" in the environment (a line on standard output, nothing made), 1 when
// a shot could not be written (a line for each on standard error, the others still made),
// else 0.
int makeShots(const std::string& dir);
