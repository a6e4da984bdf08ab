// The main panel's drawing: the choice of form, the shared primitives and the compact
// transfer strip.

#include <cmath>
#include <numbers>

#include "main/design/design.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/fs/unicode_text.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/text.h"

using platform::Font;
using platform::Path;
using platform::Point;
using platform::Rect;
using platform::Weight;

namespace {

// Paints the panel in one of three forms and supplies the small pieces they share, such as
// symbols, pills, round buttons, steam and sparklines. The entry point computes the progress
// fraction and the eased hover once and passes them down. Motion comes from `phase`, which the
// drawing code only reads, so a repaint at the same phase gives the same picture. The compact
// strip is layered from back to front: glass, bottom bar, ring, logo, alert outline, texts, and a
// status dot that gives way to a button on hover.
constexpr double pi = std::numbers::pi;

// The text colour made from its components at an alpha, as the drawings name it.
constexpr Color textAt(double a) {
    return Color::hvText.withAlpha(a);
}
constexpr Color blueLightAt(double a) {
    return Color::hvBlueLight.withAlpha(a);
}

// The status lines' colour set: the attention set without `paused`.
bool warns(const Model& model) {
    return model.look != Look::paused && model.needsAlert();
}

std::string decimal(long long value) {
    return std::to_string(value);
}

}  // namespace

// The area to repaint is ignored and the whole panel is drawn. Without a model nothing is painted,
// since the forms take it by reference.
void PanelView::draw(const Rect&) {
    if (!model) return;
    double p = model->fraction();
    double e = ease(hoverT);
    if (compact) {
        // The mode is checked here only for the compact strip; the full form is called the same
        // way in either mode.
        if (mode == Mode::system)
            drawCompactSystem(e);
        else
            drawCompact(*model, p, e);
    } else {
        drawFull(*model, p, e);
    }
}

// Returns the outline of the glass it has just drawn, so that the caller can stroke it or clip to
// the same shape.
Path PanelView::background(double radius) {
    return drawGlass(bounds(), radius);
}

// An unknown name gives no value instead of an error. drawSymbol accepts that and draws nothing,
// so the two can be chained without a check.
std::optional<PanelView::TintedSymbol> PanelView::symbol(const std::string& name, double size,
                                                         const platform::Color& color, Weight weight) {
    auto found = platform::Symbol::named(name, size, weight);
    if (!found) return std::nullopt;
    return TintedSymbol{*found, color};
}

void PanelView::drawSymbol(const std::optional<TintedSymbol>& image, Point center) {
    if (!image) return;
    platform::Size size = image->symbol.size();
    image->symbol.draw({center.x - size.width / 2, center.y - size.height / 2, size.width, size.height}, image->color);
}

// Sized from its label and anchored to the right edge: 18 points away at t = 0 and 54 at t = 1.
void PanelView::drawPill(const std::string& label, const platform::Color& color, double t, bool pulse) {
    auto text = txt(label, Font::system(9, Weight::semibold), color, 1.4);
    // 16 points to the left of the text, which hold the dot, and 6 to the right.
    double w = text.size().width + 22;
    double x = bounds().width - 18 - w - 36 * t;
    Path pill = Path::roundedRect({x, 13, w, 18}, 9, 9);
    pill.fill(color.withAlpha(0.12));
    pill.stroke(color.withAlpha(0.45), 1);
    // Swings between 0.1 and 1, so the pulsing dot never vanishes completely.
    double a = pulse ? 0.55 + 0.45 * std::sin(3 * phase) : 1;
    Path::oval({x + 8, 19.5, 5, 5}).fill(color.withAlpha(a));
    text.drawAt({x + 16, 16});
}

