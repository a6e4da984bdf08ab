// The account menu of the cloud view: the card that rises from the panel's bottom edge under
// the avatar, with the profile, the storage use and the entries for accounts, notifications,
// sync, the website, help, sign-out and quitting.

#include <time.h>

#include <algorithm>
#include <tuple>

#include "main/account/prefs.h"
#include "main/cloud/cloud_host.h"
#include "main/cloud/cloud_panel.h"
#include "main/design/design.h"
#include "main/sync/cloud_sync.h"
#include "platform/defaults/defaults.h"
#include "platform/task/task.h"
#include "platform/ui/graphics.h"
#include "platform/ui/path.h"
#include "platform/workspace/workspace.h"

using platform::Font;
using platform::Rect;
using platform::Weight;

namespace {

using Clock = std::chrono::system_clock;

// A local wall-clock time, comparable field by field.
using Wall = std::tuple<int, int, int, int, int, int>;

// The fields are kept raw, with the year counted from 1900 and the month from 0, so values from
// this function compare only with tuples built from a tm in the same way. The tuple's order is the
// order of the clock's readings, and tm_isdst is left out, so the same reading under two offsets
// compares equal.
Wall wall(time_t at) {
    struct tm local {};
    localtime_r(&at, &local);
    return {local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace

// Finds the instant at which the local clock reads 08:00 on the next calendar day. Adding 24 hours
// would be an hour off across a clock change, so the date is worked out in broken-down time and
// each candidate instant is read back through wall.
CloudView::Date CloudView::tomorrowAtEight(Date now) {
    time_t seconds = Clock::to_time_t(now);
    struct tm day {};
    localtime_r(&seconds, &day);
    // The calendar day after today's, whatever its length: mktime carries the 32nd into the month after.
    day.tm_mday += 1;
    // The fields may be out of range from here on: on 31 January tm_mday is 32, and the mktime
    // below turns that into 1 February. The other copies start from the same unnormalised day.
    day.tm_hour = 8, day.tm_min = 0, day.tm_sec = 0;
    struct tm normal = day;
    normal.tm_isdst = -1;
    mktime(&normal);  // only to learn the date it falls on
    Wall target{normal.tm_year, normal.tm_mon, normal.tm_mday, 8, 0, 0};
    // 08:00 under each of the day's offsets; of those that read back as 08:00, the first.
    std::optional<time_t> first;
    // mktime with the wrong offset still returns an instant, but one that reads an hour off. With
    // summer time in force, dst 0 typically yields 09:00 on the clock and is dropped by the
    // comparison with target, while dst 1 reads 08:00 and is kept. Where 08:00 occurs twice, both
    // pass and the earlier one wins.
    for (int dst : {0, 1}) {
        struct tm attempt = day;
        attempt.tm_isdst = dst;
        time_t at = mktime(&attempt);
        if (at != time_t(-1) && wall(at) == target && (!first || at < *first)) first = at;
    }
    if (!first) {
        // No 08:00 that day (the clock jumps over it): the first second the clock reads later.
        struct tm attempt = day;
        attempt.tm_isdst = -1;
        time_t guess = mktime(&attempt);
        time_t low = guess - 4 * 3600, high = guess + 4 * 3600;
        // A binary search over the 8 hours around the guess. At low the clock should still read
        // before the target and at high the target or later; each step halves the gap and keeps
        // that true. The 28800 seconds shrink to 1 in about 15 steps, leaving high on the first
        // second past the jump.
        while (low + 1 < high) {
            time_t middle = low + (high - low) / 2;
            (wall(middle) >= target ? high : low) = middle;
        }
        first = high;
    }
    return Clock::from_time_t(*first);
}

// Must agree with the layout in drawMenu: rows begin 124 points below the card's top and 14 points
// stay free under the last one, which makes 138. A row takes 29 and a separator 11. Nine rows and
// three separators, the shortest menu, give 138 + 261 + 33 = 432.
double CloudView::menuHeight(const std::vector<std::optional<MenuEntry>>& entries) {
    double height = 138;
    for (const auto& entry : entries) height += entry ? 29 : 11;
    return height;
}

// Stores the end of the snooze and folds the choices away while the menu itself stays open.
// Passing the distant past is how the snooze is switched off.
void CloudView::snooze(Date until) {
    Prefs::d().set("snoozeUntil", platform::Value(until));
    snoozeOpen = false;
    setNeedsDisplay();
}

// Builds the rows afresh for each drawing of the menu, with an empty optional standing for a
// separator line. The actions run on a later click, so they hold the view through a QPointer and
// the host weakly and test both before use; other values are captured as they stood when the row
// was drawn.
std::vector<std::optional<CloudView::MenuEntry>> CloudView::menuEntries() {
    std::vector<std::optional<MenuEntry>> entries;
    QPointer<CloudView> self(this);
    Account& account = Account::shared();
    const Color text = Color::hvText, dim = Color::hvDim;
    auto add = [&](std::string icon, std::string title, std::string right, Color color, std::function<void()> act) {
        entries.push_back(MenuEntry{std::move(icon), std::move(title), std::move(right), color, std::move(act)});
    };
    auto separator = [&] { entries.emplace_back(std::nullopt); };

    auto saved = account.saved();
    // Starts at 1, so the first saved account gets no row to switch to; with one account or none
    // saved the loop adds nothing. The action remembers the address, not the position, because the
    // list may have changed by the time of the click.
    for (size_t i = 1; i < saved.size(); ++i) {
        std::string email = saved[i].email;
        std::string name = saved[i].name && !saved[i].name->empty() ? *saved[i].name : email;
        add("person.crop.circle", name, "Trocar", text, [self, email] {
            if (!self) return;
            self->menuOpen = false;
            self->layoutLogin();
            Account::shared().use(email);
        });
    }
    add("plus", "Adicionar conta", "", text, [self] {
        if (self) self->startAdding();
    });
    separator();

    bool snoozed = Prefs::snoozed();
    add("moon.zzz", snoozed ? "Notificações em soneca" : "Soneca nas notificações", snoozeOpen ? "⌃" : "›", text,
        [self] {
            if (!self) return;
            self->snoozeOpen = !self->snoozeOpen;
            self->setNeedsDisplay();
        });
    if (snoozeOpen) {
        // The end time comes from a function, not a value, so that it is counted from the click. A
        // menu left open for ten minutes would otherwise give a snooze of 30 minutes only 20.
        auto choice = [&](const char* title, std::function<Date()> until) {
            add("", title, "", dim, [self, until] {
                if (self) self->snooze(until());
            });
        };
        choice("30 minutos", [] { return platform::clock().now() + std::chrono::seconds(1800); });
        choice("1 hora", [] { return platform::clock().now() + std::chrono::seconds(3600); });
        choice("Até amanhã às 8h", [] { return tomorrowAtEight(platform::clock().now()); });
        if (snoozed) choice("Desligar soneca", [] { return platform::distantPast; });
    }
    bool paused = Prefs::paused();
    std::weak_ptr<CloudHost> weakApp = host();
    // The action keeps the paused state the title was drawn from, so a click does what the row
    // said even if the pause has run out since. The preference is written before syncNow, so what
    // that call reads is already the new value.
    add(paused ? "play" : "pause", paused ? "Retomar sincronização" : "Pausar sincronização por 1 hora", "", text,
        [self, weakApp, paused] {
            Prefs::d().set(
                "pauseUntil",
                platform::Value(paused ? platform::distantPast : platform::clock().now() + std::chrono::seconds(3600)));
            if (auto app = weakApp.lock()) {
                if (CloudSync* sync = app->syncEngine()) sync->syncNow();
            }
            if (self) self->toggleMenu();
        });
    separator();

    Account::Me me = account.me;
    auto web = [&](const char* icon, const char* title, std::string page) {
        add(icon, title, "", text, [self, page] {
            Account::shared().openWeb(page);
            if (self) self->closeAll();
        });
    };
    if (me.admin) web("person.2.badge.gearshape", "Administração", "admin");
    web("person.text.rectangle", "Configurações da conta", "conta/geral");
    auto prefs = [&](const char* icon, const char* title, const char* right, std::optional<std::string> page) {
        // The panel is told to close first and the preferences open after it. The host is held
        // apart from the view, so the window can still open when the view is gone; std::nullopt
        // asks for no particular page.
        add(icon, title, right, text, [self, weakApp, page] {
            if (self) self->closeAll();
            if (auto app = weakApp.lock()) app->showPrefs(page);
        });
    };
    prefs("gearshape", "Preferências", "Ctrl+,", std::nullopt);
    prefs("arrow.triangle.2.circlepath", "Sincronização e armazenamento", "", std::string("sync"));
    add("questionmark.circle", "Ajuda", "", text, [self] {
        // An address that is not http or https opens nothing.
        platform::openURL(Account::server() + "/#faq");
        if (self) self->closeAll();
    });
    separator();
    // The address is copied into the action, so the account signed out is the one the card showed,
    // even if the current profile has changed by then. layoutLogin follows logout because it has
    // to place the fields for the account state that logout leaves.
    add("rectangle.portrait.and.arrow.right", "Sair desta conta", "", text, [self, email = me.email] {
        if (!self) return;
        self->menuOpen = false;
        Account::shared().logout(email);
        self->layoutLogin();
    });
    add("power", "Encerrar o HALVORA", "", text, [weakApp] {
        if (auto app = weakApp.lock()) app->quitApp();
    });
    return entries;
}

// Draws the dimmed background, then the card over it, and registers the click targets in the same
// order: the whole frame, the card, then the plan link and the rows. That order matters, as a
// later target has to win over the earlier one it lies on. Clearing rects first takes the clicks
// away from the rail, column and footer drawn underneath.
void CloudView::drawMenu(const Rect& r) {
    QPointer<CloudView> self(this);
    rects.clear();
    target(r, [self] {
        if (self) self->toggleMenu();
    });
    // Without a panel or a host there is no card, but the full-frame target is already in place,
    // so a click still closes the menu.
    if (!owner.lock() || !host()) return;

    auto entries = menuEntries();
    // Progress through the 0.2-second opening, limited to 0 ... 1; the lower limit matters when
    // the system clock is set back after menuAt. The cubic below eases both ends: after 0.05 s, s
    // is 0.25 and a is about 0.16, and after 0.1 s both are 0.5.
    double s = std::min(std::chrono::duration<double>(Clock::now() - menuAt).count() / 0.2, 1.0);
    s = std::max(s, 0.0);
    double a = s * s * (3 - 2 * s);
    platform::Path::roundedRect(r.insetBy(1, 1), 20, 20).fill(platform::Color::black(0.34 * a));

    double width = r.width - 82, height = menuHeight(entries);
    // The card ends 18 points above the bottom edge and rises its last 10 points as a goes to 1.
    // In a 560-point view a 432-point card starts at y 120 and settles at 110.
    Rect card{66, r.height - 18 - height + (1 - a) * 10, width, height};
    menuCard = card;
    Account::Me me = Account::shared().me;

    // The area is one point larger on each side, so that the border stroked along the card's edge
    // is not cut off.
    platform::drawAsOneImage(card.insetBy(-1, -1), a, [&] {
        platform::Path shape = platform::Path::roundedRect(card, 16, 16);
        // The Mac blurs what lies under the card; here the panels' opaque dark backing stands in,
        // so no row of the list behind shows through.
        shape.fill(Color::hvBacking.withAlpha(1));
        shape.fill(Color::hex(0x101A40, 0.97));
        shape.stroke(Color::hex(0xAEBBFF, 0.25), 1);
        target(card, nullptr);  // the card's empty parts take the click and do nothing

        double left = card.minX(), top = card.minY();
        drawAvatar(me, {left + 14, top + 14, 42, 42});
        txt(me.name.empty() ? me.email : me.name, Font::system(13.5, Weight::semibold), platform::Color::white())
            .drawLine({left + 66, top + 15, width - 80, 18}, platform::Truncation::tail);
        txt(me.workspace(), Font::system(11), Color::hvDim)
            .drawLine({left + 66, top + 35, width - 80, 18}, platform::Truncation::tail);

        // A quota of 0 means the figures are not there yet: the bar stays empty and the text below
        // says the space is being checked. The test also avoids dividing by zero, and use beyond
        // the quota is held at a full bar.
        double fraction = me.quota > 0 ? std::min(me.used / me.quota, 1.0) : 0;
        Rect track{left + 14, top + 74, width - 28, 6};
        platform::Path::roundedRect(track, 3, 3).fill(platform::Color::white(0.12));
        if (fraction > 0) {
            // At least 6 points wide, so the two rounded ends of radius 3 have room. On a
            // 290-point track 1% would be 2.9 points and is drawn as 6.
            platform::Path::roundedRect({track.minX(), track.minY(), std::max(fraction * track.width, 6.0), 6}, 3, 3)
                .fill(fraction > 0.9 ? Color::hvAmber : Color::hvCyan);
        }
        double line = track.maxY() + 8;
        std::string usage = me.quota > 0 ? size(me.used) + " de " + size(me.quota) : "Conferindo o espaço…";
        txt(usage, Font::system(11), Color::hvDim).drawAt({track.minX(), line});
        auto plans = txt("Ver planos", Font::system(11, Weight::semibold), Color::hvCyan);
        double plansWidth = plans.size().width;
        plans.drawAt({track.maxX() - plansWidth, line});
        // The clickable area reaches past the small text, 6 points to each side and 5 above it.
        target({track.maxX() - plansWidth - 6, line - 5, plansWidth + 12, 26}, [self] {
            Account::shared().openWeb("conta/plano");
            if (self) self->closeAll();
        });
        platform::fillRect({left, top + 118, width, 1}, platform::Color::white(0.08));

        double y = top + 124;
        // The steps of y, 29 for a row and 11 for a separator, are the ones menuHeight adds up;
        // changing one without the other makes the rows run out of the card or leaves a gap.
        for (auto& entry : entries) {
            if (!entry) {
                platform::fillRect({left, y + 5, width, 1}, platform::Color::white(0.08));
                y += 11;
                continue;
            }
            Rect row{left + 6, y, width - 12, 29};
            if (row.contains(mouse)) platform::Path::roundedRect(row, 8, 8).fill(platform::Color::white(0.09));
            if (!entry->icon.empty()) {
                // Rows in the normal text colour get a blue icon, while another colour is passed
                // on to the icon as well.
                Color tint = entry->color == Color::hvText ? Color::hvBlueLight : Color(entry->color);
                sym(entry->icon, 12.5, tint, {row.minX() + 18, row.midY()});
            }
            txt(entry->title, Font::system(12.5), entry->color).drawAt({row.minX() + 36, row.midY() - 8});
            if (!entry->right.empty()) {
                auto hint = txt(entry->right, Font::system(11), Color::hvDim);
                hint.drawAt({row.maxX() - 10 - hint.size().width, row.midY() - 7});
            }
            // The action is moved out of the entry, which is why the loop takes the entries by
            // non-const reference. They are rebuilt at the next drawing, so nothing reads the
            // emptied function again.
            target(row, std::move(entry->act));
            y += 29;
        }
    });
}
