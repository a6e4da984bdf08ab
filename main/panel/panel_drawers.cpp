// The drawers' common frame: the card they sit in, the staggered entrance of their elements,
// the pill buttons that register their clicks, wrapped text, the three-step load level,
// application icons and byte counts.

#include <QIcon>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <fstream>

#include "main/monitor/proc_sampler.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Rect;
using platform::Weight;

namespace {

// The "Icon" key of a desktop entry's main group; empty when the file is no desktop entry.
std::string desktopEntryIcon(const std::string& path) {
    if (!path.ends_with(".desktop")) return {};
    std::ifstream in(path);
    std::string line;
    bool mainGroup = false;
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave a '\r' after getline, which would spoil the heading
        // match and the icon's name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            // Every heading sets the flag anew, so an Icon key under another group, such as a
            // desktop action, is passed over.
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        // A cheap first test that also admits localised keys such as "Icon[pt]"; the exact
        // comparison below drops those.
        if (!mainGroup || !line.starts_with("Icon")) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "Icon") continue;
        std::string value = line.substr(equals + 1);
        // With nothing but spaces the search returns npos, and the erase then empties the value.
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return {};
}

}  // namespace

double PanelView::drawerTop() {
    return panel_frame::fullSize.height + 8;
}

// Spans the panel's width less a margin of pad - 4 on both sides: a pad of 16 leaves 12. The
// height belongs to the drawer in `shownDrawer` and also depends on whether caffeine is on.
Rect PanelView::drawerCard(double pad) const {
    double q = pad - 4;
    auto host = app.lock();
    double height = panel_frame::drawerHeight(shownDrawer, host && host->caffeineOn());
    return {q, drawerTop(), bounds().width - 2 * q, height - 14};
}

// Progress of one element, from 0 to 1. With a step of 0.05 and a duration of 0.25, index 2 starts
// at 0.1 and is complete at 0.35.
double PanelView::stagger(int index, double step, double dur) const {
    double u = (drawerAge() - index * step) / dur;
    // Not a number arises from 0 / 0, when the duration is zero and the element is just due; clamp
    // would pass it on into the alphas.
    u = std::isnan(u) ? 0 : std::clamp(u, 0.0, 1.0);
    // The second factor ties the elements to the drawer's own opening, so they fade along with it.
    return ease(u) * ease(std::clamp(drawerT, 0.0, 1.0));
}

void PanelView::card(const Rect& rect, const platform::Color& tint, double a) {
    Path shape = Path::roundedRect(rect, 12, 12);
    shape.fill(Color::hvText.withAlpha(0.04 * a));
    shape.stroke(tint.withAlpha(0.22 * a), 0.8);
}

// Face and click target in one call, for pills painted directly. A pill inside a kept drawing
// needs the two halves separately, as in drawDetail.
void PanelView::pillButton(const Rect& rect, const std::string& title, bool primary, const platform::Color& color,
                           double a, const std::string& symbolName, std::function<void()> action) {
    pillFace(rect, title, primary, color, a, symbolName);
    pillTarget(rect, a, std::move(action));
}

void PanelView::pillTarget(const Rect& rect, double a, std::function<void()> action) {
    // Still fading in: seen, but not yet a target.
    if (a > 0.6) drawerRects.emplace_back(rect, std::move(action));
}

// Only paints and registers no click, so it can run inside a kept drawing; the drawing's key must
// then include whether the pointer is over the pill.
void PanelView::pillFace(const Rect& rect, const std::string& title, bool primary, const platform::Color& color,
                         double a, const std::string& symbolName) const {
    bool hovered = rect.contains(mouse);
    Path shape = Path::roundedRect(rect, rect.height / 2, rect.height / 2);
    if (primary) {
        double k = (hovered ? 1 : 0.88) * a;
        platform::Gradient(color.withAlpha(k), Color::hvBlueLight.withAlpha(k)).draw(shape, 0);
    } else {
        shape.fill(Color::hvText.withAlpha((hovered ? 0.14 : 0.06) * a));
        shape.stroke(Color::hvText.withAlpha((hovered ? 0.45 : 0.2) * a), 0.8);
    }
    auto label = txt(title, Font::system(10.5, Weight::semibold), Color::hex(0xFFFFFF, a));
    platform::Size size = label.size();
    double x = rect.midX() - size.width / 2;
    if (!symbolName.empty()) {
        // The title moves 8 points right of centre to make room, and the symbol is centred 10
        // points before its new start.
        x += 8;
        drawSymbol(symbol(symbolName, 10, Color::hex(0xFFFFFF, a)), {x - 10, rect.midY()});
    }
    label.drawAt({x, rect.midY() - size.height / 2});
}

void PanelView::wrapped(const std::string& text, const Font& font, const platform::Color& color, const Rect& in,
                        int lines) {
    // The Mac's lines are 4 points taller than the font; the desktop's font may need more.
    auto shown = txt(text, font, color);
    double line = std::max(font.pointSize() + 4, txt("X", font, color).size().height);
    // The height of `in` isn't used: the box is as tall as the allowed lines. Three lines of 9
    // points get at least 39.
    shown.drawWrappedTruncating({in.x, in.y, in.width, line * lines});
}

PanelView::Level PanelView::level(double value, double moderate, double high) {
    if (value < moderate) return {"Tranquilo", Color::hvGreen};
    if (value < high) return {"Moderado", Color::hvCyan};
    return {"Alto", Color::hvAmber};
}

// Looks the icon up once per path and keeps the outcome, a failed lookup included, so repaints
// don't read the desktop entry again.
const QImage& PanelView::icon(const AppUse& use) {
    // Static because a reference to it is returned and must outlive the call.
    static const QImage none;
    if (!use.path) return none;
    auto cached = iconCache.find(*use.path);
    if (cached != iconCache.end()) return cached->second;
    QImage image;
    std::string name = desktopEntryIcon(*use.path);
    if (!name.empty()) {
        QString qname = QString::fromStdString(name);
        // An Icon value may be a full path or a name to be found in the current icon theme.
        QIcon themed = qname.startsWith('/') ? QIcon(qname) : QIcon::fromTheme(qname);
        // Drawn at the panel's scale 2 in a 16 x 16 point box.
        if (!themed.isNull()) image = themed.pixmap(QSize(16, 16), 2.0).toImage();
    }
    return iconCache.emplace(*use.path, std::move(image)).first->second;
}

// Decimal units, as in 1 MB = 1,000,000 bytes. Smaller amounts are shown in KB, so 50,000 gives
// "50 KB".
std::string PanelView::fmtBytes(double bytes) {
    if (bytes >= 1e9) return fixedText(bytes / 1e9, 1) + " GB";
    if (bytes >= 1e6) return fixedText(bytes / 1e6, 0) + " MB";
    if (!(bytes > 0)) bytes = 0;  // negative or not a number: no "-0" or "nan"
    return fixedText(bytes / 1000, 0) + " KB";
}
