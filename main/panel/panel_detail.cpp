// The detail drawer under each system tile: the resource's figure with its load level and a
// plain verdict, the applications using it most right now, and a footer with what the user can
// do about it (the system monitor, the graphics sensors, or the junk that can go and the Trash).

#include <QPainter>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <array>
#include <tuple>

#include "main/design/kept_drawing.h"
#include "main/monitor/care_scan.h"
#include "main/monitor/proc_sampler.h"
#include "main/monitor/system_stats.h"
#include "main/panel/panel_view.h"
#include "platform/fs/unicode_text.h"
#include "platform/loop/loop.h"
#include "platform/process/process.h"
#include "platform/task/task.h"
#include "platform/trash/trash.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Rect;
using platform::Weight;

namespace {

// Builds one drawer per tile in a single pass of drawDetail. It first gathers the figure, level,
// rows and footer into locals through small helpers that read the host behind the weak pointer
// `app` and fall back to plain defaults when it is gone. Those values form a text key, and the
// card is painted through drawKept under that key. Click targets are registered afterwards,
// outside the kept painting. Emptying the Trash starts from one of those targets, works on another
// thread and returns to the main one to refresh the scan and report.
constexpr double lowDisk = 6e10;  // below this much free space the disk drawer turns amber

// One drawer's fixed wording and limits. The entry is picked by tile number, so nothing in it
// depends on a sample.
struct DetailText {
    const char* title;
    const char* header;
    // Limits on the 0 to 1 figure, handed to level(); a value equal to a limit already belongs to
    // the higher step.
    double moderate, high;
    // Points from the card's bottom edge up to the footer's top. The disk's 136 holds a heading,
    // up to four junk lines starting at F + 18 and 17 apart (the last ends at F + 83), and the
    // pills at F + 98; 46 is enough for one row.
    double footer;
    std::array<const char*, 3> verdicts;  // calm, moderate, high
};

// The order is the tile number: 0 processor, 1 graphics, 2 memory, 3 disk. The switches below use
// the same numbers, so moving an entry means changing them too.
const std::array<DetailText, 4> details{{
    {"Processador (CPU)",
     "QUEM MAIS USA O PROCESSADOR",
     0.4,
     0.75,
     46,
     {"O processador está folgado. Tudo responde rápido.",
      "Trabalhando bem. Apps pesados podem ficar um pouco mais lentos.",
      "Muito ocupado: o computador pode esquentar e travar. Veja abaixo quem está puxando."}},
    {"Placa de vídeo (GPU)",
     "APPS USANDO A PLACA DE VÍDEO",
     0.4,
     0.75,
     46,
     {"A placa de vídeo está leve. Ótimo para editar e renderizar.", "Uso médio, normal com vídeo, 3D ou muitas abas.",
      "Placa no limite: renders e prévias ficam lentos. Feche o que não usa."}},
    {"Memória (RAM)",
     "QUEM MAIS USA MEMÓRIA",
     0.7,
     0.88,
     46,
     {"Sobra memória. Pode abrir mais apps sem medo.", "Memória bem usada. O sistema ainda dá conta.",
      "Memória quase cheia: o computador passa a usar o disco (swap) e fica lento."}},
    {"Disco do computador",
     "LENDO / GRAVANDO NO DISCO AGORA",
     0.8,
     0.92,
     136,
     {"Espaço tranquilo no disco.", "Disco enchendo. Bom limpar o que acumulou.",
      "Disco quase cheio: apps travam e cópias param. Libere espaço."}},
}};

// Only the four tiles have drawers; anything else reads as the processor's.
int tile(int n) {
    // The result can index `details` without a further check: both -1 and 7 give 0.
    return n >= 0 && n < 4 ? n : 0;
}

// The desktop's system monitor: the first one installed, else nothing.
void openSystemMonitor() {
    // Tried in this order; the first launch reported as successful ends the loop, so at most one
    // monitor opens.
    for (const char* monitor : {"gnome-system-monitor", "plasma-systemmonitor", "xfce4-taskmanager"})
        if (platform::spawnDetached({monitor})) return;
}

}  // namespace

