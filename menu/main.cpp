// HLVMenu up|link|site <items…>: what the file managers' entries run. The items are absolute
// paths, file:// URIs or names relative to the working folder (as Nautilus passes them). The
// entry runs only when the menu rules offer it for that selection (file managers show entries
// without asking first); else nothing is written and the exit status is 1. "link" and "site" on
// items that all lie in a live mount of the online drive go to that drive's own action instead.
// A request that cannot be made (no folder for it, no bus to announce it, a drive that refuses
// it) is one "menu: …" line in the system log and status 1.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "menu/hlv_menu.h"
#include "platform/container/container.h"
#include "platform/dbus/bus_call.h"
#include "platform/fileprovider/drive_process.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "shared/app_group.h"

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The absolute path an argument names; none for a URI that is not a local file.
std::optional<std::string> pathOf(const std::string& argument, const fs::path& here) {
    std::string path = argument;
    if (argument.rfind("file://", 0) == 0) {
        std::string rest = argument.substr(7);
        size_t slash = rest.find('/');
        if (slash == std::string::npos) return std::nullopt;
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return std::nullopt;
        path.clear();
        for (size_t at = slash; at < rest.size(); ++at) {
            if (rest[at] == '%' && at + 2 < rest.size() && hexValue(rest[at + 1]) >= 0 && hexValue(rest[at + 2]) >= 0) {
                path += static_cast<char>(hexValue(rest[at + 1]) * 16 + hexValue(rest[at + 2]));
                at += 2;
            } else {
                path += rest[at];
            }
        }
    } else if (argument.rfind("/", 0) != 0) {
        path = (here / argument).string();
    }
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The drive's own action when every item lies in a live mount of it: the exit status once a
// drive took it (0 done, 1 refused or unanswered, said as one "menu: …" line), none otherwise.
std::optional<int> driveAction(const fs::path& shelf, const std::string& verb, const std::vector<std::string>& paths) {
    std::vector<platform::FileProviderDomain> domains;
    try {
        domains = platform::FileProviderManager::domains(shelf);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const auto& domain : domains) {
        auto folder = platform::driveFolder(domain.displayName);
        if (!folder) continue;
        const std::string prefix = folder->string() + "/";
        bool all = true;
        for (const auto& path : paths) all = all && path.rfind(prefix, 0) == 0;
        if (!all || !platform::driveLive(domain)) continue;
        platform::BusCall call(platform::finderBusName(domain.identifier), platform::finderObjectPath,
                               platform::finderInterface, "PerformAction");
        const std::string action = verb == "link" ? "app.halvora.link" : "app.halvora.site";
        std::vector<const char*> list;
        for (const auto& path : paths) list.push_back(path.c_str());
        list.push_back(nullptr);
        std::optional<std::string> answer;
        if (call.message() && sd_bus_message_append(call.message(), "s", action.c_str()) >= 0 &&
            sd_bus_message_append_strv(call.message(), const_cast<char**>(list.data())) >= 0)
            answer = call.callForText(std::chrono::seconds(30));
        // The drive answers "" when the request is on its way to the app, else why it is not.
        if (answer && answer->empty()) return 0;
        ::syslog(LOG_NOTICE, "menu: %s", answer ? answer->c_str() : "a unidade online não respondeu");
        return 1;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // The line also reaches the file manager's own log through standard error.
    ::openlog("HLVMenu", LOG_PID | LOG_PERROR, LOG_USER);
    if (argc < 3) {
        std::fprintf(stderr, "uso: HLVMenu up|link|site <itens…>\n");
        return 2;
    }
    const std::string verb = argv[1];
    if (verb != "up" && verb != "link" && verb != "site") {
        std::fprintf(stderr, "uso: HLVMenu up|link|site <itens…>\n");
        return 2;
    }
    std::error_code error;
    const fs::path here = fs::current_path(error);
    std::vector<std::string> paths;
    for (int at = 2; at < argc; ++at) {
        auto path = pathOf(argv[at], here);
        if (!path) return 1;
        paths.push_back(*path);
    }
    HLVMenu menu(platform::groupContainer(appGroup));
    if (!menu.shelf) return 1;
    if (verb != "up") {
        if (auto status = driveAction(*menu.shelf, verb, paths)) return *status;
    }
    menu.controller().selectedItemURLs = paths;
    auto offered = menu.menu(platform::MenuKind::contextualMenuForItems);
    bool offers = false;
    for (const auto& item : offered.value_or(platform::Menu{})) offers = offers || item.action == verb;
    if (!offers) return 1;
    bool wrote = verb == "up" ? menu.up() : verb == "link" ? menu.link() : menu.site();
    return wrote ? 0 : 1;
}
