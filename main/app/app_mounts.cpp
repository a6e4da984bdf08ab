// Drive mounts and camera cards: a volume mounted while the app runs is a camera card to import,
// a drive the drive node already shares, or a new drive for which the node is offered.

#include "main/app/app_mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/volumes/mount_monitor.h"

namespace {

std::string lastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool itemExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string number(long long value) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendPadded(std::string& text, int value, size_t width) {
    std::string digits = number(value);
    if (value >= 0 && digits.size() < width) text.append(width - digits.size(), '0');
    text += digits;
}

std::mutex hookMutex;
std::function<int(const std::string&)> faultHook;

int faultFor(const std::string& name) {
    std::function<int(const std::string&)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = faultHook;
    }
    return hook ? hook(name) : 0;
}

// Copies the file `name` of the card's folder `folder` to `temporary`, which is made new, keeping
// its modification time; 0 or the errno value. Only a regular file is copied: whatever took its
// place since the walk looked (a link, a fifo) fails the copy.
int copyCardFile(int folder, const char* name, const std::string& temporary) {
    int in = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat info {};
    int error = ::fstat(in, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (error) {
        ::close(in);
        return error;
    }
    ::fcntl(in, F_SETFL, 0);
    // The cloud folder's own mode for new files: a card's file system often marks every file
    // executable.
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        error = errno;
        ::close(in);
        return error;
    }
    int64_t copied = 0;
    int failed = platform::copyBytes(in, out, std::numeric_limits<int64_t>::max(), copied);
    ::close(in);
    if (!failed) failed = faultFor(name);
    if (!failed) {
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
        // On disk before it takes its name: a name in the import folder means imported, and the
        // card may be wiped on the strength of it.
        if (::fsync(out) != 0) failed = errno;
    }
    if (::close(out) != 0 && !failed) failed = errno;
    return failed;
}

// One card's import, on its own task.
class CameraImport {
public:
    explicit CameraImport(std::string folder) : folder_(std::move(folder)) {}

    // Walks the card's "DCIM"; false when it cannot be walked at all.
    bool run(const std::string& card) {
        int dcim = ::open((card + "/DCIM").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dcim < 0) return false;
        bool walked = walk(dcim);
        ::close(dcim);
        return walked;
    }
    int count() const { return count_; }

private:
    // The folder's entries, hidden ones left out, folders walked where they are found. Links are
    // never followed. A subfolder that cannot be opened is passed over.
    bool walk(int folder) {
        int listed = ::dup(folder);
        DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!listing) {
            if (listed >= 0) ::close(listed);
            return false;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.') continue;  // hidden, "." and ".." included
            struct stat info {};
            if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) continue;
                walk(inner);
                ::close(inner);
            } else if (S_ISREG(info.st_mode)) {
                import(folder, name, info);
            }
        }
        ::closedir(listing);
        return true;
    }

    void import(int folder, const char* name, const struct stat& info) {
        std::string target = folder_ + "/" + cameraName(info.st_mtime, name);
        if (itemExists(target)) return;  // imported before
        // A fixed-length hidden name: the sync pass skips it, and a long card name cannot make
        // it too long.
        std::string temporary = folder_ + "/.hlv-camera-" + platform::uuidText() + ".part";
        bool landed = copyCardFile(folder, name, temporary) == 0 && !platform::moveNoReplace(temporary, target);
        if (landed) {
            ++count_;
        } else {
            ::unlink(temporary.c_str());
        }
    }

    std::string folder_;
    int count_ = 0;
};

}  // namespace

std::string cameraFolder() {
    return cloudRoot() + "/Envios da câmera";
}

std::string cameraName(time_t modified, const std::string& name) {
    tm local{};
    if (!::localtime_r(&modified, &local)) local = tm{};
    std::string text;
    appendPadded(text, local.tm_year + 1900, 4);
    text += '-';
    appendPadded(text, local.tm_mon + 1, 2);
    text += '-';
    appendPadded(text, local.tm_mday, 2);
    text += ' ';
    appendPadded(text, local.tm_hour, 2);
    text += '.';
    appendPadded(text, local.tm_min, 2);
    text += '.';
    appendPadded(text, local.tm_sec, 2);
    return text + " " + name;
}

void setCameraCopyFaultHook(std::function<int(const std::string& name)> hook) {
    std::lock_guard lock(hookMutex);
    faultHook = std::move(hook);
}

void App::watchMounts() {
    std::weak_ptr<App> weak = weak_from_this();
    mountMonitor = std::make_shared<platform::MountMonitor>(
        [weak](const std::string& volume) {
            if (auto app = weak.lock()) app->driveMounted(volume);
        },
        platform::onMain);
}

void App::driveMounted(const std::string& volume) {
    if (volume.empty()) return;
    auto volumes = volumeList ? volumeList() : platform::externalVolumes();
    if (std::find(volumes.begin(), volumes.end(), volume) == volumes.end()) return;
    std::string name = lastComponent(volume);
    redrawCloud();
    if (Prefs::on("camera") && itemExists(volume + "/DCIM")) {
        importCamera(volume);
        return;
    }
    // What follows is the drive node's: without it a drive is only listed.
    if (!node) return;
    auto shares = node->sharePaths();
    if (std::find(shares.begin(), shares.end(), volume) != shares.end()) {
        cloud->activity.add("externaldrive.badge.wifi", name + " de volta à nuvem", "Disponível pelo site", volume);
        return;
    }
    if (Prefs::on("askDrives") && Account::shared().signedIn()) {
        cloud->activity.add("externaldrive", name + " conectado", "Para abrir de qualquer lugar, ligue em HD na nuvem",
                            volume);
        notify(name + " conectado", "Quer abrir este HD de qualquer lugar? Ligue em HD na nuvem.", "nCloud");
    }
}

void App::importCamera(const std::string& card) {
    std::string root = cloudRoot();
    std::string folder = cameraFolder();
    std::string cardName = lastComponent(card);
    std::weak_ptr<App> weak = weak_from_this();
    platform::detach([weak, card, root, folder, cardName] {
        // The zone of now: the user may have moved since the last import.
        ::tzset();
        // A cloud folder that is not there (its drive unplugged, or removed) is not made again
        // around the import folder: the sync engine would take the empty folder for the cloud
        // folder. The copies then fail one by one.
        std::error_code ignored;
        if (std::filesystem::is_directory(root, ignored)) std::filesystem::create_directories(folder, ignored);
        CameraImport import(folder);
        if (!import.run(card)) return;
        int count = import.count();
        platform::onMain([weak, folder, cardName, count] {
            auto app = weak.lock();
            if (!app) return;
            std::string title = count > 1    ? number(count) + " fotos e vídeos copiados"
                                : count == 1 ? "1 foto ou vídeo copiado"
                                             : "Nada novo no cartão";
            app->cloud->activity.add("camera", title, "do cartão " + cardName, folder);
            if (count > 0)
                app->notify(
                    "Cartão copiado",
                    (count == 1 ? "1 foto ou vídeo" : number(count) + " fotos e vídeos") + " em Envios da câmera.",
                    "nCloud");
        });
    });
}
