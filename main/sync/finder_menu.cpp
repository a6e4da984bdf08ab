#include "main/sync/finder_menu.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/web_fragment.h"
#include "platform/bus/app_bus.h"
#include "platform/container/container.h"
#include "platform/findersync/findersync.h"
#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"
#include "platform/signal/signal.h"
#include "platform/task/task.h"
#include "platform/thunar/thunar_actions.h"
#include "shared/app_group.h"
#include "shared/pedido.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A request older than this was meant for a moment that has passed.
constexpr double requestLifetime = 60;
// Requests are a few hundred bytes; anything much bigger is not one of ours.
constexpr off_t requestLimit = 64 * 1024;

std::string decimal(long long number) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return std::string(digits, end);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The last component of a path as the user named it ("/a/Docs/" is "Docs").
std::string lastComponent(const std::string& path) {
    fs::path whole(path);
    auto name = whole.filename();
    return (name.empty() ? whole.parent_path().filename() : name).string();
}

// The item's path in the account: a cloud path as it is when `online`, else what follows the
// cloud folder. None when empty or when a component climbs out with "..".
std::optional<std::string> cloudPath(const std::string& path, bool online) {
    std::string relative;
    if (online) {
        relative = path;
    } else {
        const std::string prefix = cloudRoot() + "/";
        if (!startsWith(path, prefix)) return std::nullopt;
        relative = path.substr(prefix.size());
    }
    if (relative.empty()) return std::nullopt;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
        start = end + 1;
    }
    return platform::nfc(relative);
}

// ---- Request files

// The bytes of one request file of "pedidos" (the folder's descriptor), or none when what
// stands under that name is not a small regular file of this user. Any process of the user can
// put things there: a link is never followed, a fifo never waited on, a device never opened.
std::optional<std::string> requestBytes(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size > requestLimit) return std::nullopt;
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Looked at again through the descriptor: the name may have changed hands since.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        data.append(buffer, static_cast<size_t>(count));
        if (static_cast<off_t>(data.size()) > requestLimit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

void removeEntry(int folder, const char* name) {
    if (::unlinkat(folder, name, 0) != 0 && errno == EISDIR) ::unlinkat(folder, name, AT_REMOVEDIR);
}

double nowSeconds() {
    return std::chrono::duration<double>(platform::clock().now().time_since_epoch()).count();
}

// ---- Copying into the cloud folder

// Where an item really is: its folder with every link resolved, then its own name, so that a
// link stays the link it is. None when the path cannot be resolved.
std::optional<std::string> realLocation(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    char resolved[PATH_MAX];
    if (!S_ISLNK(info.st_mode)) {
        if (!::realpath(path.c_str(), resolved)) return std::nullopt;
        return std::string(resolved);
    }
    fs::path whole(path);
    if (!::realpath(whole.parent_path().c_str(), resolved)) return std::nullopt;
    std::string folder = resolved;
    return (folder == "/" ? "" : folder) + "/" + whole.filename().string();
}

// True when `path` is `folder` or lies inside it.
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || startsWith(path, folder + "/");
}

bool taken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The name the copy takes: the item's own, else "base n.ext" with the first n from 2 on that is
// free. `n` is where the search stands, so a later search goes on from there.
std::string freeName(const std::string& root, const std::string& name, int& n) {
    std::string base = name, extension;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    for (;; ++n) {
        std::string candidate = n < 2
                                    ? root + "/" + name
                                    : root + "/" + base + " " + decimal(n) + (extension.empty() ? "" : "." + extension);
        if (!taken(candidate)) return candidate;
    }
}

struct Sent {
    int count = 0;
    std::string lastError;
};

// Copies each item into `root` under a free name through a hidden temporary, so that the sync
// pass never sees half an item. Runs off the main thread.
Sent copyInto(const std::vector<std::string>& paths, const std::string& root) {
    Sent sent;
    const std::string realRoot = realLocation(root).value_or(root);
    for (const auto& path : paths) {
        // Requests come from other processes: a relative path would name whatever the app's
        // working folder holds.
        if (path.empty() || path.front() != '/') continue;
        auto real = realLocation(path);
        if (!real) continue;
        // The cloud folder, anything in it, and any folder that holds it (the home folder):
        // copying those would copy the copy into itself until the disk is full.
        if (within(*real, realRoot) || within(realRoot, *real)) continue;
        const std::string name = fs::path(*real).filename().string();
        int n = 1;
        std::string destination = freeName(root, name, n);
        const std::string temporary = root + "/.enviando-" + platform::uuidText();
        std::error_code failed = platform::copyItem(*real, temporary);
        while (!failed) {
            failed = platform::moveNoReplace(temporary, destination);
            if (failed != std::errc::file_exists) break;
            // Another copy took the name meanwhile: the next free one.
            ++n;
            destination = freeName(root, name, n);
            failed.clear();
        }
        if (failed) {
            std::error_code ignored;
            fs::remove_all(temporary, ignored);
            sent.lastError = name + ": " + platform::errnoText(failed.value());
            continue;
        }
        ++sent.count;
    }
    return sent;
}

