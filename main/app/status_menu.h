#pragma once
// The status menu as a pure function of the state of the moment: the tray menu is rebuilt from
// this every time it opens, so it never shows a stale job, account, update or keep-awake line.

#include <optional>
#include <string>
#include <vector>

#include "main/transfer/look.h"

// What a row does when chosen; `none` rows are disabled.
enum class MenuAction {
    none,
    menuTransfer,
    openCloudPanel,
    menuSite,
    openCloudFolder,
    openPrefs,
    menuUpdate,
    togglePanel,
    menuSystem,
    menuAssistant,
    menuStorage,
    menuCafe,
    menuNew,
    toggleLogin,
    quitApp,
};

struct MenuRow {
    std::string title;  // empty for a separator
    std::string key;    // one character, pressed with the platform's command modifier
    MenuAction action = MenuAction::none;
    bool enabled = false;
    bool checked = false;
    bool separator = false;
    bool operator==(const MenuRow&) const = default;
};

struct MenuState {
    bool signedIn = false;
    std::string email;  // the active profile's e-mail
    // The job line: shown when there is a job folder and its state is not `none`.
    bool hasJob = false;
    Look look = Look::none;
    std::string jobName;
    double fraction = 0;    // 0...1
    std::string lookLabel;  // the state's label, such as "COPIANDO"
    // The statistics line.
    double cpu = 0, gpu = 0;                         // 0...1
    double memUsed = 0, memTotal = 0, diskFree = 0;  // bytes
    bool keepAwakeOn = false;
    std::string keepAwakeRemaining;
    std::optional<std::string> updateVersion;  // the release found, when there is one
    bool panelVisible = false;
    bool loginEnabled = false;
};

// Every row in menu order, shown or not (23 rows).
std::vector<MenuRow> menuRows(const MenuState& state);
// The rows the menu shows: the job line only while there is a job to tell of.
std::vector<MenuRow> shownMenuRows(const MenuState& state);

// The texts of the job and statistics lines.
std::string jobLine(const std::string& name, double fraction, const std::string& lookLabel);
std::string statsLine(double cpu, double gpu, double memUsed, double memTotal, double diskFree);

// Lower case by Unicode rules ("PENDÊNCIAS" → "pendências"), whatever the locale.
std::string lowerText(const std::string& text);
