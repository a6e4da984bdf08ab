// The full panel: its frame (glass, edge, brand, the cross-fade between the bodies, toolbar,
// drawer, toast) and the transfer card that is its body in transfer mode.

#include <QString>
#include <cmath>

#include "main/design/design.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/fs/unicode_text.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Point;
using platform::Rect;
using platform::Weight;

namespace {

// Goes through QString because its upper-casing knows Unicode: "ç" becomes "Ç", which a
// byte-by-byte conversion of UTF-8 would miss.
std::string upper(const std::string& text) {
    return QString::fromStdString(text).toUpper().toStdString();
}

// `text` when shorter than `limit` characters as the user counts them, else its first
// `limit` − 2 and "…".
std::string cut(const std::string& text, size_t limit) {
    // Equal prefixes mean there is no character number `limit`. With a limit of 5, "abcd" gives
    // "abcd" twice and is kept, while "abcde" differs from "abcd" and becomes "abc…". The result
    // thus has at most limit - 1 characters.
    if (platform::firstGraphemes(text, limit) == platform::firstGraphemes(text, limit - 1)) return text;
    return platform::firstGraphemes(text, limit - 2) + "…";
}

}  // namespace

// Names of up to 22 characters stay whole; longer ones keep 21 and the ellipsis. The cut comes
// before the upper-casing, so it counts the characters of the name as given.
std::string PanelView::cardName(const std::string& name) {
    return upper(cut(name, 23));
}

// Shows the current part, or the source when no part is named. parts_done counts finished parts,
// so the one in progress is one more: 3 of 12 done reads "4/12". The minimum keeps 12 of 12 from
// reading "13/12", and a total of zero leaves the counter out.
std::string PanelView::detailText(const JobStatus& st) {
    std::string text = "▸ " + cut(st.part.empty() ? st.src : st.part, 41);
    if (st.parts_total > 0)
        text += "  ·  parte " + std::to_string(std::min(st.parts_done + 1, st.parts_total)) + "/" +
                std::to_string(st.parts_total);
    return text;
}

// Runs from the last change of mode and stays at its end value after 0.3 s, because the ratio is
// capped at 1.
double PanelView::modeFade() const {
    return ease(std::min(secondsSince(modeChangedAt) / 0.3, 1.0));
}

void PanelView::drawFull(const Model& model, double p, double e) {
    // Maps the sine from -1..1 to 0..1. The same value goes to the frame, the body and the drawer,
    // so their amber glows pulse in step.
    double q = std::sin(4 * phase) * 0.5 + 0.5;
    Path card = background(18);
    if (showAlert()) {
        platform::GStateScope state;
        platform::setShadow(platform::Shadow{Color::hvAmber.withAlpha(0.6 * q), 8});
        card.stroke(Color::hvAmber.withAlpha(0.5 * q + 0.35), 1.2);
    } else {
        card.stroke(Color::white(0.12 * e + 0.06), 1);
    }
    drawLogo({18, 16, 16, 16}, Color::hvBlue);
    auto brand = txt("HALVORA", Font::system(10.5, Weight::bold), Color::hvText, 2.2);
    brand.drawAt({42, 16});
    txt(mode == Mode::transfer ? "TRANSFER" : "CLOUD", Font::system(10.5), Color::hvDim, 2.2)
        .drawAt({brand.size().width + 48, 16});

    // The new body fades in as one picture over 0.3 s; header, toolbar and drawer stay.
    auto body = [&] {
        if (mode == Mode::system)
            drawSystem(model, e, 18, q);
        else
            drawTransferCard(model, p, e, q);
    };
    double f = modeFade();
    // Drawing through an image is needed only while the fade runs; afterwards the body is drawn
    // directly.
    if (f < 0.999)
        platform::drawAsOneImage({0, 0, bounds().width, panel_frame::baseHeight}, f, body);
    else
        body();

    // The order matters: the cafe drawer looks up its tool among this frame's toolbar rectangles,
    // and the toast comes last so that it lies over everything else.
    drawToolbar(18);
    drawDrawer(model, 18, q);
    drawToast();
}