// ---- Selections handed over as URIs

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file URI ("file:///a%20b", "file://localhost/a", "file:/a"); none for any
// other URI, a file of another host, a broken escape or an escaped NUL.
std::optional<std::string> localPath(const std::string& uri) {
    if (uri.size() < 6 || ::strncasecmp(uri.c_str(), "file:", 5) != 0) return std::nullopt;
    std::string rest = uri.substr(5);
    if (startsWith(rest, "//")) {
        size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return std::nullopt;
        std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && ::strcasecmp(host.c_str(), "localhost") != 0) return std::nullopt;
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

}  // namespace

// ---- Creation and start

FinderMenu::FinderMenu() : shelf(platform::groupContainer(appGroup)) {}

FinderMenu::~FinderMenu() = default;

void FinderMenu::start(platform::AppBus* bus) {
    // The file managers' entries follow the program wherever it is installed now.
    installTask_ = platform::Task([] {
        auto program = platform::menuProgram();
        auto data = platform::dataHome();
        auto config = platform::configHome();
        // Entries of a program that is not there would only show broken items; Thunar's file is
        // shared with the user's own actions, so ours leave it.
        if (!program || !data || ::access(program->c_str(), X_OK) != 0) {
            if (config) {
                if (auto failure = platform::removeThunarActions(*config))
                    ::syslog(LOG_NOTICE, "menu: %s", failure->c_str());
            }
            return;
        }
        for (const auto& failure : platform::installMenuEntries(*program, *data))
            ::syslog(LOG_NOTICE, "menu: %s", failure.c_str());
        if (config) {
            if (auto failure = platform::installThunarActions(*program, *config))
                ::syslog(LOG_NOTICE, "menu: %s", failure->c_str());
        }
    });
    if (!shelf) return;
    // Requests written while the app was not running were meant for another moment.
    std::error_code ignored;
    fs::remove_all(*shelf / "pedidos", ignored);
    std::weak_ptr<FinderMenu> weak = weak_from_this();
    observer_ = std::make_unique<platform::SignalObserver>(
        Pedido::sinal,
        [weak] {
            if (auto self = weak.lock()) self->read();
        },
        [](std::function<void()> work) { platform::onMain(std::move(work)); });
    publish();
    if (!bus) return;
    auto service = [weak](void (FinderMenu::*handler)(const std::vector<std::string>&)) {
        return [weak, handler](std::vector<std::string> uris) {
            if (auto self = weak.lock()) ((*self).*handler)(uris);
        };
    };
    bus->exportMethods(servicesPath, servicesInterface,
                       {
                           {"hlvEnviar", "as", service(&FinderMenu::hlvEnviar)},
                           {"hlvLink", "as", service(&FinderMenu::hlvLink)},
                           {"hlvSite", "as", service(&FinderMenu::hlvSite)},
                       });
}

void FinderMenu::publish() {
    if (!shelf) return;
    std::string root = Account::shared().signedIn() ? cloudRoot() : "";
    std::string data;
    try {
        data = json{{"root", root}}.dump();
    } catch (const json::exception&) {
        return;  // a folder name that is not UTF-8 cannot travel in JSON
    }
    std::error_code ignored;
    fs::create_directories(*shelf, ignored);
    try {
        // Rebuilt at every start, so no flush to disk on the main thread.
        platform::atomicWrite(*shelf / "menu.json", data, 0600, false);
    } catch (const std::exception&) {
    }
}

bool FinderMenu::isOn() {
    auto program = platform::menuProgram();
    auto config = platform::configHome();
    return platform::extensionEnabled() && program && config && platform::thunarActionsInPlace(*program, *config);
}

void FinderMenu::settings() {
    platform::showExtensionManagement();
}

std::string FinderMenu::enc(std::string_view text) {
    return webFragment(text);
}

// ---- Services

void FinderMenu::hlvLink(const std::vector<std::string>& uris) {
    act("link", files(uris));
}