// The tile's load as a fraction. Processor and graphics values pass through as sampled, while
// memory and disk are derived from their totals; without stats the answer is 0, which reads as
// calm.
double PanelView::detailFigure(int n) const {
    auto host = app.lock();
    const SystemStats* s = host ? host->systemStats() : nullptr;
    if (!s) return 0;
    switch (tile(n)) {
        case 0:
            return s->cpu;
        case 1:
            return s->gpu;
        case 2:
            // A total of zero, as before a first reading, gives 0 instead of a division by zero.
            return s->memTotal > 0 ? s->memUsed / s->memTotal : 0;
        default:
            // The share in use, not the share free: 50 GB free of 500 GB gives 1 - 0.1 = 0.9,
            // between the disk's limits of 0.8 and 0.92.
            return s->diskTotal > 0 ? 1 - s->diskFree / s->diskTotal : 0;
    }
}

// The disk's colour follows free bytes and not the percentage behind the level. A 2 TB disk with
// 100 GB free is 95% full and rated "Alto", yet keeps the cyan accent because 1e11 is above
// lowDisk.
platform::Color PanelView::detailAccent(int n) const {
    switch (tile(n)) {
        case 0:
            return Color::hvCyan;
        case 3: {
            auto host = app.lock();
            const SystemStats* s = host ? host->systemStats() : nullptr;
            return s && s->diskFree < lowDisk ? Color::hvAmber : Color::hvCyan;
        }
        default:
            return Color::hvBlueLight;
    }
}

// The first 27 and the first 26 graphemes are equal only when the name has no 27th, so names of up
// to 26 stay whole. A longer one becomes 25 graphemes plus "…", again 26 in all. Counting
// graphemes keeps an accented letter or emoji from being split.
std::string PanelView::detailName(const std::string& name) {
    if (platform::firstGraphemes(name, 27) == platform::firstGraphemes(name, 26)) return name;
    return platform::firstGraphemes(name, 25) + "…";
}

// Turns the sampler's heaviest apps into rows of name, path, bar share and value text. Each tile
// picks its own scale for the bars, so a share compares apps within one drawer and not across
// drawers. Without a sampler the list is empty, and detailEmptyLine supplies the text.
std::vector<PanelView::DetailRow> PanelView::detailRows(int n) const {
    auto host = app.lock();
    ProcSampler* procs = host ? host->processSampler() : nullptr;
    if (!procs) return {};
    const SystemStats* stats = host->systemStats();
    std::vector<DetailRow> rows;
    auto add = [&](const AppUse& use, double share, std::string value) {
        // The clamp limits the bar alone; the value text still shows the real amount.
        rows.push_back({detailName(use.name), use.path, std::clamp(share, 0.0, 1.0), std::move(value)});
    };
    switch (tile(n)) {
        case 0: {
            auto top = procs->top(&AppUse::cpu, 5);
            // Bars are measured against the first app or 100%, whichever is larger. Apps at 250%
            // and 50% get shares of 1 and 0.2, while a lone app at 30% gets 0.3 and not a full
            // bar.
            double scale = top.empty() ? 100 : std::max(top.front().cpu, 100.0);
            for (const auto& use : top) add(use, use.cpu / scale, fixedText(use.cpu, 0) + "%");
            break;
        }
        case 1: {
            auto top = procs->topGPU(5);
            // Shares here compare client counts, not load: beside an app with 4 clients, one with
            // a single client gets 0.25. That is why the value column holds a word and not a
            // percentage.
            double scale = top.empty() ? 1 : std::max(double(top.front().gpuClients), 1.0);
            for (const auto& use : top)
                add(use, double(use.gpuClients) / scale,
                    use.name.find("WindowServer") != std::string::npos ? "tela" : "em uso");
            break;
        }
        case 2: {
            // The stats may be missing although the sampler is there. The floor of 1 avoids
            // dividing by zero, and the clamp in `add` then stops the bars at full.
            double total = std::max(stats ? stats->memTotal : 0, 1.0);
            for (const auto& use : procs->top(&AppUse::mem, 5)) add(use, use.mem / total, fmtBytes(use.mem));
            break;
        }
        default: {
            std::vector<AppUse> top;
            // The threshold is applied after the top four are taken, so the list may be shorter
            // than four or empty. Trickles of 50 KB/s or less don't count as activity.
            for (const auto& use : procs->top(&AppUse::disk, 4))
                if (use.disk > 50000) top.push_back(use);
            // The floor of 1 MB/s keeps a quiet disk from showing a full bar: a lone app at 200
            // KB/s gets 0.2.
            double scale = top.empty() ? 1e6 : std::max(top.front().disk, 1e6);
            for (const auto& use : top) add(use, use.disk / scale, fmtBytes(use.disk) + "/s");
            break;
        }
    }
    return rows;
}

