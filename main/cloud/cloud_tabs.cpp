// The search results, the footer, and the folders and activity tabs of the cloud view.

#include <sys/stat.h>

#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/cloud/cloud_host.h"
#include "main/cloud/cloud_panel.h"
#include "main/design/design.h"
#include "main/sync/cloud_sync.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/workspace/workspace.h"

using platform::Font;
using platform::Rect;
using platform::Weight;

namespace {

// A folder of its own, not a link to one.
bool isFolderNow(const std::string& path) {
    // lstat describes a link itself, where stat would follow it to its target. A path that has
    // vanished fails the call and is treated as a file.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The text centred in the rectangle.
void drawCentred(const platform::AttributedText& text, const Rect& rect) {
    platform::Size size = text.size();
    text.drawAt({rect.midX() - size.width / 2, rect.midY() - size.height / 2});
}

}  // namespace

// Takes the place of the tab's content while the search field holds text. The rows come from the
// last searchChanged, but whether a path is a folder is asked of the disk at each drawing. They
// are passed a fixed opacity of 1, so typing does not replay an entrance.
void CloudView::drawResults(double& y, double x, double w) {
    std::string header = results.empty() ? "Nada encontrado"
                                         : counted(static_cast<long long>(results.size()), "resultado", "resultados");
    txt(header, Font::system(11.5, Weight::semibold), Color::hvDim).drawAt({x, y});
    y += 24;
    // A copy: a row's click may change the results.
    std::vector<std::string> rows = results;
    for (const auto& path : rows) fileRow(x, w, y, path, folderName(path), 1, isFolderNow(path));
}

// Draws the status line and the plan button under the column. It runs after the column's clip has
// ended, otherwise its target would be cut away: in a 560-point view the column ends at y 502 and
// the dividing line here stands at 504.
void CloudView::drawFooter(double x, double w) {
    auto app = host();
    if (!app) return;
    double top = bounds().height - 48;
    platform::fillRect({x - 6, top - 8, w + 12, 1}, Color::hvBlueLight.withAlpha(0.12));

    std::string symbol, text;
    Color color;
    CloudSync* sync = app->syncEngine();
    // The order sets the priority: a transfer alert hides everything else, and an upload from the
    // drive hides the sync state. Without a sync engine the symbol and the text stay empty, and
    // the colour depends on the pause alone.
    if (app->transferAlert()) {
        symbol = "exclamationmark.triangle", text = "Transferência precisa de atenção", color = Color::hvAmber;
    } else if (app->driveJobs() < 1) {
        if (sync) symbol = sync->statusIcon(), text = sync->statusText();
        color = (sync && sync->lastError) || Prefs::paused() ? Color::hvAmber : Color::hvGreen;
    } else {
        symbol = "externaldrive.badge.wifi", text = "Enviando do HD para o site…", color = Color::hvCyan;
    }
    sym(symbol, 13, color, {x + 8, top + 16});
    // The width of w - 150 keeps the text off the button: with x 84 and w 298 it runs from 106 to
    // 254, and the button starts at 262.
    txt(text, Font::system(11.5, Weight::medium), color)
        .drawLine({x + 22, top + 8, w - 150, 16}, platform::Truncation::tail);

    Rect button{x + w - 120, top + 2, 120, 28};
    double strength = button.contains(mouse) ? 1 : 0.85;
    platform::Gradient(Color::hvBlue.withAlpha(strength), Color::hvBlueLight.withAlpha(strength))
        .draw(platform::Path::roundedRect(button, 9, 9), 0);
    drawCentred(txt("Planos e espaço", Font::system(11.5, Weight::semibold), platform::Color::white()), button);
    target(button, [] { Account::shared().openWeb("conta/plano"); });
}

// Lists the entries loaded by reload, then the button that opens the cloud folder. y moves down as
// things are drawn and is left below the button: a gap of 6, the button's 34 and 10 more make the
// final 50.
void CloudView::drawFolders(double& y, double x, double w, double appear) {
    txt("Pastas", Font::system(16, Weight::semibold), Color::hvText).drawAt({x, y});
    y += 30;
    // A copy: a row's click may reload the list.
    auto rows = folders;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [path, count] = rows[i];
        bool folder = isFolderNow(path);
        // A count of 1 alone takes the singular, so an empty folder reads as 0 itens. The count is
        // not used for a path that is no longer a real folder.
        std::string sub = !folder ? "Arquivo" : count == 1 ? "1 item" : std::to_string(count) + " itens";
        fileRow(x, w, y, path, sub, rowOpacity(appear, int(i), 0.08), folder);
    }

