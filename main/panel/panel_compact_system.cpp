// The compact strip in system mode: the processor's load as a ring round the logo, one line
// of figures and one status line, and the steaming cup while keep-awake runs.

#include <algorithm>

#include "main/design/design.h"
#include "main/monitor/caffeine.h"
#include "main/monitor/system_stats.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"

using platform::Font;
using platform::Path;
using platform::Point;
using platform::Weight;

// Figures read 0 % when the host or its statistics are absent, so the line keeps its three
// entries.
platform::AttributedText PanelView::figuresText() const {
    auto host = app.lock();
    const SystemStats* stats = host ? host->systemStats() : nullptr;
    double cpu = stats ? stats->cpu : 0, gpu = stats ? stats->gpu : 0;
    // Checked against zero before dividing, as a total not yet known would spoil the figure. 12
    // used of 16 gives 0.75, shown as "75%".
    double memory = stats && stats->memTotal > 0 ? stats->memUsed / stats->memTotal : 0;
    platform::AttributedText text;
    for (auto [label, value] : {std::pair{"CPU", cpu}, std::pair{"GPU", gpu}, std::pair{"RAM", memory}}) {
        text.append(txt(std::string(label) + " ", Font::system(9, Weight::semibold), Color::hvDim, 0.8));
        text.append(txt(fixedText(value * 100, 0) + "%   ", Font::system(13, Weight::medium), Color::hvText));
    }
    return text;
}

// The first match wins: a transfer needing the user, then keep-awake, then a running copy, then
// the plain name. An alert thus hides the time left, and keep-awake hides the copy's progress. The
// third value is letter spacing, widened for the name alone.
PanelView::StatusLine PanelView::compactSystemStatus() const {
    auto host = app.lock();
    if (model && model->jobDir && model->needsAlert())
        return {"transferência precisa de atenção · toque", Color::hvAmber, 0};
    if (host && host->caffeineOn()) {
        const Caffeine* caffeine = host->keepAwake();
        return {"café ligado · " + (caffeine ? caffeine->remainingText() : std::string()), Color::hvAmber, 0};
    }
    if (!model || model->look != Look::copying) return {"HALVORA CLOUD", Color::hvDim, 1.6};
    return {"transferindo " + model->st.name + " · " + fixedText(model->fraction() * 100, 1) + "%", Color::hvCyan, 0};
}

void PanelView::drawCompactSystem(double e) {
    auto host = app.lock();
    if (!host) return;
    const SystemStats* stats = host->systemStats();
    double w = bounds().width, h = bounds().height, r = h / 2;
    Point c{r + 2, r};
    // Everything follows from the strip's height. At 56 high, r is 28, the ring has radius 19
    // around x = 30, and the text starts at x = 64, clear of the ring.
    double ringR = r - 9, x0 = 2 * r + 8;

    Path card = background(r - 1);
    card.stroke(Color::white(0.12 * e + 0.06), 1);

    Path track;
    track.appendArc(c, ringR, 0, 360);
    track.stroke(Color::hvBlueLight.withAlpha(0.16), 3);
    // An idle processor still shows a stub of 1 % at the top.
    Path arc;
    // Subtracting 90 puts the start at the top: a load of 0.25 ends at 0, a quarter turn on, and
    // the 0.01 minimum spans 3.6 degrees.
    arc.appendArc(c, ringR, -90, std::max(stats ? stats->cpu : 0, 0.01) * 360 - 90);
    arc.setLineCap(Path::LineCap::round);
    arc.stroke(Color::hvCyan, 3);

    drawLogo({c.x - 7, c.y - 7, 14, 14}, Color::hvBlue);
    figuresText().drawAt({x0, 9});
    StatusLine status = compactSystemStatus();
    txt(status.text, Font::system(9.5, Weight::medium), status.color, status.kern).drawAt({x0, 30});

    // The cup and the button below share the right end of the strip, so the cup gives way once e
    // reaches 0.5.
    if (host->caffeineOn() && e < 0.5) {
        drawSymbol(symbol("cup.and.saucer.fill", 11, Color::hvAmber), {w - 24, h / 2 + 3});
        drawSteam({w - 25, h / 2 - 4}, 0.8);
    }
    drawButton({w - 22, h / 2}, false, e);
}
