// The drawer under the full panel, and the amber alert it holds while the job needs the user.

#include <algorithm>

#include "main/design/design.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/ui/gradient.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Point;
using platform::Rect;
using platform::Weight;

// The list is built anew from the model's look, control and status at each call, so its count and
// order can change between frames. Its first entry is the one drawAlert shows as the wide main
// button; without a model the list is empty.
std::vector<PanelButton> PanelView::alertButtons() const {
    if (!model) return {};
    return panel_actions::alertButtons(model->look, model->control(), model->st);
}

// The click targets of the previous frame go first, before the early return, so a closed drawer
// leaves none in drawerRects. The drawer being shown then adds its own while it draws.
void PanelView::drawDrawer(const Model& model, double pad, double blink) {
    drawerRects.clear();
    if (drawerT <= 0.01) return;
    if (shownDrawer.isDetail()) drawDetail(shownDrawer.index, pad);
    if (shownDrawer == Drawer::cafe()) drawCafe(pad);
    if (shownDrawer == Drawer::chat()) drawChat(pad);
    if (shownDrawer == Drawer::alert()) drawAlert(model, pad, blink);
}

void PanelView::drawAlert(const Model& model, double pad, double b) {
    // Cleared ahead of the returns below, so an alert that is not drawn yet cannot be clicked.
    buttonRects.clear();
    double t = ease(drawerT);
    double W = bounds().width;
    // Until the window has grown for the drawer there is no room to draw it in.
    if (t <= 0.01 || bounds().height <= panel_frame::fullSize.height + 20) return;
    auto [title, line] = model.alertText();

    double q = pad - 4;
    // The card slides down as it opens: its top goes from 6 above the full panel's lower edge at t
    // = 0 to 8 below it at t = 1.
    Rect card{q, panel_frame::fullSize.height + 8 - 14 * (1 - t), W - 2 * q, 114};
    Path cardPath = Path::roundedRect(card, 12, 12);
    cardPath.fill(Color::hvAmber.withAlpha(0.07 * t));
    cardPath.stroke(Color::hvAmber.withAlpha((0.2 + 0.25 * b) * t), 1);

    Point s{card.minX() + 20, card.minY() + 20};
    {
        // The scope ends with the sign, which keeps the glow off the texts and buttons drawn
        // afterwards.
        platform::GStateScope state;
        platform::setShadow(platform::Shadow{Color::hvAmber.withAlpha(t * b), 10});
        Path sign = Path::polygon({{s.x, s.y - 8}, {s.x + 9, s.y + 7}, {s.x - 9, s.y + 7}});
        sign.setLineJoin(Path::LineJoin::round);
        sign.fill(Color::hvAmber.withAlpha((0.55 + 0.45 * b) * t));
    }
    txt("!", Font::system(10, Weight::heavy), Color::hex(0x070B1A, t)).drawAt({s.x - 2, s.y - 5});
    txt(title, Font::system(12, Weight::semibold), Color::hvAmber.withAlpha(t))
        .drawAt({card.minX() + 38, card.minY() + 10});
    txt(line, Font::system(10.5), Color::hvText.withAlpha(0.8 * t))
        .drawLine({card.minX() + 38, card.minY() + 27, card.width - 48, 15}, platform::Truncation::tail);

    std::vector<PanelButton> buttons = alertButtons();
    if (buttons.empty()) return;
    Rect row = card.insetBy(10, 0);
    // The first button has a row to itself, so m counts those that share the second row. With
    // three buttons m is 2 and bw is (row.width - 8) / 2; with one button m is 0, and the test
    // avoids dividing by it.
    double m = double(buttons.size() - 1);
    double bw = m > 0 ? (row.width - 8 * (m - 1)) / m : 0;
    for (size_t i = 0; i < buttons.size(); ++i) {
        Rect r = i == 0 ? Rect{row.minX(), card.minY() + 50, row.width, 26}
                        : Rect{row.minX() + double(i - 1) * (bw + 8), card.minY() + 82, bw, 24};
        bool hover = r.contains(mouse);
        Path capsule = Path::roundedRect(r, r.height / 2, r.height / 2);
        platform::AttributedText label;
        if (i == 0) {
            double g = hover ? t : 0.9 * t;
            platform::Gradient(Color::hvAmber.withAlpha(g), Color::hex(0xFF8A3D, g)).draw(capsule, 0);
            label = txt(buttons[i].title, Font::system(11, Weight::semibold), Color::hex(0x1A1205, t));
        } else {
            capsule.fill(Color::hvText.withAlpha((hover ? 0.14 : 0.06) * t));
            capsule.stroke(Color::hvText.withAlpha((hover ? 0.45 : 0.22) * t), 0.8);
            label = txt(buttons[i].title, Font::system(10.5, Weight::medium), Color::hvText.withAlpha(t));
        }
        platform::Size size = label.size();
        label.drawAt({r.midX() - size.width / 2, r.midY() - size.height / 2});
        // Clicks count once the eased opening passes 0.8. The action is copied into the callback
        // because `buttons` dies when this method returns.
        if (t > 0.8) buttonRects.emplace_back(r, [this, action = buttons[i].action] { perform(action); });
    }
}
