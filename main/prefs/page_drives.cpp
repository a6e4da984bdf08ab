// The "hd" page: the drives and folders published through the drive node, each with its switch
// and free space, the single-folder chooser, keep-awake and the node's state.

#include <sys/statvfs.h>

#include <algorithm>

#include "main/account/account.h"
#include "main/cloud/cloud_view.h"
#include "main/design/hv_button.h"
#include "main/node/hd_node.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_pages.h"
#include "main/prefs/prefs_window.h"

namespace prefspages {

// Volumes keep their given order and come first; shares not yet listed follow, so a shared folder
// that is no external volume still gets a row. Volumes {"/media/a"} with shares {"/media/a",
// "/data/x"} give "/media/a", "/data/x". Paths are compared byte by byte, so "/media/a/" would
// count as a different one.
std::vector<std::string> drivePaths(const std::vector<std::string>& volumes, const std::vector<std::string>& shares) {
    std::vector<std::string> paths = volumes;
    for (const auto& path : shares)
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    return paths;
}

std::string driveDetail(const std::string& path) {
    struct statvfs figures {};
    // The call fails for a path that no longer exists, and a file system that reports zero blocks
    // has no space worth showing: both read as disconnected.
    if (::statvfs(path.c_str(), &figures) != 0 || figures.f_blocks == 0) return "Desconectado";
    // f_bavail leaves out the blocks reserved for root, and both counts are in units of f_frsize,
    // not f_bsize. The factors become doubles before the multiplication, so no integer product can
    // overflow: 262144 blocks of 4096 bytes make 1073741824.
    double free = double(figures.f_bavail) * double(figures.f_frsize);
    double total = double(figures.f_blocks) * double(figures.f_frsize);
    return CloudView::size(free) + " livres de " + CloudView::size(total);
}

// An error outranks an earlier successful poll; without either, the line says the connection is
// still awaited.
std::string nodeLine(const std::optional<std::string>& lastError, bool polled) {
    if (lastError) return "Situação: " + *lastError;
    return polled ? "Situação: conectado ao servidor." : "Situação: aguardando conexão.";
}

std::string drivesNote(const std::string& server) {
    std::string shown = server;
    for (auto at = shown.find("https://"); at != std::string::npos; at = shown.find("https://", at)) shown.erase(at, 8);
    return "Os HDs e pastas ligados aqui ficam acessíveis em " + shown +
           ", de qualquer lugar. Vale enquanto este computador estiver ligado e na internet. O arquivo só sai daqui "
           "quando "
           "você pede.";
}

void drivesPage(PrefsWindow& window, PrefsHost& app) {
    auto drives = app.driveNode();
    window.noteLine(drivesNote(Account::server()));
    std::vector<std::string> shared;
    // Without a node the list stays empty: the page then shows just the external volumes, with
    // their switches off.
    if (drives)
        for (const auto& share : drives->shares) shared.push_back(share.path);
    auto paths = drivePaths(HDNode::externalVolumes(), shared);
    if (paths.empty()) window.noteLine("Nenhum HD externo conectado agora.");
    // The callbacks outlive this function, and a weak pointer keeps them from holding the node
    // alive. With no node it starts out empty, and lock() gives null.
    std::weak_ptr<HDNode> weakNode = drives;
    for (const auto& path : paths) {
        // Looked up among the shares, not in the merged list: a drive that is plugged in but not
        // published starts switched off.
        bool on = std::find(shared.begin(), shared.end(), path) != shared.end();
        // The page stays as it is: the switch itself shows the new state.
        window.row(HDNode::displayName(path), driveDetail(path), new HVSwitch(on, [weakNode, path](bool now) {
                       auto node = weakNode.lock();
                       if (!node) return;
                       if (now)
                           node->add(path);
                       else
                           node->remove(path);
                   }));
    }
    std::weak_ptr<PrefsHost> weakApp = window.app;
    window.row("Escolher só uma pasta", "Para não abrir o HD inteiro.", ghostButton("Escolher…", [weakApp] {
                   if (auto strong = weakApp.lock()) strong->pickShare();
               }));
    window.section("Disponibilidade");
    window.row("Não deixar o computador dormir",
               "Mantém o HD acessível. A tela pode apagar normalmente. No notebook, a tampa precisa ficar aberta.",
               window.sw("hdAwake", [weakNode](bool) {
                   if (auto node = weakNode.lock()) node->updateAwake();
               }));
    window.noteLine(drives ? nodeLine(drives->lastError, drives->lastPoll.has_value()) : nodeLine(std::nullopt, false));
}

}  // namespace prefspages
