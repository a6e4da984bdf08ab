// The full panel's body in system mode: this machine at a glance in four tiles, the processor
// and graphics names, and the line back to a transfer while one exists.

#include <QString>
#include <algorithm>

#include "main/design/design.h"
#include "main/monitor/caffeine.h"
#include "main/monitor/system_stats.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Rect;
using platform::Weight;

namespace {

// Below this much free space the disk tile turns amber.
constexpr double lowDisk = 6e10;

// The value is a share from 0 to 1. The history is borrowed from the SystemStats, so a tile must
// not outlive it; null means a bar is drawn instead of a sparkline.
struct Tile {
    std::string label;
    double value;
    std::string sub;
    const std::vector<double>* history;
    Color color;
};

// The order matters: a tile's position is the index that drawSystem() and mouseDown() pass to
// Drawer::detail, where 3 is the disk. A total of 0 gives a share of 0 instead of a division by
// zero; 250 GB free of 1000 gives 1 - 0.25 = 0.75 used.
std::vector<Tile> tilesOf(const SystemStats& s) {
    double memory = s.memTotal > 0 ? s.memUsed / s.memTotal : 0;
    double disk = s.diskTotal > 0 ? 1 - s.diskFree / s.diskTotal : 0;
    return {
        {"CPU", s.cpu, std::to_string(s.cores) + " núcleos", &s.cpuHistory, Color::hvCyan},
        {"GPU", s.gpu, "uso agora", &s.gpuHistory, Color::hvBlueLight},
        {"MEMÓRIA", memory, fixedText(s.memUsed / 1e9, 1) + " / " + fixedText(s.memTotal / 1e9, 0) + " GB", nullptr,
         Color::hvBlueLight},
        {"DISCO", disk, gbs(s.diskFree) + " livres", nullptr, s.diskFree < lowDisk ? Color::hvAmber : Color::hvCyan},
    };
}

}  // namespace

// Each tile starts 0.07 s after the one before and takes 0.45 s, so tile 3 runs from 0.21 s to
// 0.66 s, inside the 0.9 s that step() keeps redrawing after a mode change. A change time of
// Date::min() counts as infinitely long ago and clamps to 1.
double PanelView::tileEntrance(int i) const {
    double u = std::clamp((secondsSince(modeChangedAt) - 0.07 * i) / 0.45, 0.0, 1.0);
    return ease(u);
}

