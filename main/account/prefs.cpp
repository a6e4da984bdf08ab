/*
 * Reads settings through thin typed wrappers over one defaults store, and works out the version,
 * machine and system names. The setting readers ask the store at each call, while the three names
 * are kept in function statics and stay fixed for the life of the process.
 */
#include "main/account/prefs.h"

#include "platform/host/host.h"
#include "platform/task/task.h"

#ifndef HLV_VERSION
// Lets the code build without a version defined; `appVersion` turns the empty text into "1.0".
#define HLV_VERSION ""
#endif

platform::Defaults& Prefs::d() {
    return platform::Defaults::standard();
}

const std::map<std::string, platform::Value>& Prefs::defaults() {
    using platform::Value;
    static const std::map<std::string, Value> table = {
        {"askDrives", Value(true)},
        {"expensive", Value(false)},
        {"constrained", Value(false)},
        {"newFiles", Value(std::string("download"))},
        {"shotDone", Value(std::string("link"))},
        {"glass", Value(0.72)},
        {"autoUpdate", Value(false)},
        {"nTransfer", Value(true)},
        {"nCloud", Value(true)},
        {"nLinks", Value(true)},
        {"nBattery", Value(true)},
        {"nCare", Value(true)},
        {"online", Value(false)},
        {"nUpdate", Value(true)},
    };
    return table;
}

void Prefs::registerDefaults() {
    d().registerDefaults(defaults());
}

bool Prefs::on(const std::string& key) {
    return d().boolFor(key);
}

std::string Prefs::str(const std::string& key) {
    // A missing key and a stored empty text look the same to the caller.
    return d().stringFor(key).value_or("");
}

std::vector<std::string> Prefs::list(const std::string& key) {
    return d().listFor(key).value_or(platform::StringList{});
}

namespace {
// An unset date counts as not ahead, and a date equal to the present moment has already passed.
bool dateAhead(const std::string& key) {
    auto date = Prefs::d().dateFor(key);
    return date && *date > platform::clock().now();
}
}  // namespace

bool Prefs::snoozed() {
    return dateAhead("snoozeUntil");
}
bool Prefs::paused() {
    return dateAhead("pauseUntil");
}
double Prefs::glass() {
    return d().numberFor("glass");
}

const std::string& appVersion() {
    static const std::string version = [] {
        // A stored "appv" wins over the built-in version, even when it is empty.
        if (auto stored = Prefs::d().stringFor("appv")) return *stored;
        std::string built = HLV_VERSION;
        return built.empty() ? std::string("1.0") : built;
    }();
    return version;
}

const std::string& macName() {
    // Tries the pretty name, then the host name, and falls back to a fixed text so the result is
    // present even when both are absent.
    static const std::string name = [] {
        if (auto pretty = platform::prettyHostname()) return *pretty;
        if (auto host = platform::hostName()) return *host;
        return std::string("Mac");
    }();
    return name;
}

const std::string& osName() {
    static const std::string name = platform::osRelease().value_or("Linux");
    return name;
}
