/*
 * Looks up the machine's names, the user's home folder and the distribution from the system bus,
 * the environment, the password database, the kernel and os-release. The functions are independent
 * and cache nothing, so each call asks the system again.
 */
#include "platform/host/host.h"

#include <systemd/sd-bus.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>

namespace platform {

std::optional<std::string> prettyHostname() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    std::optional<std::string> name;
    if (sd_bus_get_property_string(bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                   "org.freedesktop.hostname1", "PrettyHostname", &error, &value) >= 0 &&
        value && *value) {
        name = value;
    }
    // `name` holds its own copy by now. The string belongs to the caller, and free accepts null,
    // so a failed call takes the same way out.
    std::free(value);
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    return name;
}

std::string homeFolder() {
    std::string folder;
    if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment && *fromEnvironment) {
        folder = fromEnvironment;
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        // getpwuid's result lives in static storage that a later call may overwrite, so it is
        // copied at once.
        folder = user->pw_dir;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::optional<std::string> hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Offering one byte less than the buffer keeps the final zero even when a long name is cut
    // without a terminator.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return std::nullopt;
    return std::string(name);
}

namespace {
// One os-release value: unquoted, with the shell-style escapes the format allows.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string plain;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash yields to the character after it; one at the very end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            plain += value[i];
        }
        return plain;
    }
    return value;
}
}  // namespace

std::optional<std::string> osRelease(const std::filesystem::path& root) {
    // No leading slash here: joining an absolute path would discard `root`.
    for (const char* candidate : {"etc/os-release", "usr/lib/os-release"}) {
        std::ifstream file(root / candidate);
        // The second place is tried only when the first cannot be opened.
        if (!file) continue;
        std::map<std::string, std::string> values;
        for (std::string line; std::getline(file, line);) {
            auto equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
            values[line.substr(0, equals)] = unquote(line.substr(equals + 1));
        }
        const std::string& name = values["NAME"];
        const std::string& version = values["VERSION_ID"];
        if (name.empty()) return std::nullopt;
        return version.empty() ? name : name + " " + version;
    }
    return std::nullopt;
}

}  // namespace platform
