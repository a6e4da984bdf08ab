/*
 * Decides which entries a file-manager selection gets, and turns a chosen entry into a request.
 * The rules read the selection from the controller and the cloud folder from "menu.json" on each
 * call, so nothing is cached between showing the menu and acting on it. The actions don't run the
 * rules again: a caller that needs them enforced asks `menu` first.
 */
#include "menu/hlv_menu.h"

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "platform/fs/fs.h"
#include "shared/pedido.h"

namespace fs = std::filesystem;
using platform::Menu;
using platform::MenuKind;

HLVMenu::HLVMenu(std::optional<fs::path> shelf) : shelf(std::move(shelf)) {
    // Every path is ours to judge: the rules below do all the filtering.
    controller().directoryURLs = {"/"};
}

std::string HLVMenu::root() const {
    if (!shelf) return "";
    auto text = platform::readFile(*shelf / "menu.json");
    if (!text) return "";
    // With exceptions off, malformed text parses to a discarded value, which the object test below
    // turns into "".
    auto data = nlohmann::json::parse(*text, nullptr, false);
    if (!data.is_object()) return "";
    auto found = data.find("root");
    return found != data.end() && found->is_string() ? found->get<std::string>() : "";
}

std::optional<Menu> HLVMenu::menu(MenuKind kind) {
    const std::string top = root();
    const std::vector<std::string> selection = controller().selectedItemURLs.value_or(std::vector<std::string>{});
    if (kind != MenuKind::contextualMenuForItems) return std::nullopt;
    if (top.empty() || selection.empty()) return std::nullopt;
    // Items of the online drive get the drive's own actions, never these.
    for (const auto& path : selection) {
        if (path.find("/CloudStorage/") != std::string::npos) return std::nullopt;
    }
    Menu entries;
    size_t inside = 0;
    // The added "/" keeps siblings out: with the root "/a/H", "/a/H/x" counts, while "/a/Hold" and
    // "/a/H" itself do not. A selection partly inside matches neither branch below and gets no
    // entry.
    for (const auto& path : selection) inside += path.rfind(top + "/", 0) == 0;
    if (inside == selection.size()) {
        if (selection.size() == 1) entries.push_back({"Copiar link do HALVORA", "link", "link"});
        entries.push_back({"Ver no site do HALVORA", "site", "globe"});
    } else if (inside == 0) {
        bool isRoot = false;
        for (const auto& path : selection) isRoot = isRoot || path == top;
        if (!isRoot) entries.push_back({"Enviar para o HALVORA Cloud", "up", "icloud.and.arrow.up"});
    }
    if (entries.empty()) return std::nullopt;
    return entries;
}

bool HLVMenu::link() {
    return go("link");
}

bool HLVMenu::site() {
    return go("site");
}

bool HLVMenu::up() {
    return go("enviar");
}

bool HLVMenu::go(const std::string& action) {
    if (!shelf) return false;
    const std::vector<std::string> selection = controller().selectedItemURLs.value_or(std::vector<std::string>{});
    try {
        // An exception ends here as a log line and false.
        Pedido::send(action, selection, false, *shelf);
        return true;
    } catch (const std::exception& failed) {
        ::syslog(LOG_NOTICE, "menu: %s", failed.what());
        return false;
    }
}
