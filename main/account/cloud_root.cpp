#include "main/account/cloud_root.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "main/account/folders.h"
#include "main/account/prefs.h"

namespace {

std::mutex rootMutex;
std::optional<std::string> rootInUse;  // unset: the default folder
std::string rootOwner;

std::string defaultFolder() {
    return home + "/HALVORA Cloud";
}

// The e-mail comes from the server: a "/" or NUL in it must not lead the folder out of home.
std::string folderSafe(const std::string& email) {
    std::string safe = email;
    for (auto& character : safe) {
        if (character == '/' || character == '\0') character = '-';
    }
    return safe;
}

}  // namespace

std::string cloudRoot() {
    std::lock_guard lock(rootMutex);
    return rootInUse.value_or(defaultFolder());
}

std::string cloudRootOwner() {
    std::lock_guard lock(rootMutex);
    return rootOwner;
}

platform::StringMap cloudRoots() {
    return Prefs::d().mapFor("cloudRoots").value_or(platform::StringMap{});
}

void setCloudRoot(const std::string& email, const std::string& path) {
    auto roots = cloudRoots();
    roots[email] = path;
    Prefs::d().set("cloudRoots", roots);
    std::lock_guard lock(rootMutex);
    rootInUse = path;
    rootOwner = email;
}

void pickCloudRoot(const std::string& email) {
    if (email.empty() || email == cloudRootOwner()) return;
    auto roots = cloudRoots();
    std::string folder;
    if (auto remembered = roots.find(email); remembered != roots.end()) {
        folder = remembered->second;
    } else {
        folder = defaultFolder();
        for (const auto& [other, path] : roots) {
            if (path == folder) {
                folder += " (" + folderSafe(email) + ")";
                break;
            }
        }
        // A failure (a file of that name, no permission) is left to the folder's users to report.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    setCloudRoot(email, folder);
}
