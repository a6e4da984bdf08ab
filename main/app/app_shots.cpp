// New files of the cloud folder and the end-of-pass report: screenshots acted on as "shotDone"
// says, and the summary of a large pass.

#include "main/app/app_shots.h"

#include <sys/stat.h>
#include <syslog.h>

#include <map>

#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/workspace/workspace.h"

std::string App::shotsDir() {
    return cloudRoot() + "/Capturas de tela";
}

std::string screenshotSource() {
    return platform::screenshotFolder(home);
}

std::unique_ptr<platform::ScreenshotMover>& shotMover(App& app) {
    return app.screenshots;
}

void applyShots(App& app) {
    auto& mover = shotMover(app);
    if (!Prefs::on("shots")) {
        mover.reset();
        return;
    }
    std::string source = screenshotSource();
    std::string target = App::shotsDir();
    // A new account's cloud folder gets its screenshots folder too; a cloud folder that is not
    // there (its drive unplugged) gets none made in its place.
    std::error_code ignored;
    if (std::filesystem::is_directory(cloudRoot(), ignored)) std::filesystem::create_directory(target, ignored);
    if (mover && mover->source() == source && mover->target() == target) return;
    mover.reset();
    mover = std::make_unique<platform::ScreenshotMover>(
        source, target,
        [](std::vector<platform::ScreenshotMover::Move> moves) {
            for (const auto& move : moves) {
                if (!move.error) continue;
                ::syslog(LOG_NOTICE, "screenshots: %s stays: %s", move.from.c_str(), move.error.message().c_str());
            }
        },
        platform::onMain);
}

void App::setShots(bool on) {
    if (on) {
        std::error_code ignored;
        std::filesystem::create_directories(shotsDir(), ignored);
        // Only the first switch-on records the folder: a second one leaves the record alone.
        if (!Prefs::on("shots")) Prefs::d().set("shotsBefore", platform::Value(screenshotSource()));
    }
    // Off has nothing to give back: the desktop's own settings were never touched.
    Prefs::d().set("shots", platform::Value(on));
    applyShots(*this);
}

void App::sawFiles(const std::vector<std::string>& paths) {
    if (!Prefs::on("shots")) return;
    const std::string folder = shotsDir() + "/";
    for (const auto& path : paths) {
        if (path.compare(0, folder.size(), folder) != 0) continue;
        // Files only: the mover makes subfolders too, and a new folder is no screenshot to open.
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        std::string name = std::filesystem::path(path).filename().string();
        if (name.empty() || name.front() == '.') continue;
        auto created = platform::creationTime(path);
        if (!created) continue;
        if (platform::clock().now() - *created >= std::chrono::seconds(60)) continue;
        if (!shotsPending.insert(path).second) continue;
        std::string done = Prefs::str("shotDone");
        if (done == "finder") {
            platform::reveal({path});
        } else if (done == "open") {
            platform::openPath(path);
        }
    }
}

void App::synced(const std::vector<std::string>& keys, int total) {
    const std::string root = cloudRoot();
    if (total > 20) {
        std::string count = std::to_string(keys.size());
        cloud->activity.add("icloud.and.arrow.up", count + " arquivos enviados", "para a nuvem", root);
        notify("Sincronização concluída", count + " arquivos na nuvem.", "nCloud");
    }
    if (shotsPending.empty()) return;
    // Keys are composed (NFC); a name the screenshot tool wrote decomposed is the same name.
    std::map<std::string, std::string> pendingByKey;
    for (const auto& path : shotsPending) pendingByKey.emplace(platform::nfc(path), path);
    for (const auto& key : keys) {
        auto found = pendingByKey.find(platform::nfc(root + "/" + key));
        if (found == pendingByKey.end() || !shotsPending.erase(found->second)) continue;
        // The path as it is on disk, for the activity entry to reveal.
        std::string path = found->second;
        pendingByKey.erase(found);
        if (Prefs::str("shotDone") == "link") copyLink(path, false);
    }
}