// Tells "not measured yet" from "measured, nothing to show": a default `lastUpdate` means that no
// sample has arrived.
std::string PanelView::detailEmptyLine(int n) const {
    auto host = app.lock();
    ProcSampler* procs = host ? host->processSampler() : nullptr;
    if (!procs || procs->lastUpdate == ProcSampler::Date{}) return "Medindo…";
    return tile(n) == 3 ? "Nenhum app lendo ou gravando muito agora." : "Nada pesado agora.";
}

// Returns the text and whether it is a warning, which drawDetail paints amber. Swap must exceed 2
// GB to count as heavy; missing stats count as no swap and read as healthy.
std::pair<std::string, bool> PanelView::swapLine() const {
    auto host = app.lock();
    const SystemStats* stats = host ? host->systemStats() : nullptr;
    double swap = stats ? stats->swapUsed : 0;
    bool heavy = swap > 2e9;
    return {"Swap em " + fmtBytes(swap) +
                (heavy ? ": o computador está usando o disco como memória. Feche apps pesados para ganhar velocidade."
                       : ": saudável."),
            heavy};
}

// Same shape as swapLine: a note and its warning flag. Exactly 80 degrees is still healthy, and so
// is a missing reading.
std::pair<std::string, bool> PanelView::temperatureNote() const {
    auto host = app.lock();
    const SystemStats* stats = host ? host->systemStats() : nullptr;
    bool hot = stats && stats->gpuTemp > 80;
    return {hot ? "Está quente: deixe o gabinete respirar." : "Temperatura saudável.", hot};
}

// The searching line shows only until the first item is found. From then on the running total is
// shown, even while the scan continues.
std::string PanelView::junkHeader() const {
    auto host = app.lock();
    CareScan* care = host ? host->junkScan() : nullptr;
    if (care && care->scanning && care->items.empty()) return "PROCURANDO O QUE ACUMULOU…";
    return "ACUMULADO QUE DÁ PARA LIMPAR · " + fmtBytes(care ? care->total() : 0);
}

