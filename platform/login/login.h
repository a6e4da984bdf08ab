#pragma once
// Starting a program when the user logs in: a systemd user unit in the user's unit folder,
// wanted by the graphical session. The user manager reads the folder at the next login; the
// unit also restarts the program after an unsuccessful exit. Qt-free; what writes, links or
// runs systemctl blocks, so it runs in a task.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a unit file says about the program it starts.
struct LoginUnitReading {
    std::optional<std::string> program;  // the program of ExecStart=; none when ExecStart= names none
    bool killMode = false;               // the [Service] section sets KillMode= (whatever its value)
    bool operator==(const LoginUnitReading&) const = default;
};

// The unit that starts `program` alone at login, with XPC_SERVICE_NAME=`label` in its
// environment: restarted after an unsuccessful exit, stopped with the graphical session, and
// only the program itself stopped with it (what it started keeps running). None when systemd
// cannot start a program at that path: not absolute, or holding quotes, backslashes or control
// characters, which systemd refuses in the program of a command line.
std::optional<std::string> loginUnitText(const std::string& label, const std::filesystem::path& program);

// The program of the last ExecStart= of the [Service] section (quotes, escapes and "%%" undone)
// and whether that section sets KillMode=. None when the text has no ExecStart= there or its
// program does not read (an unterminated quote).
std::optional<LoginUnitReading> readLoginUnit(std::string_view text);

// Runs systemctl: the whole argument vector ("systemctl", "--user", ...) in, its exit status out
// (none when it did not run to an exit). The real one runs it by argv with a time limit.
using SystemctlRunner = std::function<std::optional<int>(const std::vector<std::string>& argv)>;
// Tests: every systemctl call goes to `runner` instead; nullptr brings the real one back.
void setSystemctlRunner(SystemctlRunner runner);

// The link "graphical-session.target.wants/<unit's name>" in the unit's folder.
std::filesystem::path loginLink(const std::filesystem::path& unit);
// The unit file exists and its link leads to it.
bool loginUnitEnabled(const std::filesystem::path& unit);

// Writes `text` to `unit` atomically (making the folders), then enables it: `systemctl --user
// enable <name>`, and where that fails or made no link (no systemctl, no user manager), the
// link "../<name>" made here, which the user manager reads at the next login. False when the
// unit could not be written; the link is best effort (`loginUnitEnabled` tells).
bool installLoginUnit(const std::filesystem::path& unit, const std::string& text);
// `systemctl --user disable <name>` where it works, then the link and the unit removed.
// Failures are left for `loginUnitEnabled` to tell.
void removeLoginUnit(const std::filesystem::path& unit);

}  // namespace platform
