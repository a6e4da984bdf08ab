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

// ---- The extension's side: what a file manager asks of a menu extension

// Which menu the file manager builds: the items' context menu is the one our entries run from.
enum class MenuKind {
    contextualMenuForItems = 0,
    contextualMenuForContainer,
    contextualMenuForSidebar,
    toolbarItemMenu
};

// One entry of a menu: what it reads, the action it runs, its symbol (a system symbol name).
struct MenuItem {
    std::string title;
    std::string action;
    std::string symbol;
    bool operator==(const MenuItem&) const = default;
};
// A menu (its title is always empty here): its entries in order.
using Menu = std::vector<MenuItem>;

// The freedesktop icon name that stands for a system symbol ("link" is "insert-link"); the
// symbol itself when there is none.
std::string iconForSymbol(const std::string& symbol);

// The file manager's view of the extension: the folders it watches and the items selected
// where the menu was asked for (absolute paths, in selection order; none: no selection known).
class FinderSyncController {
public:
    std::vector<std::string> directoryURLs;
    std::optional<std::vector<std::string>> selectedItemURLs;
};

// A menu extension: the file manager asks it for a menu and runs the entries' actions.
class FinderSync {
public:
    virtual ~FinderSync() = default;
    virtual std::optional<Menu> menu(MenuKind kind) = 0;
    FinderSyncController& controller() { return controller_; }

private:
    FinderSyncController controller_;
};

// ---- The entries the file managers show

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

// The command of a Thunar custom action that runs `program` with `verb` on the selection: the
// program a shell word (Thunar splits the line as a shell does once it has put the quoted items
// for %F), "%" doubled so that no field code hides in it.
std::string thunarCommand(const std::filesystem::path& program, const std::string& verb);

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
// entries its file manager shows: KDE the service menus, Cinnamon the Nemo actions, XFCE the
// folder of Thunar's custom actions under `configHome`, any other the Nautilus scripts.
std::filesystem::path managementFolder(const std::string& currentDesktop, const std::filesystem::path& dataHome,
                                       const std::filesystem::path& configHome);
// $XDG_CONFIG_HOME when absolute, else ~/.config; none without a home folder.
std::optional<std::filesystem::path> configHome();

// Whether the user has our entries for the HLVMenu beside this program.
bool extensionEnabled();
// Opens, in the file manager, the folder of this desktop's entries (made when missing).
void showExtensionManagement();

}  // namespace platform