// Draws a minus or a cross inside a circle around c. As t goes from 0 to 1 the button fades in and
// grows from 70% to full size.
void PanelView::drawButton(Point c, bool minus, double t) {
    if (t <= 0.01) return;
    // Hover reaches 9 points from the centre, beyond the visible radius of at most 6, which makes
    // the small button easier to hit.
    bool hover = std::hypot(mouse.x - c.x, mouse.y - c.y) <= 9;
    double s = 0.7 + 0.3 * t;
    Path circle = Path::oval({c.x - 6 * s, c.y - 6 * s, 12 * s, 12 * s});
    circle.fill(textAt((hover ? 0.16 : 0.06) * t));
    circle.stroke(textAt((hover ? 0.45 : 0.22) * t), 0.8);
    double a = 2.4 * s;
    Path glyph;
    if (minus) {
        glyph.moveTo({c.x - a, c.y});
        glyph.lineTo({c.x + a, c.y});
    } else {
        glyph.moveTo({c.x - a, c.y - a});
        glyph.lineTo({c.x + a, c.y + a});
        glyph.moveTo({c.x + a, c.y - a});
        glyph.lineTo({c.x - a, c.y + a});
    }
    glyph.setLineCap(Path::LineCap::round);
    glyph.stroke(textAt((hover ? 1.0 : 0.75) * t), 1);
}

// Three wavy strands rise above p, scaled by k, each at its own stage of the same cycle.
void PanelView::drawSteam(Point p, double k) {
    for (int i = 0; i < 3; ++i) {
        double xBase = p.x + (i - 1) * 4.2 * k;
        double life = 0.33 * i + 0.9 * phase;
        // Keeps the fraction, so the cycle repeats: 1.23 becomes 0.23. The 0.33 offset per strand
        // spreads the three over the cycle.
        life -= std::floor(life);
        // Zero at both ends of the cycle, which hides the jump when a strand starts again at the
        // bottom.
        double alpha = 0.85 * std::sin(pi * life);
        Path strand;
        for (int j = 0; j <= 8; ++j) {
            // The strand climbs 6k over its life and is itself 7.2k tall (8 steps of 0.9k); the
            // sine bends it sideways.
            Point point{xBase + 1.3 * k * std::sin(5 * phase + 0.8 * j + i), p.y - 6 * k * life - 0.9 * k * j};
            if (j == 0)
                strand.moveTo(point);
            else
                strand.lineTo(point);
        }
        strand.setLineCap(Path::LineCap::round);
        strand.stroke(Color::white(std::max(0.0, alpha)), 1.1 * k);
    }
}

