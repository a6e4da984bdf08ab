/*
 * Holds the fixed table from symbol names to glyphs of the icon font and looks names up in it by
 * binary search. The search relies on the table's order, so a new entry has to go in at its sorted
 * place. Entries are constants that live as long as the program, which lets callers keep pointers
 * to them.
 */
#include <algorithm>

#include "platform/ui/symbol.h"

namespace platform {

namespace {

// Sorted by name. Filled variants share a glyph with their plain form where the font has
// only one; the views set them apart by colour as well.
constexpr SymbolGlyph catalogue[] = {
    {"arrow.clockwise", "refresh", 0xE5D5},
    {"arrow.counterclockwise.icloud", "cloud_sync", 0xEB5A},
    {"arrow.down.app", "install_desktop", 0xEB71},
    {"arrow.down.circle.fill", "arrow_circle_down", 0xF181},
    {"arrow.left.arrow.right", "swap_horiz", 0xE8D4},
    {"arrow.triangle.2.circlepath", "sync", 0xE627},
    {"arrow.up", "arrow_upward", 0xE5D8},
    {"battery.0", "battery_0_bar", 0xEBDC},
    {"battery.100.bolt", "battery_charging_full", 0xE1A3},
    {"battery.75", "battery_5_bar", 0xEBD4},
    {"bell", "notifications_none", 0xE7F5},
    {"bell.fill", "notifications", 0xE7F4},
    {"bolt.horizontal.fill", "bolt", 0xEA0B},
    {"camera", "photo_camera", 0xE412},
    {"camera.viewfinder", "screenshot_monitor", 0xEC08},
    {"checkmark.circle", "check_circle_outline", 0xE92D},
    {"checkmark.icloud", "cloud_done", 0xE2BF},
    {"chevron.down", "expand_more", 0xE5CF},
    {"chevron.up", "expand_less", 0xE5CE},
    {"cup.and.saucer", "coffee", 0xEFEF},
    {"cup.and.saucer.fill", "local_cafe", 0xE541},
    {"doc.badge.plus", "note_add", 0xE89C},
    {"doc.fill", "insert_drive_file", 0xE24D},
    {"doc.on.doc", "content_copy", 0xE14D},
    {"doc.text.fill", "description", 0xE873},
    {"exclamationmark.icloud", "sync_problem", 0xE629},
    {"exclamationmark.triangle", "warning", 0xE002},
    {"externaldrive", "sd_storage", 0xE1C2},
    {"externaldrive.badge.plus", "library_add", 0xE02E},
    {"externaldrive.badge.wifi", "wifi_tethering", 0xE1E2},
    {"externaldrive.fill", "sd_storage", 0xE1C2},
    {"film.fill", "movie", 0xE02C},
    {"folder", "folder_open", 0xE2C8},
    {"folder.fill", "folder", 0xE2C7},
    {"gauge", "speed", 0xE9E4},
    {"gauge.medium", "speed", 0xE9E4},
    {"gearshape", "settings", 0xE8B8},
    {"globe", "public", 0xE80B},
    {"house", "home", 0xE88A},
    {"house.fill", "home", 0xE88A},
    {"icloud.and.arrow.down", "cloud_download", 0xE2C0},
    {"icloud.and.arrow.up", "cloud_upload", 0xE2C3},
    {"internaldrive", "storage", 0xE1DB},
    {"link", "link", 0xE157},
    {"lock", "lock", 0xE897},
    {"moon.zzz", "bedtime", 0xEF44},
    {"network", "lan", 0xEB2F},
    {"pause", "pause", 0xE034},
    {"pause.circle", "pause_circle_outline", 0xE036},
    {"pause.fill", "pause", 0xE034},
    {"person.2.badge.gearshape", "manage_accounts", 0xF02E},
    {"person.crop.circle", "account_circle", 0xE853},
    {"person.text.rectangle", "badge", 0xEA67},
    {"photo.fill", "image", 0xE3F4},
    {"play", "play_arrow", 0xE037},
    {"plus", "add", 0xE145},
    {"power", "power_settings_new", 0xE8AC},
    {"questionmark.circle", "help_outline", 0xE8FD},
    {"rectangle.portrait.and.arrow.right", "logout", 0xE9BA},
    {"shippingbox.fill", "inventory_2", 0xE1A1},
    {"sparkle.magnifyingglass", "manage_search", 0xF02F},
    {"sparkles", "auto_awesome", 0xE65F},
    {"square.grid.2x2.fill", "grid_view", 0xE9B0},
    {"trash", "delete_outline", 0xE92E},
    {"wifi.slash", "wifi_off", 0xE648},
};

}  // namespace

// Several names may carry one code point, as "house" and "house.fill" both do with 0xE88A, so a
// code point does not lead back to a single name.
std::span<const SymbolGlyph> symbolCatalogue() {
    return catalogue;
}

// Matches the whole name, case included; there is no fallback from a variant to its plain form. An
// unknown or empty name gives null, which callers must check.
const SymbolGlyph* findSymbol(std::string_view name) {
    // The comparison goes through string_view, so it is by character value and not by pointer. A
    // dot sorts before letters and digits, which is why "sparkle.magnifyingglass" stands before
    // "sparkles", and "battery.100.bolt" comes before "battery.75" because 1 is less than 7.
    auto found = std::lower_bound(std::begin(catalogue), std::end(catalogue), name,
                                  [](const SymbolGlyph& entry, std::string_view key) { return entry.name < key; });
    // lower_bound gives the first entry not less than the name, which need not be equal:
    // "bell.slash" lands on "bolt.horizontal.fill" and is turned down here. A name after
    // "wifi.slash" lands on the end, which must be tested first as it cannot be read.
    if (found == std::end(catalogue) || found->name != name) return nullptr;
    return found;
}

}  // namespace platform