void FinderMenu::hlvSite(const std::vector<std::string>& uris) {
    act("site", files(uris));
}

void FinderMenu::hlvEnviar(const std::vector<std::string>& uris) {
    act("enviar", files(uris));
}

std::vector<std::string> FinderMenu::files(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        auto path = localPath(uri);
        if (!path) return {};
        paths.push_back(std::move(*path));
    }
    return paths;
}

void FinderMenu::act(const std::string& action, const std::vector<std::string>& files) {
    if (files.empty()) return;
    const bool inside = startsWith(files.front(), cloudRoot() + "/");
    if ((action == "enviar" && !inside) || ((action == "link" || action == "site") && inside)) {
        run(action, files, false);
        return;
    }
    auto host = app.lock();
    if (!host) return;
    if (action == "enviar") {
        host->notify("Já está na nuvem", lastComponent(files.front()));
    } else if (action == "link" || action == "site") {
        host->notify("Este arquivo não está na nuvem", "Use “Enviar para o HALVORA Cloud” primeiro.");
    }
}

// ---- Requests

void FinderMenu::read() {
    if (!shelf) return;
    const fs::path folder = *shelf / "pedidos";
    // The folder itself is never a link someone put there: its descriptor anchors every name below.
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return;
    std::vector<std::string> names;
    if (int listed = ::dup(descriptor); listed >= 0) {
        if (DIR* listing = ::fdopendir(listed)) {
            while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
            ::closedir(listing);
        } else {
            ::close(listed);
        }
    }
    for (const auto& name : names) {
        if (fs::path(name).extension() != ".json") continue;
        auto bytes = requestBytes(descriptor, name.c_str());
        json request = bytes ? json::parse(*bytes, nullptr, false) : json();
        // Gone before it is judged: an unusable file must not come back at the next signal.
        removeEntry(descriptor, name.c_str());
        if (!request.is_object()) continue;
        auto action = request.find("do");
        auto paths = request.find("paths");
        if (action == request.end() || !action->is_string() || paths == request.end() || !paths->is_array()) continue;
        std::vector<std::string> list;
        bool texts = true;
        for (const auto& path : *paths) {
            if (!path.is_string()) {
                texts = false;
                break;
            }
            list.push_back(path.get<std::string>());
        }
        if (!texts) continue;
        auto written = request.find("t");
        double t = written != request.end() && written->is_number() ? written->get<double>() : 0;
        if (nowSeconds() - t >= requestLifetime) continue;
        auto online = request.find("online");
        run(action->get<std::string>(), list, online != request.end() && online->is_boolean() && online->get<bool>());
    }
    ::close(descriptor);
}

void FinderMenu::run(const std::string& action, const std::vector<std::string>& paths, bool online) {
    auto host = app.lock();
    if (!host || !Account::shared().signedIn() || paths.empty()) return;
    if (action == "link") {
        auto item = cloudPath(paths.front(), online);
        if (!item) return;
        bool folder = false;
        if (online) {
            folder = paths.size() > 1 && paths[1] == "pasta";
        } else {
            struct stat info {};
            folder = ::stat(paths.front().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        host->copyLink(cloudRoot() + "/" + *item, folder);
    } else if (action == "site") {
        auto item = cloudPath(paths.front(), online);
        if (!item) return;
        // The item's folder opens: its "/" travel encoded inside the one fragment component.
        size_t slash = item->rfind('/');
        std::string parent = slash == std::string::npos ? "" : item->substr(0, slash);
        Account::shared().openWeb(parent.empty() ? "pastas" : "pastas/" + enc(parent));
    } else if (action == "enviar" && !online) {
        send(paths);
    }
}

void FinderMenu::send(const std::vector<std::string>& paths) {
    std::weak_ptr<FinderMenu> weak = weak_from_this();
    const std::string root = cloudRoot();
    platform::detach([weak, paths, root] {
        Sent sent = copyInto(paths, root);
        const std::string first = paths.empty() ? "" : lastComponent(paths.front());
        platform::onMain([weak, sent, first] {
            auto self = weak.lock();
            if (!self) return;
            auto host = self->app.lock();
            if (!host) return;
            if (sent.count == 1) {
                host->notify("Enviando para a nuvem", first);
            } else if (sent.count > 1) {
                host->notify("Enviando " + decimal(sent.count) + " itens para a nuvem",
                             "Aparecem no site em instantes.");
            }
            if (!sent.lastError.empty()) host->notify("Não consegui copiar para a nuvem", sent.lastError);
            host->syncNow();
            host->reloadCloud();
        });
    });
}