void PanelView::drawTransferCard(const Model& model, double p, double e, double q) {
    double W = bounds().width;
    auto [label, c] = model.lookInfo();
    Look look = model.look;
    bool attention = model.needsAlert();

    // The state pill, glowing and blinking while the job needs the user.
    auto pillText = txt(label, Font::system(9, Weight::semibold), c, 1.4);
    // The 22 is 16 in front of the text, where the dot sits, and 6 behind it.
    double pw = pillText.size().width + 22;
    // The pill moves left as e grows to make room for the two buttons: its right end goes from W -
    // 18 at e = 0 to W - 54 at e = 1.
    double px = W - 18 - pw - 36 * e;
    Path pill = Path::roundedRect({px, 13, pw, 18}, 9, 9);
    pill.fill(c.withAlpha(0.12));
    pill.stroke(c.withAlpha(0.45), 1);
    if (attention) {
        platform::GStateScope state;
        platform::setShadow(platform::Shadow{c.withAlpha(0.8 * q), 10});
        pill.fill(c.withAlpha(0.25 * q));
    }
    // Three behaviours: a hard blink between 1 and 0.15 when the user is needed, a soft pulse
    // between 0.1 and 1 while copying or verifying, and a steady dot otherwise.
    double dot = 1;
    if (attention)
        dot = std::sin(6 * phase) > 0 ? 1 : 0.15;
    else if (look == Look::copying || look == Look::verifying)
        dot = std::sin(3 * phase) * 0.45 + 0.55;
    Path::oval({px + 8, 19.5, 5, 5}).fill(c.withAlpha(dot));
    pillText.drawAt({px + 16, 16});

    drawButton({W - 38, 22}, true, e);
    drawButton({W - 20, 22}, false, e);

    auto percent = txt(fixedText(p * 100, 1), Font::system(40, Weight::thin), Color::hvText);
    percent.append(txt("%", Font::system(18, Weight::light), Color::hvBlueLight));
    percent.drawAt({16, 40});

    auto rightAligned = [&](const platform::AttributedText& text, double y) {
        text.drawAt({W - 18 - text.size().width, y});
    };
    rightAligned(txt(cardName(model.st.name), Font::system(11, Weight::semibold), Color::hvText, 1.5), 50);
    rightAligned(txt(model.amountText(), Font::system(12), Color::hvDim), 67);

    // The bar: never narrower than its two rounded ends.
    Rect track{18, 98, W - 36, 8};
    Path::roundedRect(track, 4, 4).fill(Color::hvBlueLight.withAlpha(0.12));
    // At zero no bar is drawn, since the minimum width of 8 would look like progress. On a 364
    // wide track 1 % would be 3.64, so 8 is used.
    if (p > 0) {
        Rect bar{18, 98, std::max(track.width * p, 8.0), 8};
        Path barPath = Path::roundedRect(bar, 4, 4);
        // Copying, verifying and done run from blue through light blue to cyan or green. Other
        // looks run from blue straight to the state's own colour.
        std::vector<platform::Color> colors{Color::hvBlue};
        if (look == Look::copying || look == Look::verifying || look == Look::done) {
            colors.push_back(Color::hvBlueLight);
            colors.push_back(look == Look::done ? Color::hvGreen : Color::hvCyan);
        } else {
            colors.push_back(c);
        }
        {
            platform::GStateScope state;
            platform::setShadow(platform::Shadow{c.withAlpha(0.7), 10});
            platform::Gradient(colors).draw(barPath, 0);
        }
        if (look == Look::copying) {
            platform::GStateScope state;
            barPath.addClip();
            // The light band starts wholly left of the bar and leaves wholly at its right, once
            // per 2 units of phase. For a bar 300 wide its offset goes from -60 to 300; the clip
            // hides what sticks out.
            Rect band{bar.minX() - 60 + std::fmod(phase, 2.0) * 0.5 * (bar.width + 60), bar.minY(), 60, bar.height};
            platform::Gradient({Color::white(0), Color::white(0.55), Color::white(0)}).draw(band, 0);
        }
    }
    for (int k = 1; k <= 3; ++k)
        platform::fillRect({track.minX() + track.width * k / 4, track.maxY() + 4, 1, 3}, Color::hvText.withAlpha(0.18));

    // "DISCO" names the free space of this computer's disk: "COMPUTADOR", twice the word it
    // replaces, would cut the state on its left.
    auto free = txt("DISCO " + gbs(model.macFree) + " LIVRES", Font::system(9, Weight::medium),
                    look == Look::waitingSpace ? Color::hvAmber : Color::hvDim, 1);
    // Measured before the state line is drawn, so that line can be truncated 12 short of this text
    // instead of running into it.
    double freeWidth = free.size().width;
    rightAligned(free, 118);
    // A paused job can need attention too, but its line keeps the normal text colour.
    bool warns = attention && look != Look::paused;
    txt(model.line(false), Font::system(10.5), warns ? c : Color::hvText)
        .drawLine({18, 116, W - 36 - freeWidth - 12, 15}, platform::Truncation::tail);

    txt(detailText(model.st), Font::system(10), Color::hvDim).drawAt({18, 133});
}
