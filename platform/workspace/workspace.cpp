#include "platform/workspace/workspace.h"

#include <mutex>
#include <thread>

#include "platform/dbus/bus_call.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::mutex hookMutex;
std::function<void(const std::string&, const std::string&)> workspaceHook;

// True when the hook took the call.
bool recorded(const std::string& verb, const std::string& target) {
    std::lock_guard lock(hookMutex);
    if (!workspaceHook) return false;
    workspaceHook(verb, target);
    return true;
}

// xdg-open reads a relative "name:rest" as an address to hand to another program; an absolute
// path is always a file.
fs::path wholePath(const fs::path& path) {
    std::error_code ignored;
    fs::path whole = fs::absolute(path, ignored);
    return whole.empty() ? path : whole;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string fileURI(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : wholePath(path).string()) {
        if (isUnreserved(c) || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

// One ShowItems call; false when no file manager took it (no bus, nobody owns the name, an
// error answer, no answer in time).
bool showItems(const std::vector<std::string>& uris) {
    BusCall show("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                 "ShowItems");
    sd_bus_message* call = show.message();
    bool built = call && sd_bus_message_open_container(call, 'a', "s") >= 0;
    for (size_t i = 0; built && i < uris.size(); ++i) built = sd_bus_message_append(call, "s", uris[i].c_str()) >= 0;
    built = built && sd_bus_message_close_container(call) >= 0 && sd_bus_message_append(call, "s", "") >= 0;
    // Long enough for the bus to start a file manager that is not running yet.
    return built && show.call(std::chrono::seconds(15));
}

void openParent(const fs::path& item) {
    fs::path whole = wholePath(item);
    if (!whole.has_filename()) whole = whole.parent_path();  // "/a/b/" is the folder b
    openPath(whole.parent_path());
}

}  // namespace

bool openPath(const fs::path& path) {
    if (path.empty()) return false;
    std::string target = wholePath(path).string();
    if (recorded("open", target)) return true;
    return spawnDetached({"xdg-open", target});
}

bool openURL(const std::string& url) {
    // The scheme is what precedes the first ":" (RFC 3986: a letter, then letters, digits, "+-.").
    size_t colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "http" && scheme != "https") return false;
    if (recorded("url", url)) return true;
    return spawnDetached({"xdg-open", url});
}

void reveal(const std::vector<fs::path>& items) {
    if (items.empty()) return;
    {
        std::lock_guard lock(hookMutex);
        if (workspaceHook) {
            for (const auto& item : items) workspaceHook("reveal", wholePath(item).string());
            return;
        }
    }
    std::vector<std::string> uris;
    for (const auto& item : items) uris.push_back(fileURI(item));
    // The bus call may wait on a file manager that is slow to start: never on the caller's thread.
    auto show = [uris = std::move(uris), first = items.front()] {
        if (!showItems(uris)) openParent(first);
    };
    try {
        std::thread(show).detach();
    } catch (const std::system_error&) {
        openParent(items.front());
    }
}

void setWorkspaceHook(std::function<void(const std::string& verb, const std::string& target)> hook) {
    std::lock_guard lock(hookMutex);
    workspaceHook = std::move(hook);
}

}  // namespace platform
