/*
 * Measures a fixed set of folders and keeps the large ones. `refresh` sends `measure` to a
 * background task; `measure` walks `locations` and passes its sizes to `listed`, which filters and
 * sorts them. The result goes back to the main thread, where the shared state is written, so the
 * background work reads no member of the object.
 */
#include "main/monitor/care_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "main/app/entry.h"
#include "main/cleaner/scan.h"
#include "platform/host/host.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/trash/trash.h"

namespace {

// An XDG base folder: the variable when it holds an absolute path, else home + `fallback`.
std::string baseFolder(const char* variable, const std::string& homePath, const char* fallback) {
    const char* value = std::getenv(variable);
    // An empty or relative value falls through to the fallback: with the variable set to "cache",
    // the cache folder is still home + "/.cache".
    if (value && *value == '/') return value;
    return homePath + fallback;
}

}  // namespace

std::vector<CareScan::Location> CareScan::locations() {
    std::string homePath = home.empty() ? platform::homeFolder() : home;
    std::string dataHome = baseFolder("XDG_DATA_HOME", homePath, "/.local/share");
    const char* tmp = std::getenv("TMPDIR");
    std::string temporary = tmp && *tmp == '/' ? tmp : "/tmp";
    return {
        {"Caches de apps", "apps recriam sozinhos", baseFolder("XDG_CACHE_HOME", homePath, "/.cache")},
        {"Cache de mídia da Adobe", "Premiere/After Effects recriam", dataHome + "/Adobe/Common/Media Cache Files"},
        // Other users' files and mounts live here too: only ours count.
        {"Temporários", "arquivos de trabalho que sobraram", temporary, true},
        {"Registros (logs)", "histórico técnico dos apps", baseFolder("XDG_STATE_HOME", homePath, "/.local/state")},
        {"Lixeira", "já apagados, ainda ocupando", platform::homeTrash().string()},
        {"Xcode · DerivedData", "compilações antigas", homePath + "/Library/Developer/Xcode/DerivedData"},
    };
}

std::vector<CareScan::Item> CareScan::measure() {
    std::vector<Item> measured;
    for (const auto& location : locations()) {
        std::error_code error;
        // With an error code the check doesn't throw; a folder that is missing or can't be
        // examined is left out of the result.
        if (!std::filesystem::exists(location.path, error)) continue;
        auto owner = location.ownFilesOnly ? std::optional<uid_t>(::getuid()) : std::nullopt;
        measured.push_back({location.name, location.detail, Scan::allocated(location.path, owner), location.path});
    }
    return listed(std::move(measured));
}

std::vector<CareScan::Item> CareScan::listed(std::vector<Item> measured) {
    // The negated comparison also drops a NaN size. 50,000,000 bytes goes, 50,000,001 stays.
    std::erase_if(measured, [](const Item& item) { return !(item.bytes > listedAbove); });
    std::stable_sort(measured.begin(), measured.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
    return measured;
}

void CareScan::refresh(bool force, std::function<void()> done) {
    if (scanning) return;
    // The age counts from the last publication, not from the start of that scan. `at` begins at
    // the clock's epoch, so the first unforced request passes.
    if (!force && std::chrono::duration<double>(platform::clock().now() - at).count() < throttleSeconds) return;
    scanning = true;
    // The captured pointer keeps the object alive until the result is published, so the object
    // must already be owned by a `shared_ptr`.
    platform::detach([self = shared_from_this(), done = std::move(done)] {
        auto found = measure();
        platform::onMain([self, found = std::move(found), done] {
            self->items = found;
            self->at = platform::clock().now();
            // Cleared before `done` runs, so a forced `refresh` from inside `done` is accepted.
            self->scanning = false;
            if (done) done();
        });
    });
}

double CareScan::total() const {
    double sum = 0;
    // Folders at or below the listing threshold are not in `items` and so don't count here.
    for (const auto& item : items) sum += item.bytes;
    return sum;
}
