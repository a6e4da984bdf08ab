// The "notif" page: the snooze that silences everything for a while, one switch per kind of
// notification, and the desktop's notification settings.

#include <charconv>
#include <ctime>

#include "main/account/prefs.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_host.h"
#include "main/prefs/prefs_pages.h"
#include "main/prefs/prefs_window.h"
#include "platform/task/task.h"

namespace prefspages {

namespace {

// One row of the "Avise sobre" section. The key is handed to the window's switch, while title and
// detail are the texts on screen.
struct Kind {
    const char* key;
    const char* title;
    const char* detail;
};

// The page walks this table in order, so a new entry here is all it takes to add a row.
constexpr Kind kinds[] = {
    {"nTransfer", "Transferências", "Cópia concluída, pausada ou com pendências."},
    {"nCloud", "Nuvem e HD", "Sincronizações grandes e HDs conectados."},
    {"nLinks", "Links", "Quando um link é copiado."},
    {"nBattery", "Bateria", "Avisos em 20%, 10% e 5%."},
    {"nCare", "Limpeza", "Quando caches e temporários acumulam."},
    {"nUpdate", "Atualizações", "Quando sai uma versão nova."},
};

// Pads to two digits: 7 becomes "07" and 42 stays "42". The buffer is ample for the hours and
// minutes passed in here.
void twoDigits(std::string& out, int value) {
    char digits[4];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    if (end - digits < 2) out += '0';
    out.append(digits, end);
}

// Seconds written in decimal digits; anything else (the first item's "x") is no number.
std::optional<long> seconds(const std::string& value) {
    long parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // The whole text must be consumed: "1800" gives 1800, while "30m" stops at the "m" and is
    // refused, as is a number too large for a long.
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    return parsed;
}

}  // namespace

// An end equal to now already counts as over. Only the local time of day is written, so eight
// hours chosen at 20:00 read "Sem avisos até 04:00." with no mention of the next day.
std::string snoozeDetail(const std::optional<platform::Date>& until, platform::Date now) {
    if (!until || *until <= now) return "Silencia tudo por um tempo.";
    std::time_t when = std::chrono::system_clock::to_time_t(*until);
    std::tm local{};
    ::localtime_r(&when, &local);
    std::string text = "Sem avisos até ";
    twoDigits(text, local.tm_hour);
    text += ':';
    twoDigits(text, local.tm_min);
    return text + ".";
}

void notificationsPage(PrefsWindow& window, PrefsHost&) {
    auto until = Prefs::d().dateFor("snoozeUntil");
    auto now = platform::clock().now();
    // The same test and the same instant as in snoozeDetail, so the menu's first item and the
    // detail text can't contradict each other.
    bool snoozed = until && *until > now;
    std::weak_ptr<PrefsWindow> weak = window.weak_from_this();
    // The menu is always built on "x", the item that names the present state; the other values are
    // durations in seconds.
    window.row("Soneca", snoozeDetail(until, now),
               window.pop({{snoozed ? "Ativada" : "Desativada", "x"},
                           {"30 minutos", "1800"},
                           {"1 hora", "3600"},
                           {"8 horas", "28800"},
                           {"Desligar", "0"}},
                          "x", [weak](const std::string& value) {
                              auto s = seconds(value);
                              if (!s) return;
                              // Counted from the moment of the choice, not from when the page was
                              // built, and it replaces a running snooze instead of extending it.
                              // "Desligar" adds 0 seconds: the stored end is the present instant,
                              // which the tests above treat as over.
                              auto end = platform::clock().now() + std::chrono::seconds(*s);
                              Prefs::d().set(
                                  "snoozeUntil",
                                  platform::Value(std::chrono::time_point_cast<platform::Date::duration>(end)));
                              // Building the page again reads the stored end back, which updates
                              // both the detail and the menu's first item.
                              if (auto self = weak.lock()) self->open(self->tab(), true);
                          }));
    window.section("Avise sobre");
    for (const Kind& kind : kinds) window.row(kind.title, kind.detail, window.sw(kind.key));
    window.row("Permissão do sistema", "Se nada aparecer, confira se o computador deixa o app avisar.",
               settingsButton(SettingsPanel::notifications));
}

}  // namespace prefspages