// Works in three steps that must stay in order: gather the values, paint through drawKept,
// register the click targets. Holding `host` locked to the end keeps it alive while the raw
// pointers obtained from it are in use.
void PanelView::drawDetail(int n, double pad) {
    auto host = app.lock();
    if (!host) return;
    // Normalised once here, so the table lookup and both kinds of switch below agree on the
    // drawer.
    n = tile(n);
    const DetailText& d = details[size_t(n)];
    const SystemStats* stats = host->systemStats();
    CareScan* care = host->junkScan();
    Color accent = detailAccent(n);
    Rect C = drawerCard(pad);
    Rect I = C.insetBy(12, 0);
    // Entrance progress from 0 to 1, multiplied into the alphas: e0 for the card and its heading,
    // e1 for the verdict and list heading, ef for the footer. Rows take stagger indexes from 2 and
    // junk lines from 9, so they follow in reading order.
    double e0 = stagger(0), e1 = stagger(1), ef = entranceAfter(0.4);

    // A short stem from the tile down towards the card.
    if (size_t(n) < tileRects.size()) {
        const Rect& t = tileRects[size_t(n)];
        // Grows downwards from 0 to 8 points as e0 rises. It lies above the card, outside the kept
        // area, so it is painted directly on each call.
        Path::roundedRect({t.midX() - 1, t.maxY(), 2, 8 * e0}, 1, 1).fill(accent.withAlpha(0.4 * e0));
    }

    // Everything the card shows, worked out first: the card is drawn again only when some of it
    // changes (a sample, a scan, the pointer over a row or pill, the entrance), and its key is
    // made of exactly these values.
    double figure = detailFigure(n);
    std::string figureText = fixedText(figure * 100, 0) + "%";
    Level lv = level(figure, d.moderate, d.high);
    // Matched by the words level() returns, so both places must change together; a label not
    // listed here takes the high verdict.
    const char* verdict = d.verdicts[lv.label == "Tranquilo" ? 0 : lv.label == "Moderado" ? 1 : 2];
    // A row with its place and progress for this frame. `icon` is never null: it points at a
    // cached image or at the shared empty one, which is tested with isNull().
    struct Row {
        DetailRow row;
        double e;
        Rect rect;
        const QImage* icon;
    };
    std::vector<Row> rows;
    double y = C.minY() + 108;
    for (DetailRow& row : detailRows(n)) {
        // The count before insertion serves as the index: the first row gets 2, the next 3.
        double ek = stagger(int(rows.size()) + 2);
        // Looked up before the row is moved into the list, since the move may leave its name and
        // path empty.
        const QImage* image = &icon(AppUse{row.name, row.path});
        // A row starts 6 points low and rises into place: at ek = 0.5 it is 3 points down. At 22
        // points high with a step of 24, settled rows keep a gap of 2.
        rows.push_back({std::move(row), ek, {C.minX() + 10, y + 6 * (1 - ek), C.width - 20, 22}, image});
        y += 24;
    }
    // Left blank when there are rows, so the waiting text can't change the key while it isn't
    // shown.
    std::string emptyLine = rows.empty() ? detailEmptyLine(n) : std::string();
    double F = C.maxY() - d.footer;
    Rect tipRect{C.minX() + 14, F + 2, I.width - 150, 26};
    Rect monitorPill{I.maxX() - 140, F + 4, 140, 26};
    Rect cleanPill{I.minX(), C.maxY() - 38, I.width * 0.58, 28};
    // The two pills and their gap of 8 fill the inner width exactly: for 300 points, 174 + 8 +
    // 118.
    Rect trashPill{I.minX() + I.width * 0.58 + 8, C.maxY() - 38, I.width * 0.42 - 8, 28};
    std::string footerLine, footerNote;
    bool footerWarns = false;
    // Points into the scan's own list, so it must not be kept beyond this call.
    struct Junk {
        const CareScan::Item* item;
        double e;
    };
    std::vector<Junk> junk;
    switch (n) {
        case 0:
            footerLine = "Dica: se um app fica acima de 100% por muito tempo, feche e abra de novo.";
            break;
        case 2:
            std::tie(footerLine, footerWarns) = swapLine();
            break;
        case 1:
            footerLine = fixedText(stats ? stats->gpuTemp : 0, 0) + "°C  ·  ventoinha " +
                         fixedText(stats ? stats->gpuFan : 0, 0) + "%  ·  " +
                         fixedText(stats ? stats->gpuPower : 0, 0) + " W  ·  memória de vídeo " +
                         fmtBytes(stats ? stats->vramUsed : 0);
            std::tie(footerNote, footerWarns) = temperatureNote();
            break;
        default:
            footerLine = junkHeader();
            for (size_t k = 0; care && k < std::min<size_t>(4, care->items.size()); ++k)
                junk.push_back({&care->items[k], stagger(int(k) + 9)});
            break;
    }

    // Whatever the painting below reads has to be in this key, directly or through a value that
    // determines it; otherwise an outdated picture stays on screen.
    std::string key = "detail";
    for (double value : {double(n), C.x, C.y, C.width, C.height, accent.red, accent.green, accent.blue, accent.alpha,
                         e0, e1, ef, double(footerWarns), double(rows.size()), double(junk.size())})
        keyAppend(key, value);
    keyAppend(key, figureText);
    // The label also stands for the level's colour and, together with n, for the verdict, so
    // neither is added.
    keyAppend(key, lv.label);
    keyAppend(key, emptyLine);
    for (const Row& r : rows) {
        // Hover goes in as yes or no and not as a position, so moving the pointer within one row
        // doesn't force a new picture. cacheKey() stands for the icon's pixels.
        for (double value : {r.e, r.rect.y, r.row.share, double(r.rect.contains(mouse)), double(r.icon->cacheKey())})
            keyAppend(key, value);
        keyAppend(key, r.row.name);
        keyAppend(key, r.row.value);
    }
    keyAppend(key, footerLine);
    keyAppend(key, footerNote);
    for (const Junk& j : junk) {
        keyAppend(key, j.e);
        keyAppend(key, j.item->name);
        keyAppend(key, j.item->detail);
        // Formatted as shown: a change too small to alter the text causes no repaint.
        keyAppend(key, fmtBytes(j.item->bytes));
    }
    for (const Rect& pill : {monitorPill, cleanPill, trashPill}) keyAppend(key, double(pill.contains(mouse)));

    // The card's stroke reaches half its width past the card.
    drawKept(key, C.insetBy(-1, -1), [&] {
        card(C, accent, e0);
        txt(QString::fromUtf8(d.title).toUpper().toStdString(), Font::system(9, Weight::bold), accent.withAlpha(e0),
            1.3)
            .drawAt({C.minX() + 14, C.minY() + 11});
        // Measured before the level badge is placed, because "7%" and "100%" differ in width and
        // the badge starts right after the figure.
        auto figureLabel = txt(figureText, Font::system(22, Weight::light), Color::hvText.withAlpha(e0));
        figureLabel.drawAt({C.minX() + 13, C.minY() + 25});
        auto label = txt(lv.label, Font::system(9.5, Weight::semibold), lv.color.withAlpha(e0));
        Rect pill{C.minX() + 20 + figureLabel.size().width, C.minY() + 33, label.size().width + 14, 16};
        Path::roundedRect(pill, 8, 8).fill(lv.color.withAlpha(0.13 * e0));
        label.drawAt({pill.minX() + 7, pill.minY() + 1.5});

        wrapped(verdict, Font::system(10.5), Color::hvText.withAlpha(0.85 * e1),
                {C.minX() + 14, C.minY() + 56, C.width - 28, 30});
        txt(d.header, Font::system(8.5, Weight::semibold), Color::hvDim.withAlpha(e1), 1.1)
            .drawAt({C.minX() + 14, C.minY() + 92});

        if (rows.empty())
            txt(emptyLine, Font::system(10.5), Color::hvDim.withAlpha(e1)).drawAt({C.minX() + 14, C.minY() + 112});
        for (const Row& r : rows) {
            const Rect& R = r.rect;
            double ek = r.e;
            if (R.contains(mouse)) Path::roundedRect(R, 6, 6).fill(Color::hvText.withAlpha(0.05));
            if (!r.icon->isNull()) {
                QPainter& painter = platform::currentPainter();
                painter.save();
                // Multiplied into the painter's present opacity, since an image has no colour
                // alpha to fade. The save and restore around it keep the fade from reaching the
                // next row.
                painter.setOpacity(painter.opacity() * ek);
                painter.drawImage(QRectF(R.minX() + 4, R.minY() + 3, 16, 16), *r.icon);
                painter.restore();
            } else {
                drawSymbol(symbol("gearshape", 10, Color::hvDim.withAlpha(ek)), {R.minX() + 12, R.midY()});
            }
            txt(r.row.name, Font::system(11, Weight::medium), Color::hvText.withAlpha(ek))
                .drawAt({R.minX() + 26, R.minY() + 4});
            auto value = txt(r.row.value, Font::system(10.5, Weight::medium), accent.withAlpha(ek));
            value.drawAt({R.maxX() - 6 - value.size().width, R.minY() + 4});
            // Runs from 120 to 66 points before the right edge, leaving the last 60 to the value
            // and its margin of 6.
            Rect track{R.maxX() - 120, R.midY() - 1.5, 54, 3};
            Path::roundedRect(track, 1.5, 1.5).fill(Color::hvBlueLight.withAlpha(0.14 * ek));
            // Grows with the row's entrance: a share of 0.5 ends at 27 of the 54 points. The
            // minimum of 3 keeps both round ends of radius 1.5 intact even for a share near zero.
            Rect bar{track.x, track.y, std::max(3.0, ek * std::min(r.row.share, 1.0) * 54), 3};
            platform::Gradient(Color::hvBlue.withAlpha(ek), accent.withAlpha(ek))
                .draw(Path::roundedRect(bar, 1.5, 1.5), 0);
        }

        platform::fillRect({C.minX() + 14, F - 6, C.width - 28, 1}, Color::hvBlueLight.withAlpha(0.12 * ef));
        switch (n) {
            case 0:
            case 2:
                // Three lines of 9 points, not two of 9.5: the desktop's font sets the tip wider
                // than the Mac's, and the footer has room below it.
                wrapped(footerLine, Font::system(9), (footerWarns ? Color::hvAmber : Color::hvDim).withAlpha(ef),
                        tipRect, 3);
                pillFace(monitorPill, "Monitor do sistema", false, Color::hvBlue, ef, {});
                break;
            case 1:
                txt(footerLine, Font::system(10, Weight::medium), Color::hvText.withAlpha(0.85 * ef))
                    .drawAt({C.minX() + 14, F + 2});
                txt(footerNote, Font::system(9.5), (footerWarns ? Color::hvAmber : Color::hvDim).withAlpha(ef))
                    .drawAt({C.minX() + 14, F + 18});
                break;
            default: {
                txt(footerLine, Font::system(8.5, Weight::semibold), Color::hvDim.withAlpha(ef), 1.1)
                    .drawAt({C.minX() + 14, F + 2});
                // The detail column starts 136 points in, or after the widest name where the
                // desktop's font sets one wider (up to 180 points; a longer name ends in "…").
                double names = 132;
                // Measured in the same font and weight as the names are drawn in below; a change
                // to one needs the other.
                for (const auto& shown : junk)
                    names = std::max(
                        names, txt(shown.item->name, Font::system(10.5, Weight::medium), Color::hvText).size().width);
                names = std::min(names, 176.0);
                // The left margin of 14, the name column and a gap of 4: the least width, 132,
                // gives the 136 points of name and gap, so the detail starts 150 from the card's
                // edge.
                const double detailX = C.minX() + 18 + names;
                for (size_t k = 0; k < junk.size(); ++k) {
                    const CareScan::Item& item = *junk[k].item;
                    double ek = junk[k].e;
                    double iy = F + 18 + 17 * double(k);
                    txt(item.name, Font::system(10.5, Weight::medium), Color::hvText.withAlpha(ek))
                        .drawLine({C.minX() + 14, iy, names, 14}, platform::Truncation::tail);
                    auto bytes = txt(fmtBytes(item.bytes), Font::system(10.5, Weight::semibold), accent.withAlpha(ek));
                    // The detail reaches 8 points short of its size rather than a fixed 60, and
                    // ends in "…" there.
                    double detailWidth = std::max(I.width - 210 - (detailX - C.minX() - 150),
                                                  I.maxX() - bytes.size().width - 8 - detailX);
                    txt(item.detail, Font::system(9.5), Color::hvDim.withAlpha(ek))
                        .drawLine({detailX, iy + 1, detailWidth, 13}, platform::Truncation::tail);
                    bytes.drawAt({I.maxX() - bytes.size().width, iy});
                }
                pillFace(cleanPill, "Limpar com segurança", true, Color::hvBlue, ef, "sparkles");
                pillFace(trashPill, "Esvaziar Lixeira", false, Color::hvBlue, ef, {});
                break;
            }
        }
    });

    // Kept apart from the painting, because that lambda doesn't run when the kept picture is
    // reused, and the pills would then lose their clicks. The rectangles must be the ones passed
    // to pillFace above.
    switch (n) {
        case 0:
        case 2:
            pillTarget(monitorPill, ef, openSystemMonitor);
            break;
        case 1:
            break;
        default:
            // The stored action holds a weak reference, so it neither prolongs the host's life nor
            // acts after the host is gone.
            pillTarget(cleanPill, ef, [weak = app] {
                if (auto h = weak.lock()) h->showCleaner();
            });
            // QPointer turns null when the view is destroyed, which makes a late click harmless.
            pillTarget(trashPill, ef, [view = QPointer<PanelView>(this)] {
                if (view) view->emptyTrash();
            });
            break;
    }
}

