/*
 * Builds a new panel for each showing, with a painted face and one button per option, and takes it
 * down again. A picked option and a click seen by the mouse monitor both end in close, which drops
 * the monitor and hands the panel over to a fade that deletes it. The panel member therefore
 * refers only to the current card, never to one that is fading out.
 */
#include "main/design/hv_choice_popover.h"

#include <algorithm>
#include <cmath>

#include "main/design/design.h"
#include "main/design/hv_button.h"
#include "platform/ui/gradient.h"
#include "platform/ui/symbol.h"

// The current card goes at once, without a fade. The guarded pointer is null if the panel is
// already gone, and deleting null does nothing.
HVChoicePopover::~HVChoicePopover() {
    monitor_.reset();
    delete panel_.data();
}

// A started row counts as a full one: 6 options give 2 rows and 158 points, 7 give 3 rows and 198.
double HVChoicePopover::height(size_t count) {
    double rows = std::ceil(double(count) / 3);
    return rows * 40 + 78;
}

platform::Point HVChoicePopover::place(const platform::Rect& anchor, const platform::Rect& visible, double height) {
    double y = anchor.maxY() + 8;
    // In y-up coordinates the top edge is the larger y. With a visible top of 900, an anchor from
    // 850 to 880 and a height of 158, the first try reaches 1046, so the card moves to 684 and
    // ends 8 points under the anchor.
    if (y + height > visible.maxY()) y = anchor.minY() - height - 8;
    double x = anchor.midX() - width / 2;
    x = std::max(x, visible.minX() + 8);
    x = std::min(x, visible.maxX() - width - 8);
    return {x, y};
}

platform::Rect HVChoicePopover::buttonFrame(size_t index) {
    // Index 4 is column 1 of row 1, at x 96 and y 104. The third column ends at 248, leaving the
    // same 16 points at the right as at the left.
    return {double(index % 3) * 80 + 16, double(index / 3) * 40 + 64, 72, 32};
}

void HVChoicePopover::show(const std::string& title, const std::string& subtitle, const std::vector<Option>& options,
                           const platform::Rect& near, std::optional<platform::Screen> on, Pick pick) {
    close();
    double cardHeight = height(options.size());
    if (!on) on = platform::Screen::main();
    platform::Rect visible = on ? on->macVisibleFrame() : platform::Rect{};
    platform::Point origin = place(near, visible, cardHeight);
    // Placed by the Mac's y-up rules above, converted to the desktop's coordinates once here.
    platform::Rect frame = platform::Screen::desktopFromMac({origin.x, origin.y, width, cardHeight});

    auto* card = new platform::Panel(frame);
    card->setLevel(platform::WindowLevel::popUpMenu);
    card->setHasShadow(true);
    auto* face = new ChoiceView({0, 0, width, cardHeight});
    face->title = title;
    face->subtitle = subtitle;
    card->setContentView(face);
    QPointer<HVChoicePopover> self(this);
    for (size_t i = 0; i < options.size(); ++i) {
        // The handler owns copies of the option and the callback, because the caller's list may be
        // gone by the time of the click. It closes before it calls back, so a callback that shows
        // another card does not have that one closed.
        auto* button =
            new HVButton(options[i].first, HVButton::Style::ghost, std::nullopt, [self, pick, option = options[i]] {
                if (self) self->close();
                if (pick) pick(option.first, option.second);
            });
        button->setFrame(buttonFrame(i));
        face->addSubview(button);
    }
    // Made transparent before it is ordered to the front, so that it does not flash at full
    // strength before the fade.
    card->setAlphaValue(0);
    card->orderFrontRegardless();
    card->animateAlpha(1, 0.16);
    panel_ = card;
    monitor_ = std::make_unique<platform::GlobalMouseMonitor>([self] {
        if (self) self->close();
    });
}

void HVChoicePopover::close() {
    monitor_.reset();
    if (!panel_) return;
    // Forgotten at once: a following show builds its own card while this one still fades.
    QPointer<platform::Panel> old = panel_;
    panel_ = nullptr;
    // The fade holds its own guarded pointer, as the panel may be destroyed before the fade ends.
    // Deletion is left to the event loop rather than done inside the panel's own animation
    // callback.
    old->animateAlpha(0, 0.12, [old] {
        if (!old) return;
        old->orderOut();
        old->deleteLater();
    });
}

void ChoiceView::draw(const platform::Rect&) {
    platform::Path shape = platform::Path::roundedRect(bounds().insetBy(1, 1), 16, 16);
    shape.fill(Color::hex(0x0A1024, 0.97));
    platform::Gradient(Color::hex(0x3F63DE, 0.22), Color::hex(0x070B1A, 0)).draw(shape, -60);
    shape.stroke(Color::hvLine, 1);
    if (auto cup = platform::Symbol::named("cup.and.saucer.fill", 13, platform::Weight::regular)) {
        cup->drawAt(platform::Point{16, 16}, Color::hvAmber);
    }
    // The texts start at x 40 to clear the symbol, and stay there when no symbol is found. Both
    // lie above the first button row at y 64.
    txt(title, platform::Font::system(12, platform::Weight::semibold), Color::hvText).drawAt(platform::Point{40, 14});
    txt(subtitle, platform::Font::system(10.5, platform::Weight::regular), Color::hvDim)
        .drawAt(platform::Point{40, 32});
}
