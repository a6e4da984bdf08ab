#pragma once
// The main panel's commands as values: the context menu and the alert's buttons are lists of
// (title, action) decided from the job's state alone, so they are read without popping up a
// menu or drawing, and `PanelView::perform` runs whichever one is picked.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/transfer/job_status.h"
#include "main/transfer/look.h"

enum class PanelAction {
    newTransfer,
    resume,
    unpause,
    pauseCopy,
    toggleCompact,
    openLog,
    openReport,
    openFolder,
    hidePanelAction,
    quit,
    openStorage,
    openDiskUtility,
    revealDone,
    lowerMargin,
};

// A row of the context menu; one without an action is a separator.
struct PanelMenuItem {
    std::string title;
    std::optional<PanelAction> action;
    bool operator==(const PanelMenuItem&) const = default;
};

// An alert button; the first of a list is the wide primary one.
struct PanelButton {
    std::string title;
    PanelAction action;
    bool operator==(const PanelButton&) const = default;
};

namespace panel_actions {

// The right click's menu for the job's state and the panel's form.
std::vector<PanelMenuItem> menu(Look look, bool compact);

// The alert's buttons for the job's state, its control file ("real_floor_gb" below 50 as a
// number means the margin was already lowered) and the top folders it copied and verified.
std::vector<PanelButton> alertButtons(Look look, const nlohmann::json& control, const JobStatus& status);

}  // namespace panel_actions