// Drawing also records tileRects and transferLineRect, which mouseDown() tests, so a layout change
// here moves the click areas too.
void PanelView::drawSystem(const Model& model, double e, double pad, double blink) {
    auto host = app.lock();
    if (!host) return;
    double W = bounds().width;
    const Caffeine* caffeine = host->keepAwake();
    if (host->caffeineOn())
        drawPill("CAFÉ · " + (caffeine ? caffeine->remainingText() : std::string()), Color::hvAmber, e, true);
    else
        drawPill("SISTEMA", Color::hvBlueLight, e, false);
    // These centres must match minCenter() and closeCenter(), which the click test uses.
    drawButton({W - 38, 22}, true, e);
    drawButton({W - 20, 22}, false, e);

    const SystemStats* stats = host->systemStats();
    // Four tiles with three gaps of 8: at W = 384 and a pad of 16, (384 - 32 - 24) / 4 = 82.
    double tw = (W - 2 * pad - 24) / 4;
    tileRects.clear();
    std::vector<Tile> tiles = stats ? tilesOf(*stats) : std::vector<Tile>{};
    for (int i = 0; i < int(tiles.size()); ++i) {
        const Tile& tile = tiles[i];
        Rect r{pad + i * (tw + 8), 42, tw, 74};
        // The resting place is recorded, not the moving d, so clicks count where the tile settles.
        tileRects.push_back(r);
        double a = tileEntrance(i);
        double w = tile.value * a;
        Rect d{r.x, r.y + (1 - a) * 10, r.width, r.height};
        bool selected = userDrawer_ == Drawer::detail(i);
        bool hovered = r.contains(mouse);  // where the tile ends up, even while it rises
        const Color& k = tile.color;

        platform::GStateScope tileState;
        platform::setAlpha(a);
        Path shape = Path::roundedRect(d, 10, 10);
        shape.fill(Color::hvText.withAlpha(selected ? 0.08 : hovered ? 0.06 : 0.035));
        if (selected) {
            // The inner scope keeps the glow off the text and strip drawn after it.
            platform::GStateScope glow;
            platform::setShadow(platform::Shadow{k.withAlpha(0.6), 8});
            shape.stroke(k.withAlpha(0.8), 1);
        } else {
            shape.stroke(Color::hvBlueLight.withAlpha(hovered ? 0.35 : 0.16), 0.8);
        }
        if (selected || hovered)
            drawSymbol(symbol(selected ? "chevron.up" : "chevron.down", 7, Color::hvDim),
                       {d.maxX() - 10, d.minY() + 11});
        txt(tile.label, Font::system(8, Weight::semibold), Color::hvDim, 1.2).drawAt({d.minX() + 8, d.minY() + 7});
        auto figure = txt(fixedText(w * 100, 0), Font::system(20, Weight::light), Color::hvText);
        figure.append(txt("%", Font::system(10), k));
        figure.drawAt({d.minX() + 7, d.minY() + 18});
        txt(tile.sub, Font::system(8), Color::hvDim)
            .drawLine({d.minX() + 8, d.minY() + 44, d.width - 12, 11}, platform::Truncation::tail);

        Rect strip{d.minX() + 8, d.maxY() - 14, d.width - 16, 8};
        if (tile.history) {
            sparkline(*tile.history, strip, k);
        } else {
            Path::roundedRect({strip.minX(), strip.maxY() - 3, strip.width, 3}, 1.5, 1.5)
                .fill(Color::hvBlueLight.withAlpha(0.14));
            // At least 3 wide, so that the rounded ends still show at a value near zero.
            platform::Gradient(Color::hvBlue, k)
                .draw(Path::roundedRect({strip.minX(), strip.maxY() - 3, std::max(w * strip.width, 3.0), 3}, 1.5, 1.5),
                      0);
        }
    }

    if (stats) {
        std::string names = stats->cpuName;
        if (!stats->gpuName.empty()) names += "  ·  " + stats->gpuName;
        txt(names, Font::system(9.5), Color::hvDim).drawLine({pad, 122, W - 2 * pad, 13}, platform::Truncation::tail);
    }

    // The way back to the job, while there is one.
    transferLineRect = {};
    // The rectangle is already empty here, so a line left from an earlier drawing cannot still be
    // clicked.
    if (!model.jobDir || model.look == Look::none) return;
    auto [label, c] = model.lookInfo();
    double p = model.fraction();
    // QString lowers accented letters too, which a byte-by-byte tolower would miss in UTF-8.
    std::string lower = QString::fromStdString(label).toLower().toStdString();
    Color color = model.needsAlert() ? c.withAlpha(c.alpha * (blink * 0.5 + 0.5)) : c;
    auto line = txt("⇄  " + model.st.name + " · " + fixedText(p * 100, 1) + "% · " + lower,
                    Font::system(9.5, Weight::medium), color);
    // A long job name would run past the panel's edge: the line ends in "…" there.
    double textWidth = std::min(line.size().width, W - 2 * pad);
    line.drawLine({pad, 137, W - 2 * pad, line.size().height}, platform::Truncation::tail);
    transferLineRect = {pad - 4, 134, textWidth + 8, 18};
    // The progress bar takes what the text leaves after a gap of 10: at W = 384, a pad of 16 and a
    // text 200 wide, w = 142, of which a job half done fills 71. With 20 or less the bar is left
    // out.
    double x1 = pad + textWidth + 10, w = W - 2 * pad - textWidth - 10;
    if (w > 20) {
        platform::fillRect({x1, 143, w, 2}, Color::hvBlueLight.withAlpha(0.14));
        platform::fillRect({x1, 143, w * p, 2}, c);
    }
}
