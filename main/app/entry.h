#pragma once
// The program entry's decisions: where the data lives and which command-line mode runs.

#include <optional>
#include <string>
#include <vector>

#include "main/account/folders.h"

// The data folder: "HLV_BASE" verbatim when set; else the legacy ~/HalvoraTransfer when it
// holds a "jobs" entry; else $XDG_DATA_HOME/HALVORA. Creates "jobs" in the first and last case.
std::string chooseBaseDir(const std::optional<std::string>& hlvBase, const std::string& homeFolder,
                          const std::optional<std::string>& xdgDataHome);

// Sets home, baseDir and activeJobFile from the process environment.
void setUpFolders();

enum class Mode {
    Normal,
    PreviewCloud,
    MakeIcon,
    Preview,
    Shots,
    DiagOnline,
    TestCloud,
    TestScan,
    PreviewDetails,
    PreviewCleaner,
    PreviewCafe,
    PreviewLauncher,
    Usage,  // a word beginning with "--" that names no mode, or a mode's word without its arguments
};

// The rule whose word equals the first argument, when the command line (program path included)
// reaches its count; Usage for any other first argument beginning with "--"; Normal without
// arguments or for what a desktop hands over (files, addresses).
Mode dispatchMode(const std::vector<std::string>& arguments);
const char* modeWord(Mode mode);
// The one line that says how the modes are called, for standard error before status 2.
std::string usageLine();

// "--preview-cloud": the cloud panel's view with `tabWord` selected, as a PNG at `imagePath`;
// 0 when written, else 1 with a line on standard error.
int previewCloud(const std::string& imagePath, const std::string& tabWord);

// "--preview-details": the transfer details window of the active job (from the data folder),
// 720 × 1100, rendered offscreen into a PNG file; 0 when written, 1 with a line on standard
// error.
int previewDetails(const std::string& imagePath);

// Runs a command-line mode; returns the process's exit status.
int runMode(Mode mode, const std::vector<std::string>& arguments);
