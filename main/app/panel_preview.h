#pragma once
// "--preview PNG [flags]": the main panel drawn once, in the state the flag words ask for, from
// the data folder's real job and this computer's own figures, into a PNG; then the program ends.

#include <optional>
#include <string>
#include <vector>

#include "main/panel/panel_types.h"

// What the flag words ask for. Every argument is looked at, in any order; other words are
// ignored.
struct PanelPreviewFlags {
    bool alert = false;    // the job waits for space on this computer
    bool compact = false;  // the 300 x 52 strip
    bool hover = false;    // the close and compact buttons show
    bool system = false;   // the system view, else the transfer
    bool cafeOn = false;   // keep-awake for 5 hours and its drawer
    bool msgs = false;     // with the chat: a two-message conversation
    // The drawer asked for: "chat" over "cafe"/"cafeon" over "detailN".
    std::optional<PanelDrawer> drawer;
};

// "detail" followed by a number 0 to 3 gives that detail drawer; anything else after "detail"
// (another number included, since there are four) gives detail(0).
PanelPreviewFlags panelPreviewFlags(const std::vector<std::string>& arguments);

// Renders the panel for `arguments` (the whole command line) into arguments[2]. 0 when written,
// else 1 after a line on standard error. Puts the keep-awake settings back as they were.
int previewPanel(const std::vector<std::string>& arguments);
