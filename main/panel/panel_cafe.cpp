// The keep-awake drawer: how long the computer stays awake, chosen from six chips that fly out
// of the toolbar's "cafe" tool; while it is on, the time left with a ring that empties and a
// pill that stops it.

#include <QPointer>
#include <algorithm>

#include "main/monitor/caffeine.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Point;
using platform::Rect;
using platform::Weight;

namespace {

// The "cafe" tool of this frame's toolbar, else where it stands in the panel.
Rect cafeTool(const std::vector<std::pair<Rect, std::string>>& tools, double pad) {
    // drawFull draws the toolbar before the drawer, so the rectangles searched here are from the
    // same frame.
    for (const auto& [rect, name] : tools)
        if (name == "cafe") return rect;
    return {pad, panel_frame::baseHeight, 40, 40};
}

}  // namespace

const std::vector<PanelView::CafeChip>& PanelView::cafeChips() {
    // Built once and returned by reference. The drawing loop and the width sum in cafeChipRect
    // both count on exactly six entries, so adding or removing one means changing them too. The
    // number is in hours, hence 24 for the day.
    static const std::vector<CafeChip> chips{{"1h", 1}, {"2h", 2}, {"3h", 3}, {"5h", 5}, {"8h", 8}, {"1 dia", 24}};
    return chips;
}

// Gives chip j's rectangle at this moment of its flight, together with its progress e, which
// drawCafe uses for opacity and for deciding when the chip can be clicked.
std::pair<Rect, double> PanelView::cafeChipRect(int j, double pad) const {
    Rect C = drawerCard(pad);
    Rect I = C.insetBy(12, 0);
    Rect T = cafeTool(toolRects, pad);
    // Six chips and five gaps of 6 fill the inner width: at 330 wide, w is 50 and s is 56, and 6 *
    // 50 + 5 * 6 = 330.
    double w = (I.width - 30) / 6, s = w + 6;
    // Index 0 is the card's own entrance in drawCafe, so the chips count from 1.
    double e = stagger(j + 1, 0.045, 0.32);
    Rect slot{I.minX() + j * s, C.minY() + 48, w, 28};
    double x0 = T.midX() - w / 2;
    // At e = 0 the chips are stacked under the middle of the tool, 12 above their row. At e = 0.5
    // a chip is halfway across and 6 above it; at e = 1 it sits in its slot.
    return {{x0 + (slot.x - x0) * e, slot.y - 12 * (1 - e), w, 28}, e};
}

// A host that is gone reads as keep-awake being off. The time left is asked for at each call, so
// the text follows the countdown as the drawer is redrawn.
std::pair<std::string, std::string> PanelView::cafeTexts() const {
    auto host = app.lock();
    const Caffeine* caffeine = host ? host->keepAwake() : nullptr;
    if (!host || !host->caffeineOn())
        return {"Manter o computador acordado", "Por quanto tempo? Bom para cópias longas e renderizações."};
    return {"Café ligado · o computador não dorme",
            "Faltam " + (caffeine ? caffeine->remainingText() : std::string()) + ". Escolha outro tempo ou pause."};
}

void PanelView::drawCafe(double pad) {
    auto host = app.lock();
    if (!host) return;
    const Caffeine* caffeine = host->keepAwake();
    bool on = host->caffeineOn();
    Rect C = drawerCard(pad);
    Rect I = C.insetBy(12, 0);
    Rect T = cafeTool(toolRects, pad);
    double e0 = stagger(0);

    // A thin line that grows from the tool down to the card.
    Path::roundedRect({T.midX() - 1, T.maxY() - 2, 2, (drawerTop() - T.maxY() + 6) * e0}, 1, 1)
        .fill(Color::hvAmber.withAlpha(0.35 * e0));
    card(C, Color::hvAmber, e0);
    auto [title, subtitle] = cafeTexts();
    txt(title, Font::system(12, Weight::semibold), Color::hvAmber.withAlpha(e0)).drawAt({C.minX() + 14, C.minY() + 10});
    txt(subtitle, Font::system(10), Color::hvText.withAlpha(0.7 * e0)).drawAt({C.minX() + 14, C.minY() + 27});

    if (on) {
        Point P{C.maxX() - 26, C.minY() + 24};
        Path full;
        full.appendArc(P, 11, 0, 360);
        full.stroke(Color::hvAmber.withAlpha(0.15 * e0), 2.5);
        // Clamped so that a fraction outside 0 to 1 cannot make the ring run past a full turn or
        // backwards.
        double left = caffeine ? std::clamp(caffeine->fractionLeft(), 0.0, 1.0) : 0;
        if (left > 0) {
            Path ring;
            // The start stays at 90 and the end moves back towards it as time runs out: with a
            // quarter left the arc runs from 90 to 0. At zero both ends would meet, so no ring is
            // drawn.
            ring.appendArc(P, 11, 90, 90 - 360 * left, true);
            ring.setLineCap(Path::LineCap::round);
            ring.stroke(Color::hvAmber.withAlpha(e0), 2.5);
        }
        drawSteam({P.x, P.y + 2}, 0.7);
    }

    for (int j = 0; j < 6; ++j) {
        const CafeChip& chip = cafeChips()[size_t(j)];
        auto [R, e] = cafeChipRect(j, pad);
        bool hovered = R.contains(mouse);
        Path shape = Path::roundedRect(R, 14, 14);
        shape.fill(Color::hvAmber.withAlpha((hovered ? 0.28 : 0.1) * e));
        shape.stroke(Color::hvAmber.withAlpha((hovered ? 0.9 : 0.4) * e), 0.9);
        auto label = txt(chip.label, Font::system(11, Weight::semibold),
                         (hovered ? Color::hex(0xFFFFFF) : Color::hvAmber).withAlpha(e));
        platform::Size size = label.size();
        label.drawAt({R.midX() - size.width / 2, R.midY() - size.height / 2});
        // The chips land later than other drawers' pills take clicks.
        if (e > 0.8)
            drawerRects.emplace_back(R, [view = QPointer<PanelView>(this), hours = chip.hours] {
                // The QPointer turns null when the view is destroyed, so a callback that outlives
                // it does nothing. The hours are copied, not read from the chip at click time.
                if (view) view->chooseCafe(hours);
            });
    }

    // While keep-awake is off there is nothing to stop, so neither the pill nor its click target
    // exists.
    if (on)
        pillButton({I.minX(), C.minY() + 86, I.width, 26}, "Pausar café · deixar o computador dormir", false,
                   Color::hvBlue, entranceAfter(0.4), "pause.fill", [view = QPointer<PanelView>(this)] {
                       if (view) view->pauseCafe();
                   });
}

// Also serves to change the time while keep-awake is already on: start is called again with the
// new hours, without a stop first.
void PanelView::chooseCafe(double hours) {
    if (auto host = app.lock())
        if (Caffeine* caffeine = host->caffeineControl()) caffeine->start(hours);
    // 24 hours or more is worded as "1 dia", while 5 gives "5 h".
    showToast("Café ligado · o computador fica acordado por " +
              (hours >= 24 ? std::string("1 dia") : fixedText(hours, 0) + " h"));
    setUserDrawer(Drawer::none());
}

// Reached from the pill, and like chooseCafe it ends by closing the drawer, so the toast is what
// remains to confirm the click.
void PanelView::pauseCafe() {
    if (auto host = app.lock())
        if (Caffeine* caffeine = host->caffeineControl()) caffeine->stop(false);
    showToast("Café pausado · o computador pode dormir");
    setUserDrawer(Drawer::none());
}
