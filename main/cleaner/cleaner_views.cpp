/*
 * Paints the sidebar rows, the disk ring and the header band, and turns pointer events on a row
 * into hover state and a click callback. A row draws from the Category it points to: refresh()
 * passes the loading state on to the spinner, while draw() reads the texts and totals afresh. The
 * ring asks its capacity reader for new numbers at each paint and stores none of them.
 */
#include "main/cleaner/cleaner_views.h"

#include <algorithm>
#include <string>

#include "main/design/design.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/ui/symbol.h"

using platform::Font;
using platform::Point;
using platform::Rect;
using platform::Weight;

namespace {

// `text` with its right edge at `right` and its top at `top`.
void drawRightAligned(const platform::AttributedText& text, double right, double top) {
    text.drawAt({right - text.size().width, top});
}

void drawCentred(const platform::AttributedText& text, double centreX, double top) {
    text.drawAt({centreX - text.size().width / 2, top});
}

}  // namespace

CategoryRow::CategoryRow(const Rect& frame, QWidget* parent) : View(frame, parent) {
    // The spinner starts 46 from the right edge and is 36 wide, which leaves a margin of 10.
    spinner_ = new HVSpinner({frame.width - 46, 15, 36, 20});
    addSubview(spinner_);
    spinner_->setHidden(true);
}

// Needed after each change of the category's state: draw() does not touch the spinner, so without
// this call it would go on running or standing still as before.
void CategoryRow::refresh() {
    if (!category) return;
    if (category->state == CatState::loading) {
        spinner_->start();
    } else {
        spinner_->stop();
    }
    setNeedsDisplay();
}

void CategoryRow::mouseEntered(const platform::MouseEvent&) {
    over_ = true;
    setNeedsDisplay();
}

void CategoryRow::mouseExited(const platform::MouseEvent&) {
    over_ = false;
    setNeedsDisplay();
}

void CategoryRow::mouseUp(const platform::MouseEvent&) {
    if (onClick) onClick();
}

void CategoryRow::draw(const Rect&) {
    Rect card = bounds().insetBy(2, 2);
    platform::Path outline = platform::Path::roundedRect(card, 12, 12);
    // The selected look wins over the hover look.
    if (selected) {
        platform::Gradient(Color::hex(0x3F63DE, 0.35), Color::hex(0x3F63DE, 0.12)).draw(outline, 0);
        outline.stroke(Color::hvBlueLight.withAlpha(0.5), 1);
    } else if (over_) {
        outline.fill(Color::hex(0xE8EDFF, 0.05));
    }
    if (!category) return;

    if (auto icon = platform::Symbol::named(category->symbol, 14, Weight::regular)) {
        icon->drawAt({16, card.midY() - icon->size().height / 2}, selected ? Color::hvCyan : Color::hvBlueLight);
    }
    txt(category->title, Font::system(12, Weight::semibold), Color::hvText).drawAt({44, 10});
    txt(category->hint, Font::system(10), Color::hvDim).drawAt({44, 27});
    if (category->state != CatState::done) return;  // the spinner stands at the right end meanwhile

    double total = category->total();
    // The amber limit is exclusive: a total of exactly 20,000,000,000 bytes still gets the normal
    // text colour.
    drawRightAligned(txt(gbs(total), Font::system(12, Weight::semibold), total > 2e10 ? Color::hvAmber : Color::hvText),
                     card.maxX() - 12, 11);
    drawRightAligned(txt(std::to_string(category->items.size()), Font::system(9.5), Color::hvDim), card.maxX() - 12,
                     28);
}

DiskRingView::DiskRingView(const Rect& frame, QWidget* parent) : View(frame, parent) {
    capacity = [] { return Scan::capacity(Scan::home()); };
}

// No reading counts as total 1 and free 0, so the result is 1, a full ring. With total 500 and
// free 125 it is 1 - 125/500 = 0.75. A total of zero is replaced by 1 to keep the division
// defined.
double DiskRingView::usedFraction(const std::optional<Scan::Capacity>& reading) {
    double total = reading && reading->total > 0 ? reading->total : 1;
    double free = reading ? reading->free : 0;
    return 1 - free / std::max(total, 1.0);
}

void DiskRingView::draw(const Rect&) {
    auto reading = capacity ? capacity() : std::nullopt;
    double total = reading && reading->total > 0 ? reading->total : 1;
    double free = reading ? reading->free : 0;
    double used = usedFraction(reading);
    Point centre{bounds().midX(), bounds().midY()};
    // A stroke 14 wide is centred on its path and reaches 7 past the radius, so taking off 14
    // leaves 7 between the ring and the nearest edge of the view.
    double radius = std::min(bounds().width, bounds().height) / 2 - 14;

    platform::Path track;
    track.appendArc(centre, radius, 0, 360);
    track.setLineWidth(14);
    track.stroke(Color::hex(0x6E8BFF, 0.12));

    // From the top, clockwise on the screen.
    platform::Path arc;
    // Angles are in degrees. With 0.75 used the arc ends at -90 + 270 = 180, the left side of the
    // ring.
    arc.appendArc(centre, radius, -90, -90 + 360 * used);
    arc.setLineWidth(14);
    arc.setLineCap(platform::Path::LineCap::round);
    {
        platform::GStateScope state;
        platform::drawGlow(arc.strokedOutline(), Color::hvCyan.withAlpha(0.5), 14);
        arc.stroke(used > 0.92 ? Color::hvAmber : Color::hvCyan);
    }

    drawCentred(txt(gbs(free), Font::system(30, Weight::thin), Color::hvText), centre.x, centre.y - 30);
    drawCentred(txt("LIVRES DE " + gbs(total), Font::system(9.5, Weight::semibold), Color::hvDim, 1.4), centre.x,
                centre.y + 12);
    drawLogo({centre.x - 8, centre.y - 58, 16, 16}, Color::hvBlue);
}

void CleanerHeader::draw(const Rect&) {
    platform::Gradient(Color::hex(0x3F63DE, 0.35), Color::hex(0x070B1A, 0)).draw(bounds(), -20);
    drawLogo({22, 30, 20, 20}, Color::hvBlue);
    auto product = txt("HALVORA", Font::system(13, Weight::bold), Color::hvText, 2.6);
    product.drawAt({52, 26});
    // Starts 6 after the measured end of the first word, which itself begins at 52; the two
    // offsets have to move together.
    txt("ARMAZENAMENTO", Font::system(13), Color::hvDim, 2.6).drawAt({58 + product.size().width, 26});
    txt("Veja o que ocupa espaço e decida o que sai. Nada é apagado direto: vai para o Lixo e dá para recuperar.",
        Font::system(11.5), Color::hvDim)
        .drawAt({52, 48});
}
