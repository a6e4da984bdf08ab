#pragma once
// Typed access to the settings keys and their registered defaults, and the texts that
// describe this machine to the server.

#include <map>
#include <string>
#include <vector>

#include "platform/defaults/defaults.h"

struct Prefs {
    // The standard user-defaults store, opened on first use.
    static platform::Defaults& d();
    // The 14 registered defaults; registered by the program entry before any read.
    static const std::map<std::string, platform::Value>& defaults();
    static void registerDefaults();

    static bool on(const std::string& key);
    static std::string str(const std::string& key);
    static std::vector<std::string> list(const std::string& key);
    static bool snoozed();  // "snoozeUntil" lies in the future
    static bool paused();   // "pauseUntil" lies in the future
    static double glass();
};

// Computed once on first use; a change while the process runs counts from the next launch.
const std::string& appVersion();
const std::string& macName();
const std::string& osName();
