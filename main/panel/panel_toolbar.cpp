// The full panel's toolbar of six tools under either body, and the toast above it.

#include <algorithm>

#include "main/design/design.h"
#include "main/monitor/battery_watch.h"
#include "main/monitor/caffeine.h"
#include "main/panel/panel_frame.h"
#include "main/panel/panel_view.h"
#include "main/transfer/model.h"
#include "platform/ui/graphics.h"

using platform::Font;
using platform::Path;
using platform::Rect;
using platform::Weight;

// Rebuilt for each drawing from the current state of the host and the view. The ids are the keys
// that toolClicked() matches, and mouseDown() looks for "cafe" by name.
std::vector<PanelView::Tool> PanelView::tools(double pad) const {
    auto host = app.lock();
    if (!host) return {};
    const Caffeine* caffeine = host->keepAwake();
    const BatteryWatch* battery = host->batteryWatch();
    bool awake = host->caffeineOn();
    // True only with a non-null pointer, which the reads of charging and percent below rely on.
    bool hasBattery = battery && battery->hasBattery;
    bool alerts = battery && battery->enabled();
    bool transfer = mode == Mode::transfer;
    bool chat = userDrawer_ == Drawer::chat();

    std::vector<Tool> list;
    auto add = [&](std::string id, std::string symbol, std::string label, const Color& color, bool active) {
        Tool tool;
        tool.id = std::move(id);
        tool.symbol = std::move(symbol);
        tool.label = std::move(label);
        tool.color = color;
        tool.active = active;
        list.push_back(std::move(tool));
    };
    add("cafe", awake ? "cup.and.saucer.fill" : "cup.and.saucer",
        awake ? (caffeine ? caffeine->remainingText() : std::string()) : "Café", awake ? Color::hvAmber : Color::hvDim,
        awake);
    // Without a battery the alert setting changes nothing here; with one, the percentage shows
    // only while alerts are on. The tool is never marked active, so its colour and label alone
    // tell the state.
    add("bateria",
        !hasBattery         ? "battery.0"
        : battery->charging ? "battery.100.bolt"
                            : "battery.75",
        !hasBattery ? "Bateria"
        : alerts    ? std::to_string(battery->percent) + "%"
                    : "Alerta off",
        hasBattery && alerts ? Color::hvGreen : Color::hvDim, false);
    add("disco", "internaldrive", "Armazenam.", Color::hvDim, false);
    add("transfer", "arrow.left.arrow.right", "Transferir", transfer ? Color::hvCyan : Color::hvDim, transfer);
    add("sistema", "gauge.medium", "Sistema", transfer ? Color::hvDim : Color::hvCyan, !transfer);
    add("ia", "sparkles", "Assistente", chat ? Color::hvCyan : Color::hvDim, chat);

    // Six equal tools across the width left by the pad, just under the body.
    double w = (bounds().width - 2 * pad) / 6;
    // With a width of 384 and a pad of 12, each tool is 60 wide; it stands from 160 to 200, inside
    // the toolbar's 156 to 204.
    for (size_t i = 0; i < list.size(); ++i) {
        Tool& tool = list[i];
        tool.rect = {pad + double(i) * w, panel_frame::baseHeight + 4, w, 40};
        tool.hover = tool.rect.contains(mouse);
        // For the coffee tool, active means the machine is kept awake, not that its drawer is
        // open, so its background follows the drawer or the pointer instead.
        bool drawerOpen = tool.id == "cafe" && userDrawer_ == Drawer::cafe();
        tool.background = tool.hover || drawerOpen || (tool.active && tool.id != "cafe");
        tool.iconColor = tool.hover && !tool.active ? platform::Color(Color::hvText) : tool.color;
    }
    return list;
}

void PanelView::drawToolbar(double pad) {
    auto host = app.lock();
    if (!host) return;
    double width = bounds().width;
    platform::fillRect({pad, panel_frame::baseHeight, width - 2 * pad, 1}, Color::hvBlueLight.withAlpha(0.12));
    // Refilled below with what is drawn, so that mouseDown() tests the places and ids on screen.
    toolRects.clear();
    for (const Tool& tool : tools(pad)) {
        const Rect& r = tool.rect;
        if (tool.background)
            Path::roundedRect(r.insetBy(3, 1), 9, 9).fill(Color::hvText.withAlpha(tool.hover ? 0.07 : 0.035));
        drawSymbol(symbol(tool.symbol, 13, tool.iconColor), {r.midX(), r.minY() + 15});
        if (tool.id == "cafe" && host->caffeineOn()) drawSteam({r.midX() - 1, r.minY() + 7}, 1);
        auto label = txt(tool.label, Font::system(8.5, Weight::medium), tool.iconColor.withAlpha(0.95), 0.4);
        label.drawAt({r.midX() - label.size().width / 2, r.minY() + 25});
        toolRects.emplace_back(r, tool.id);
    }
}

// The id must stay valid while an action redraws and refills toolRects, so mouseDown() passes a
// copy of the name.
void PanelView::toolClicked(const std::string& id) {
    auto host = app.lock();
    if (!host) return;
    if (id == "cafe") {
        // mouseDown() leaves this drawer open for a press on its own tool; closing it there would
        // make this toggle open it again.
        setUserDrawer(userDrawer_ == Drawer::cafe() ? Drawer::none() : Drawer::cafe());
    } else if (id == "bateria") {
        if (BatteryWatch* battery = host->batteryWatch()) {
            if (battery->hasBattery) {
                battery->setEnabled(!battery->enabled());
                // Read after the switch, so the toast names the new state.
                showToast(battery->enabled() ? "Alerta de bateria ligado (20%, 10%, 5%)"
                                             : "Alerta de bateria desligado");
            } else {
                showToast("Este computador não tem bateria · útil em notebooks");
            }
        }
    } else if (id == "disco") {
        host->showCleaner();
    } else if (id == "transfer") {
        if (model && model->jobDir) {
            if (mode == Mode::system) setMode(Mode::transfer);
            host->showTransferDetails();
        } else {
            host->showLauncher();
        }
    } else if (id == "sistema") {
        // Also runs when system mode is already on, where it still closes an open tile drawer.
        setMode(Mode::system);
    } else if (id == "ia") {
        setUserDrawer(userDrawer_ == Drawer::chat() ? Drawer::none() : Drawer::chat());
    }
    setNeedsDisplay();
}

void PanelView::drawToast() {
    if (!toast) return;
    double age = secondsSince(toast->shownAt);
    if (age > toastLife) {
        // While a toast is set, step() asks for a redraw on each tick, so dropping it lets the
        // panel slow down again.
        toast.reset();
        return;
    }
    // The smallest ramp wins: at an age of 0.075 s the fade-in gives 0.5, and 0.2 s before
    // toastLife the fade-out gives 0.5.
    double a = std::clamp(std::min({1.0, age / 0.15, (toastLife - age) / 0.4}), 0.0, 1.0);
    auto text = txt(toast->text, Font::system(10.5, Weight::medium), Color::hvText.withAlpha(a));
    platform::Size size = text.size();
    double w = size.width + 24;
    // The pill slides down its last 6 points as it fades in, and back up as it fades out.
    Rect pill{bounds().width / 2 - w / 2, toastTop - 6 * (1 - a), w, 22};
    Path shape = Path::roundedRect(pill, 11, 11);
    shape.fill(Color::hex(0x121A33, 0.96 * a));
    shape.stroke(Color::hvBlueLight.withAlpha(0.5 * a), 1);
    text.drawAt({pill.midX() - size.width / 2, pill.midY() - size.height / 2});
}
