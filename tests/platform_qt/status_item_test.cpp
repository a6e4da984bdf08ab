// The tray icon as a desktop sees it: registered with a StatusNotifier tray, its title,
// tooltip and drawn pixmaps, its menu read and pressed over dbusmenu, clicks; docked in an
// XEmbed tray with its rectangle; and nothing at all where there is no tray. Offscreen Qt has
// no tray, so every test runs itself again on a private Xvfb display under xcb.

#include "platform/ui/status_item.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/ui/graphics.h"
#include "platform/ui/menu.h"
#include "tests/platform_qt/events.h"
#include "tests/platform_qt/menu_rows.h"
#include "tests/platform_qt/xembed_tray.h"
#include "tests/support/status_watcher.h"
#include "tests/support/xvfb.h"

namespace {

using platform::Menu;
using platform::MenuItem;
using platform::Rect;
using platform::StatusItem;
using testing_ui::row;
using testing_ui::runFor;
using testing_ui::waitUntil;
using testsupport::StatusWatcher;
namespace tray = testsupport::tray;

const platform::Color accent(0x3F / 255.0, 0x63 / 255.0, 0xDE / 255.0);
constexpr uint32_t accentARGB = 0xFF3F63DE;

// The logo's stand-in: a square of the accent colour in the middle half of the icon.
void drawMark(const Rect& rect) {
    platform::fillRect(rect.insetBy(rect.width / 4, rect.height / 4), accent);
}

// True in the process that runs the test on a private X display. The offscreen parent starts
// Xvfb, runs this one test again in a child under xcb, and reports what the child found.
bool onPrivateDisplay() {
    if (QGuiApplication::platformName() == "xcb") return true;
    auto skip = [](const std::string& why) { [&] { GTEST_SKIP() << why; }(); };
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        skip("no session bus: run inside scripts/test");
        return false;
    }
    if (!testsupport::Xvfb::available()) {
        skip("needs Xvfb (package xvfb) for a tray on a private X display");
        return false;
    }
    testsupport::Xvfb server;
    if (!server.start()) {
        ADD_FAILURE() << "Xvfb gave no display";
        return false;
    }
    testsupport::runTestAgainOn(server);
    return false;
}

// Whether something on the session bus already plays the desktop's tray (a real desktop's bus).
bool desktopTrayOnTheBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int hasOwner = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", StatusWatcher::name) >= 0) {
        sd_bus_message_read(reply, "b", &hasOwner);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return hasOwner;
}

// Host calls block until the item answers from this thread's loop: they run beside it.
template <class Work>
auto offMain(Work work) -> decltype(work()) {
    return testsupport::whilePumping(std::move(work), [] { runFor(2); });
}

// The watcher must be on the bus before the first tray call of the process: Qt decides then.
#define START_TRAY(watcher)                                                                                        \
    if (!onPrivateDisplay()) return;                                                                               \
    if (desktopTrayOnTheBus()) GTEST_SKIP() << "a desktop tray already runs on this bus: run inside scripts/test"; \
    StatusWatcher watcher;                                                                                         \
    ASSERT_TRUE(watcher.running());                                                                                \
    ASSERT_TRUE(StatusItem::trayAvailable())

std::optional<StatusWatcher::Item> registeredItem(const StatusWatcher& watcher) {
    if (waitUntil([&] { return !watcher.items().empty(); }, 10000) < 0) return std::nullopt;
    return watcher.items().front();
}

