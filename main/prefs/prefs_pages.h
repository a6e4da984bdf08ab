#pragma once
// The screenshot, network, notification, drives and sync pages of the preferences window, and
// what they need of the desktop and the disk: the settings program, the snooze's wording, the
// drives' free space, the cloud folder's top-level folders and its move.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/defaults.h"

class PrefsHost;
class HVButton;
class PrefsWindow;

namespace prefspages {

void shotsPage(PrefsWindow& window, PrefsHost& app);
void networkPage(PrefsWindow& window, PrefsHost& app);
void notificationsPage(PrefsWindow& window, PrefsHost& app);
void drivesPage(PrefsWindow& window, PrefsHost& app);
void syncPage(PrefsWindow& window, PrefsHost& app);

// A row's ghost button without symbol, sized to its title.
HVButton* ghostButton(const std::string& title, std::function<void()> action);

// The drives page's rows: the external volumes in their order, then each shared path not
// listed yet, once.
std::vector<std::string> drivePaths(const std::vector<std::string>& volumes, const std::vector<std::string>& shares);
// Free and total space of the file system holding `path`, or "Desconectado" when it cannot be read.
std::string driveDetail(const std::string& path);
// The node's state: its last error first, then whether a poll went through.
std::string nodeLine(const std::optional<std::string>& lastError, bool polled);
// The page's first line, the server address with every "https://" taken out.
std::string drivesNote(const std::string& server);

// The desktop's settings program opened on one of its panels, chosen by XDG_CURRENT_DESKTOP
// (":"-separated) among the programs `installed` says are there; empty when none is.
enum class SettingsPanel { network, notifications };
std::vector<std::string> settingsCommand(SettingsPanel panel, const std::string& desktop,
                                         const std::function<bool(const std::string&)>& installed);
// The ghost "Abrir Configurações" button of a row, opening `panel`.
HVButton* settingsButton(SettingsPanel panel);
// Starts that program; nothing happens when there is none.
void openSettings(SettingsPanel panel);

// The snooze row's detail: "Sem avisos até HH:mm." (local time) while `until` lies after
// `now`, else "Silencia tudo por um tempo.".
std::string snoozeDetail(const std::optional<platform::Date>& until, platform::Date now);

// What the server field does with the text typed into it; returns the text the field shows
// afterwards. Signs every saved account out (each request to the server that issued its
// token) before the new address is stored.
std::string changeServer(PrefsWindow& window, const std::string& typed);

// `path` with the home folder at its start written "~" (only a whole leading component).
std::string homeRelative(const std::string& path, const std::string& homeFolder);

// The sync page's folders: the folders in `root` (not those whose name starts with "."), then
// the names in `excluded`, then `cloudNames`, each in NFC and once; never the one-way backup's
// folder; in the file manager's order for pt_BR (case-insensitive, numbers by value).
std::vector<std::string> syncFolders(const std::string& root, const std::vector<std::string>& excluded,
                                     const std::vector<std::string>& cloudNames);
// A folder syncs while no entry of `excluded` is its name (compared in NFC).
bool folderSynced(const std::string& name, const std::vector<std::string>& excluded);
// "excluded" after a folder switch: switched on, without every entry naming the folder; off,
// with the name appended.
std::vector<std::string> excludedAfter(std::vector<std::string> excluded, const std::string& name, bool synced);

// Where moving the cloud folder `root` into the chosen folder `into` puts it: `into` + "/" +
// the root's name; `problem` set when something is there already or the place lies inside
// the cloud folder (also when reached through a link).
struct RootTarget {
    std::string path;
    std::optional<std::string> problem;
};
RootTarget rootTarget(const std::string& root, const std::string& into);

// The cloud folder's move to another file system: `from` copied (links as links, modes and
// times kept) into a hidden sibling of `to`, then renamed into place without replacing
// anything; `from` stays for the caller to remove once the new place is in use. A failure
// removes the copy and gives the system's text. Slow: never on the main thread.
std::optional<std::string> copyAcross(const std::string& from, const std::string& to);

}  // namespace prefspages