// Asks first, deletes on a separate thread, then returns to the main thread for whatever touches
// the view or the scan.
void PanelView::emptyTrash() {
    platform::Alert alert;
    alert.messageText = "Esvaziar a Lixeira?";
    alert.informativeText = "Os arquivos da Lixeira serão apagados de vez. Isso não mexe em nada fora da Lixeira.";
    alert.buttons = {"Esvaziar", "Cancelar"};
    // The answer is the button's index: only 0, "Esvaziar", goes on.
    if (alert.runModal() != 0) return;
    // A large Trash takes minutes: emptied off the main thread, the scan and the toast after.
    platform::detach([view = QPointer<PanelView>(this)] {
        // The platform function, not this method of the same name. Its result counts the items
        // that could not be removed, and it decides the toast's wording.
        size_t stayed = platform::emptyTrash();
        // The view may have been destroyed during the wait, so it is tested here, on the thread
        // that owns it, before use.
        platform::onMain([view, stayed] {
            if (!view) return;
            // With the host gone the new scan is skipped, but the result is still reported.
            if (auto host = view->app.lock())
                if (CareScan* care = host->junkScan())
                    care->refresh(true, [view] {
                        // Tested again, since this callback may run after the view has gone.
                        if (view) view->setNeedsDisplay();
                    });
            view->showToast(stayed == 0
                                ? "Lixeira esvaziada"
                                : "Lixeira esvaziada em parte · " + counted(stayed, "item ficou", "itens ficaram"));
            view->setNeedsDisplay();
        });
    });
}
