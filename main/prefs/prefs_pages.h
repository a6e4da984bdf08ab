#pragma once
// The screenshot, network and notification pages of the preferences window, and what they
// need of the desktop: its settings program and the snooze's wording.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/defaults.h"

class App;
class HVButton;
class PrefsWindow;

namespace prefspages {

void shotsPage(PrefsWindow& window, App& app);
void networkPage(PrefsWindow& window, App& app);
void notificationsPage(PrefsWindow& window, App& app);
void drivesPage(PrefsWindow& window, App& app);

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
// The ghost "Abrir Ajustes" button of a row, opening `panel`.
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

}  // namespace prefspages
