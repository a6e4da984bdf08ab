#pragma once
// What the system tells about this machine: its names and the running system.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The name the user gave this computer (systemd-hostnamed's PrettyHostname), if any.
std::optional<std::string> prettyHostname();
// The user's home folder: $HOME, else the password database's entry, without a trailing "/";
// "" when neither says.
std::string homeFolder();
// The kernel's host name, if any.
std::optional<std::string> hostName();
// NAME + " " + VERSION_ID of `root`/etc/os-release (or /usr/lib/os-release); nullopt when neither says.
std::optional<std::string> osRelease(const std::filesystem::path& root = "/");

}  // namespace platform
