#pragma once
// The file-manager menu extension as this desktop knows it: entries of the file managers' own
// kinds (Nautilus scripts, Nemo actions, a Dolphin service menu) that run HLVMenu with the
// selection, for the right-click menu on items. The app writes them at every start; whether
// they are in place is what the preferences window shows, and their folder is where the user
// manages them. Qt-free.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One entry of the menu: the verb HLVMenu takes, its title and its freedesktop icon name.
struct MenuEntry {
    std::string verb;   // "up", "link", "site"
    std::string title;  // "Enviar para o HALVORA Cloud", ...
    std::string icon;   // "document-send", ...
    std::string nemoFile;
    bool single = false;  // offered for one item only
};
// The three entries, in menu order.
const std::vector<MenuEntry>& menuEntries();

// One file the install writes: where, its whole text, its mode.
struct MenuFile {
    std::filesystem::path path;
    std::string text;
    mode_t mode = 0644;
};
// Every file that makes the entries run `program`, under `dataHome` ($XDG_DATA_HOME).
// `program` is quoted for each format, so no path of it changes what runs; none for a path that
// no format can carry (a line break, or not absolute).
std::optional<std::vector<MenuFile>> menuFiles(const std::filesystem::path& program,
                                               const std::filesystem::path& dataHome);

// $XDG_DATA_HOME when absolute, else ~/.local/share; none without a home folder.
std::optional<std::filesystem::path> dataHome();
// HLVMenu beside the running executable.
std::optional<std::filesystem::path> menuProgram();

// Writes each file of `menuFiles` atomically where its text or mode differs (the app moved),
// creating the folders. The failures in the system's words, one per file; empty when all are in
// place.
std::vector<std::string> installMenuEntries(const std::filesystem::path& program,
                                            const std::filesystem::path& dataHome);

// Whether the entries for `program` are all in place under `dataHome`, with their text and mode.
bool menuEntriesInPlace(const std::filesystem::path& program, const std::filesystem::path& dataHome);

// The folder where the desktop `currentDesktop` ($XDG_CURRENT_DESKTOP, ":"-separated) keeps the
// entries its file manager shows: KDE the service menus, Cinnamon the Nemo actions, any other
// the Nautilus scripts.
std::filesystem::path managementFolder(const std::string& currentDesktop, const std::filesystem::path& dataHome);

// Whether the user has our entries for the HLVMenu beside this program.
bool extensionEnabled();
// Opens, in the file manager, the folder of this desktop's entries (made when missing).
void showExtensionManagement();

}  // namespace platform