// Values are fractions of the height, clamped to 0 to 1, and are spread evenly over the width:
// five values across 100 points stand 25 apart.
void PanelView::sparkline(const std::vector<double>& values, const Rect& r, const platform::Color& color) {
    size_t n = values.size();
    // One point makes no line, and n - 1 below would divide by zero.
    if (n < 2) return;
    Path line;
    for (size_t i = 0; i < n; ++i) {
        double v = std::clamp(values[i], 0.0, 1.0);
        Point point{r.minX() + double(i) * r.width / double(n - 1), r.maxY() - v * r.height};
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    line.setLineJoin(Path::LineJoin::round);
    // Copied before the corners are added, so the fill is closed along the bottom while the stroke
    // follows the values alone.
    Path area = line;
    area.lineTo({r.maxX(), r.maxY()});
    area.lineTo({r.minX(), r.maxY()});
    area.close();
    platform::Gradient(color.withAlpha(0.28), color.withAlpha(0)).draw(area, -90);
    line.stroke(color, 1.2);
}

// Names of up to 12 graphemes stay whole; longer ones become 11 plus "…". Progress follows in
// bytes when a byte total is known, otherwise in files.
std::string PanelView::compactName(const Model& model) {
    const auto& st = model.st;
    std::string name = st.name;
    if (platform::firstGraphemes(name, 13) != platform::firstGraphemes(name, 12))
        name = platform::firstGraphemes(name, 11) + "…";
    if (st.total_bytes > 0) return name + " · " + gbsPair(st.bytes_done, st.total_bytes, "/");
    return name + " · " + decimal(static_cast<long long>(st.files_done)) + "/" +
           decimal(static_cast<long long>(st.files_total));
}

void PanelView::drawCompact(const Model& model, double p, double e) {
    Rect b = bounds();
    double w = b.width, h = b.height, r = h / 2;
    Point c{r + 2, r};
    // Ring and text positions follow from the height: at 44 points the centre is (24, 22), the
    // ring's radius 13, and the text starts at x = 52.
    double ringR = r - 9, x0 = 2 * r + 8;
    auto [label, color] = model.lookInfo();
    (void)label;
    Look look = model.look;

    Path card = background(r - 1);
    card.stroke(Color::white(0.12 * e + 0.06), 1);

    {
        platform::GStateScope state;
        // Cuts the bar's square ends to the card's rounded outline; the scope lifts the clip
        // before the ring is drawn.
        card.addClip();
        platform::fillRect({0, h - 3, w, 3}, blueLightAt(0.1));
        if (p > 0)
            platform::Gradient(Color::hvBlue, look == Look::copying ? Color::hvCyan : color)
                .draw(Rect{0, h - 3, w * p, 3}, 0);
    }

    Path track;
    track.appendArc(c, ringR, 0, 360);
    track.stroke(blueLightAt(0.16), 3);

    if (p > 0) {
        // The arc starts at the top, -90 degrees, so a quarter done ends at 0, on the right.
        double end = 360 * p - 90;
        Path arc;
        arc.appendArc(c, ringR, -90, end, false);
        arc.setLineCap(Path::LineCap::round);
        {
            // Confines the glow to the arc; otherwise the bright head and the logo would cast it
            // too.
            platform::GStateScope state;
            platform::setShadow(platform::Shadow{color.withAlpha(0.8), 6});
            arc.stroke(color, 3);
        }
        if (look == Look::copying) {
            double a = end * pi / 180;
            // The same centre, radius and end angle as the arc, so the dot sits on its tip. Its
            // radius breathes between 2.5 and 3.7.
            Point head{c.x + ringR * std::cos(a), c.y + ringR * std::sin(a)};
            double d = (std::sin(4 * phase) * 0.5 + 0.5) * 1.2 + 2.5;
            Path::oval({head.x - d, head.y - d, 2 * d, 2 * d}).fill(Color::white(0.95));
        }
    }

    drawLogo({c.x - 7, c.y - 7, 14, 14}, Color::hvBlue);

    if (model.needsAlert()) {
        // Drives both glow and outline: the outline's alpha swings between 0.3 and 0.85, so the
        // warning stays visible at its faintest.
        double g = std::sin(4 * phase) * 0.5 + 0.5;
        platform::GStateScope state;
        platform::setShadow(platform::Shadow{Color::hvAmber.withAlpha(0.7 * g), 8});
        card.stroke(Color::hvAmber.withAlpha(0.55 * g + 0.3), 1.2);
    }

    auto percent = txt(fixedText(p * 100, 1), Font::system(17, Weight::medium), Color::hvText);
    percent.append(txt("%", Font::system(11), Color::hvBlueLight));
    percent.drawAt({x0, 8});
    txt(compactName(model), Font::system(10, Weight::semibold), Color::hvDim)
        .drawAt({x0 + percent.size().width + 8, 14});
    // Uses warns() and not needsAlert(), so a paused transfer keeps the plain text colour even
    // when the card's outline pulses.
    txt(model.line(true), Font::system(10), warns(model) ? color : textAt(0.85)).drawAt({x0, 29});

    double blink = 1;
    // The wave runs from -0.1 to 1; the clamp turns its lowest part into a short dark pause and
    // keeps the alpha from going negative.
    if (look == Look::copying || look == Look::verifying || look == Look::waitingSpace)
        blink = std::max(0.0, std::sin(3 * phase) * 0.55 + 0.45);
    {
        platform::GStateScope state;
        platform::setShadow(platform::Shadow{color.withAlpha(color.alpha * (1 - e)), 8});
        // Centred at w - 22, like the button below: the dot fades out by 1 - e while the button
        // fades in by e.
        Path::oval({w - 26, h / 2 - 4, 8, 8}).fill(color.withAlpha(color.alpha * (1 - e) * blink));
    }
    drawButton({w - 22, h / 2}, false, e);
}
