// The "backups" page: the home folders that go up one way into "Backup do Mac", and what
// happens when a drive or a camera card is attached.

#include <algorithm>

#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_pages.h"
#include "main/prefs/prefs_window.h"
#include "main/sync/cloud_sync.h"

std::string PrefsWindow::backupDetail(const std::string& folder, const std::string& homeFolder) {
    // Where the sync engine takes the folder from, so the user sees what goes up: the desktop's
    // own name for it ("~/Imagens" on a Portuguese desktop).
    auto roots = CloudSync::roots("", {folder}, homeFolder);
    std::string local = roots.size() > 1 ? roots[1].local : homeFolder + "/" + folder;
    return prefspages::homeRelative(local, homeFolder);
}

void PrefsWindow::backupsPage(PrefsHost&) {
    std::weak_ptr<PrefsHost> weakApp = this->app;
    section("Este computador");
    noteLine(
        "Uma cópia das pastas escolhidas vai para a nuvem, em “Backup do Mac”. Nada é movido nem apagado daqui, e "
        "arquivos “somente online” do Dropbox ou iCloud são pulados.");
    for (const auto& folder : CloudSync::backupFolders()) {
        std::string name = folder.home;
        auto chosen = Prefs::list("backup");
        bool on = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
        auto* control = new HVSwitch(on, [weakApp, name](bool now) {
            // The list as it is now: another page or program may have changed it since.
            auto list = Prefs::list("backup");
            if (now)
                list.push_back(name);
            else
                list.erase(std::remove(list.begin(), list.end(), name), list.end());
            Prefs::d().set("backup", platform::Value(platform::StringList(list)));
            if (auto strong = weakApp.lock()) strong->syncNow();
        });
        row(folder.display, backupDetail(name, home), control);
    }
    section("Unidades externas e câmeras");
    row("Avisar quando eu ligar um HD", "Pergunta se você quer abrir o HD pela nuvem.", sw("askDrives"));
    row("Copiar fotos e vídeos de câmeras",
        "Ao inserir um cartão com a pasta DCIM, copia o que for novo para “Envios da câmera”. O cartão fica como está.",
        sw("camera"));
}