TEST(StatusItemOnBus, RegistersWithItsTitleTooltipAndAnImageDrawnAtEverySize) {
    START_TRAY(watcher);
    std::multiset<double> drawnSides;
    {
        StatusItem item("HALVORA Cloud");
        item.setImage([&](const Rect& rect) {
            drawnSides.insert(rect.width);
            drawMark(rect);
        });
        item.setToolTip("HALVORA Cloud · em dia");
        EXPECT_EQ(item.toolTip(), "HALVORA Cloud · em dia");
        item.show();
        auto registered = registeredItem(watcher);
        ASSERT_TRUE(registered) << "the item never registered with the tray";
        EXPECT_EQ(registered->path, "/StatusNotifierItem");
        EXPECT_EQ(watcher.registrations().size(), 1u);

        auto state = offMain([&] { return tray::readItem(*registered); });
        ASSERT_TRUE(state);
        EXPECT_EQ(state->title, "HALVORA Cloud");
        EXPECT_EQ(state->id, "HALVORA Cloud");
        EXPECT_EQ(state->status, "Active");
        EXPECT_EQ(state->toolTipTitle, "HALVORA Cloud · em dia");
        // Every size up to 64 px, each drawn at its own size: the mark fills the middle half in
        // the colour drawn, untinted, and the corners stay clear.
        std::vector<int> sides;
        for (const auto& pixmap : state->icon) {
            sides.push_back(pixmap.width);
            SCOPED_TRACE(pixmap.width);
            ASSERT_EQ(pixmap.width, pixmap.height);
            ASSERT_EQ(pixmap.argb.size(), size_t(pixmap.width * pixmap.height));
            int side = pixmap.width;
            EXPECT_EQ(pixmap.at(side / 2, side / 2), accentARGB);
            EXPECT_EQ(pixmap.at(side / 4 + 1, side / 4 + 1), accentARGB);
            EXPECT_EQ(pixmap.at(0, 0) >> 24, 0u);
            EXPECT_EQ(pixmap.at(side - 1, side - 1) >> 24, 0u);
            EXPECT_EQ(pixmap.at(side / 4 - 2, side / 2) >> 24, 0u);
            EXPECT_GE(drawnSides.count(side), 1u) << "scaled from another size instead of drawn";
        }
        std::sort(sides.begin(), sides.end());
        EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48, 64}));

        // A later tooltip and image reach the host as they change.
        item.setToolTip("HALVORA Cloud · 2 novidades");
        item.setImage([](const Rect& rect) { platform::fillRect(rect, platform::Color(1, 0, 0)); });
        state = offMain([&] { return tray::readItem(*registered); });
        ASSERT_TRUE(state);
        EXPECT_EQ(state->toolTipTitle, "HALVORA Cloud · 2 novidades");
        ASSERT_FALSE(state->icon.empty());
        EXPECT_EQ(state->icon[0].at(0, 0), 0xFFFF0000u);
    }
    // The icon leaves the tray with the item.
    EXPECT_GE(waitUntil([&] { return watcher.items().empty(); }, 10000), 0);
}

TEST(StatusItemOnBus, TheHostGetsTheMenuUpdatedBeforeItShowsAndRunsTheRowPicked) {
    START_TRAY(watcher);
    std::vector<std::string> ran;
    int asked = 0;
    auto rows = [&](const std::string& status) {
        MenuItem statusRow = row(status);
        statusRow.enabled = false;
        MenuItem pause = row("Pausar sincronização", "", [&] { ran.push_back("pause"); });
        pause.checkable = true;
        pause.checked = true;
        return std::vector<MenuItem>{statusRow, MenuItem::separatorItem(),
                                     row("Abrir HALVORA Cloud", "o", [&] { ran.push_back("open"); }), pause,
                                     row("Sair", "q", [&] { ran.push_back("quit"); })};
    };
    Menu menu;
    menu.setItems(rows("Em dia"));
    menu.onAboutToShow = [&] {
        ++asked;
        menu.setItems(rows("Enviando 3 arquivos"));
    };
    StatusItem item("HALVORA Cloud");
    item.setImage(drawMark);
    item.setMenu(menu);
    item.show();
    auto registered = registeredItem(watcher);
    ASSERT_TRUE(registered);
    auto state = offMain([&] { return tray::readItem(*registered); });
    ASSERT_TRUE(state);
    EXPECT_EQ(state->menu, "/MenuBar");

    // A host asks the menu to get ready, then reads it: the rows set by onAboutToShow arrive.
    auto needsUpdate = offMain([&] { return tray::menuAboutToShow(registered->service, state->menu); });
    ASSERT_TRUE(needsUpdate);
    EXPECT_EQ(asked, 1);
    auto layout = offMain([&] { return tray::readMenu(registered->service, state->menu); });
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->size(), 5u);
    const auto& shown = *layout;
    EXPECT_EQ(shown[0].label, "Enviando 3 arquivos");
    EXPECT_FALSE(shown[0].enabled);
    EXPECT_EQ(shown[1].type, "separator");
    EXPECT_EQ(shown[2].label, "Abrir HALVORA Cloud");
    EXPECT_TRUE(shown[2].enabled);
    EXPECT_EQ(shown[2].shortcut, (std::vector<std::vector<std::string>>{{"Control", "O"}}));
    EXPECT_EQ(shown[2].toggleState, -1);
    EXPECT_EQ(shown[3].label, "Pausar sincronização");
    EXPECT_EQ(shown[3].toggleType, "checkmark");
    EXPECT_EQ(shown[3].toggleState, 1);
    EXPECT_EQ(shown[4].label, "Sair");
    EXPECT_EQ(shown[4].shortcut, (std::vector<std::vector<std::string>>{{"Control", "Q"}}));

    // Picking a row runs its action on the main loop; a disabled row runs nothing.
    EXPECT_TRUE(offMain([&] { return tray::menuEvent(registered->service, state->menu, shown[0].id); }));
    EXPECT_TRUE(offMain([&] { return tray::menuEvent(registered->service, state->menu, shown[4].id); }));
    EXPECT_GE(waitUntil([&] { return !ran.empty(); }), 0);
    runFor(50);
    EXPECT_EQ(ran, std::vector<std::string>{"quit"});
}