    Rect button{x, y + 6, w, 34};
    platform::Path box = platform::Path::roundedRect(button, 10, 10);
    box.fill(Color::hvText.withAlpha(button.contains(mouse) ? 0.10 : 0.04));
    box.setLineWidth(1);
    box.setLineDash({4, 3}, 0);
    box.stroke(Color::hvBlueLight.withAlpha(0.3));
    // 10 points, not 11.5: the desktop's name for the file manager is longer than the button.
    drawCentred(
        txt("Abrir pasta HALVORA Cloud no gerenciador de arquivos", Font::system(10, Weight::medium), Color::hvText),
        button);
    QPointer<CloudView> self(this);
    target(button, [self] {
        platform::openPath(cloudRoot());
        if (self) self->closeOwner();
    });
    y += 50;
}

// Draws the feed kept by the panel. The local shared_ptr keeps the panel, and so the log behind
// the references below, alive until the drawing is done; without a panel nothing is drawn.
void CloudView::drawActivity(double& y, double x, double w, double appear) {
    auto panel = owner.lock();
    if (!panel) return;
    ActivityLog& log = panel->activity;
    txt("Atividade", Font::system(16, Weight::semibold), Color::hvText).drawAt({x, y});
    if (log.unread() > 0) {
        auto mark = txt("Marcar tudo como lido", Font::system(11, Weight::semibold), Color::hvCyan);
        double width = mark.size().width;
        mark.drawAt({x + w - width, y + 3});
        // The click targets are stored in the view, which the panel owns. A strong pointer in one
        // of them would make the panel keep itself alive.
        std::weak_ptr<CloudPanel> weak = panel;
        target({x + w - width, y + 3, width, 16}, [weak] {
            if (auto owner = weak.lock()) owner->activity.markAllRead();
        });
    }
    y += 32;
    if (log.events().empty()) {
        txt("Nada por aqui ainda.", Font::system(11.5), Color::hvDim).drawAt({x, y});
        return;
    }
    // Read once, so the ages of the rows are measured from the same moment.
    auto now = std::chrono::system_clock::now();
    QPointer<CloudView> self(this);
    const auto& events = log.events();
    // At most the first 40 events of the feed are drawn; the rest stay in the log and still count
    // as unread.
    for (size_t i = 0; i < std::min<size_t>(events.size(), 40); ++i) {
        const ActivityLog::Event& event = events[i];
        double a = rowOpacity(appear, int(i), 0.06);
        Rect row{x - 6, y, w + 12, 58};
        if (row.contains(mouse)) platform::Path::roundedRect(row, 10, 10).fill(Color::hvText.withAlpha(0.06));
        if (!event.read) platform::Path::oval({x - 2, y + 22, 6, 6}).fill(Color::hvAmber.withAlpha(a));
        Rect disc{x + 10, y + 9, 36, 36};
        platform::Path::oval(disc).fill(Color::hvBlue.withAlpha(0.22 * a));
        sym(event.icon, 14, Color::hvCyan.withAlpha(a), {disc.midX(), disc.midY()});
        txt(event.title, Font::system(12, Weight::medium), Color::hvText.withAlpha(a))
            .drawLine({x + 56, y + 9, w - 60, 17}, platform::Truncation::tail);
        txt(event.detail, Font::system(10.5), Color::hvDim.withAlpha(a))
            .drawLine({x + 56, y + 26, w - 60, 14}, platform::Truncation::tail);
        txt(ago(event.date, now), Font::system(9.5), Color::hvDim.withAlpha(0.8 * a)).drawAt({x + 56, y + 41});
        if (event.path) {
            // The path is copied into the action, because the event it comes from belongs to the
            // log and may be gone by the time of the click. An event without a path gets no target
            // and does nothing when clicked.
            target(row, [self, path = *event.path] {
                platform::reveal({path});
                if (self) self->closeOwner();
            });
        }
        y += 60;
    }
}
