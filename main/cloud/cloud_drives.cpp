// The home tab's drive section: the drives attached here and the folders shared, each a row with
// its switch, and the button that shares a single folder.
#include <algorithm>

#include "main/cloud/cloud_host.h"
#include "main/cloud/cloud_panel.h"
#include "main/cloud/cloud_view.h"
#include "main/design/design.h"
#include "main/node/drive_places.h"
#include "main/node/hd_node.h"
#include "main/prefs/hv_switch.h"
#include "platform/ui/path.h"
#include "platform/ui/text.h"

using platform::Font;
using platform::Rect;
using platform::Weight;

// Keeps the attached drives first, in their order, then appends each shared path that has no row
// yet. Attached {A, B} with shared {B, C} gives A, B, C. A shared drive that is unplugged
// therefore still has a row, and can be switched off there.
std::vector<std::string> CloudView::driveRows(const std::vector<std::string>& attached,
                                              const std::vector<std::string>& shared) {
    std::vector<std::string> rows = attached;
    for (const std::string& path : shared)
        if (std::find(rows.begin(), rows.end(), path) == rows.end()) rows.push_back(path);
    return rows;
}

void CloudView::drawHD(double x, double width, double& y) {
    // Without a host nothing is drawn and y stays put, so the section takes no height.
    auto app = host();
    if (!app) return;
    const std::vector<std::string> shared = app->sharedPaths();
    const node::DrivePlaces drives = HDNode::places();
    const std::vector<std::string> rows = driveRows(demoDrives ? *demoDrives : drives.volumes(), shared);

    txt("Ligue um HD aqui e abra os arquivos dele de qualquer lugar, pelo site. Vale enquanto este computador estiver "
        "ligado e na internet.",
        // At 11 points, not 11.5, the desktop's font sets it in three lines, and those need 48
        // points (the Mac's 46); the rows start 54 below.
        Font::system(11), Color::hvDim)
        .drawWrappedTruncating({x, y, width, 48});
    y += 54;
    if (rows.empty()) {
        txt("Nenhum HD externo conectado.", Font::system(12, Weight::medium), Color::hvText).drawAt({x, y});
        y += 28;
    }

    QPointer<CloudView> self(this);
    for (const std::string& path : rows) {
        const bool isShared = std::find(shared.begin(), shared.end(), path) != shared.end();
        // With demoDrives set, each row counts as connected and its path is not checked.
        const bool connected = demoDrives || drives.existsNow(path);
        const bool driveLike = drives.volumeFolder(path).has_value();
        Rect row{x - 6, y, width + 12, 50};
        if (row.contains(mouse)) platform::Path::roundedRect(row, 10, 10).fill(platform::Color::white(0.06));
        sym(driveLike ? (isShared ? "externaldrive.fill" : "externaldrive") : "folder.fill", 18,
            isShared && connected ? Color::hvCyan : Color::hvDim, {x + 14, row.midY()});
        txt(HDNode::displayName(path), Font::system(12.5, Weight::medium), Color::hvText)
            .drawLine({x + 38, y + 9, width - 92, 17}, platform::Truncation::middle);
        // Green needs both: a shared drive that is unplugged reads "Desconectado" in the dim
        // colour, while its switch, which follows isShared alone, is still drawn on.
        const bool on = connected && isShared;
        txt(connected ? (isShared ? "Disponível pelo site" : "Só neste computador") : "Desconectado",
            Font::system(10.5), on ? Color::hvGreen : Color::hvDim)
            .drawAt({x + 38, y + 27});
        HVSwitch::draw({row.maxX() - 46, row.midY() - 10, 36, 20}, isShared ? 1 : 0);
        // The whole row takes the click; the switch is only a picture. The handler keeps isShared
        // as it was drawn, so a click asks for the opposite of what the user saw, and the redraw
        // reads the shared paths again.
        target(row, [self, path, isShared] {
            if (!self) return;
            if (auto host = self->host()) host->setShared(path, !isShared);
            self->setNeedsDisplay();
        });
        y += 54;
    }

    Rect button{x, y + 4, width, 32};
    platform::Path::roundedRect(button, 10, 10).fill(platform::Color::white(button.contains(mouse) ? 0.12 : 0.06));
    auto label = txt("Escolher só uma pasta…", Font::system(11.5, Weight::medium), Color::hvText);
    auto size = label.size();
    label.drawAt({button.midX() - size.width / 2, button.midY() - size.height / 2});
    target(button, [self] {
        if (!self) return;
        // Taken before the panel closes, so that the folder chooser does not depend on the view
        // outliving closeOwner().
        auto host = self->host();
        self->closeOwner();
        if (host) host->pickShare();
    });
    // 4 above the button, 32 for it and 8 below.
    y += 44;
}