TEST(StatusItemOnBus, LeftAndMiddleClicksReachOnClickWithoutAnAnchor) {
    START_TRAY(watcher);
    std::vector<std::optional<Rect>> clicks;
    Menu menu;
    menu.setItems({row("Sair", "q")});
    StatusItem item("HALVORA Cloud");
    item.setImage(drawMark);
    item.setMenu(menu);
    item.onClick = [&](std::optional<Rect> anchor) { clicks.push_back(anchor); };
    item.show();
    auto registered = registeredItem(watcher);
    ASSERT_TRUE(registered);
    // The right click is the host's: it shows the menu and the app hears nothing.
    for (const char* member : {"Activate", "ContextMenu", "SecondaryActivate"}) {
        EXPECT_TRUE(offMain([&] { return tray::click(*registered, member, 1200, 10); })) << member;
    }
    EXPECT_GE(waitUntil([&] { return clicks.size() == 2; }), 0);
    runFor(50);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_FALSE(clicks[0]) << "a D-Bus host tells no rectangle";
    EXPECT_FALSE(clicks[1]);
    EXPECT_FALSE(item.geometry());
}

TEST(StatusItemOnBus, OnAnXEmbedTrayClicksGiveTheIconsRectangleAndTheRightClickTheMenu) {
    if (!onPrivateDisplay()) return;
    if (desktopTrayOnTheBus()) GTEST_SKIP() << "a desktop tray already runs on this bus: run inside scripts/test";
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "needs xdotool (package xdotool)";
    // No StatusNotifier watcher: Qt docks into the XEmbed tray, a strip at the top right.
    testing_ui::XEmbedTray strip(1000, 0, 280, 30);
    ASSERT_TRUE(strip.ok());
    ASSERT_TRUE(StatusItem::trayAvailable());
    std::vector<std::optional<Rect>> clicks;
    int asked = 0;
    Menu menu;
    menu.setItems({row("Em dia"), row("Sair", "q")});
    menu.onAboutToShow = [&] { ++asked; };
    StatusItem item("HALVORA Cloud");
    item.setImage(drawMark);
    item.setMenu(menu);
    item.onClick = [&](std::optional<Rect> anchor) { clicks.push_back(anchor); };
    item.show();
    const Rect expected{1000 + testing_ui::XEmbedTray::iconX, testing_ui::XEmbedTray::iconY, 22, 22};
    ASSERT_GE(waitUntil(
                  [&] {
                      strip.process();
                      return strip.docked() == 1 && item.geometry() == expected;
                  },
                  10000),
              0)
        << "icons docked: " << strip.docked();

    auto xdotool = [](const QStringList& arguments) { QProcess::execute("xdotool", arguments); };
    QString x = QString::number(int(expected.midX())), y = QString::number(int(expected.midY()));
    xdotool({"mousemove", x, y, "click", "1"});
    EXPECT_GE(waitUntil([&] { return clicks.size() == 1; }, 10000), 0);
    xdotool({"mousemove", x, y, "click", "2"});
    EXPECT_GE(waitUntil([&] { return clicks.size() == 2; }, 10000), 0);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], expected);
    EXPECT_EQ(clicks[1], expected);

    xdotool({"mousemove", x, y, "click", "3"});
    EXPECT_GE(waitUntil([&] { return menu.qt()->isVisible(); }, 10000), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(clicks.size(), 2u) << "the right click only opens the menu";
    menu.qt()->close();
}

TEST(StatusItemOnBus, WithoutATrayNothingShowsAndNothingFails) {
    if (!onPrivateDisplay()) return;
    if (desktopTrayOnTheBus()) GTEST_SKIP() << "a desktop tray already runs on this bus: run inside scripts/test";
    EXPECT_FALSE(StatusItem::trayAvailable());
    bool clicked = false;
    Menu menu;
    menu.setItems({row("Sair", "q")});
    StatusItem item("HALVORA Cloud");
    item.setImage(drawMark);
    item.setToolTip("HALVORA Cloud");
    item.setMenu(menu);
    item.onClick = [&](std::optional<Rect>) { clicked = true; };
    item.show();
    runFor(300);
    EXPECT_FALSE(item.geometry());
    EXPECT_EQ(item.toolTip(), "HALVORA Cloud");
    EXPECT_FALSE(clicked);
}

}  // namespace
