#pragma once
// The Mac's modal dialogs: an alert with a title, a text and buttons (modal for the application,
// or as a sheet that blocks only its window), and the open panel for choosing a folder. A modal
// dialog runs the event loop while it waits, so timers go on meanwhile. Tests answer every
// dialog through the hook instead of showing it.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a dialog would have shown.
struct DialogRequest {
    enum class Kind { alert, sheet, openPanel };
    Kind kind = Kind::alert;
    std::string title;                 // an alert's message text; the open panel's message, as its title
    std::string text;                  // an alert's informative text
    std::vector<std::string> buttons;  // an alert's buttons in order; the first is the default
    std::string directory;             // where the open panel opens ("" for its own choice)
    bool canCreateFolders = false;     // the open panel offers to make a new folder
    bool critical = false;             // an alert that warns of something that cannot be undone
    std::string prompt;                // the open panel's confirming button ("" for the toolkit's own)
};

// The test's answer: the index of the button chosen, or the folder chosen (none: cancelled).
struct DialogAnswer {
    int button = 0;
    std::optional<std::string> path;
};

// Every dialog asks the hook instead of showing itself while one is set; nullptr shows them
// again. A sheet's answer is not looked at.
void setDialogHook(std::function<DialogAnswer(const DialogRequest&)> hook);

class Alert {
public:
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // in order, the first the default; none gives one "OK"
    enum class Style { warning, critical };
    Style style = Style::warning;

    // Shown in front of every window and waited for: the index of the button chosen, -1 when the
    // alert was closed without one. "Cancelar" answers Escape.
    int runModal();
    // Shown over `window`, blocking only that window; returns at once and the choice is not
    // looked at.
    void beginSheetModal(QWidget& window);
    // The same, `done` then running on the main thread with the index of the button chosen (-1
    // when closed without one). A test's hook answers at once.
    void beginSheetModal(QWidget& window, std::function<void(int button)> done);
};

class OpenPanel {
public:
    std::string message;  // says what to choose; shown as the panel's title
    std::string prompt;   // the confirming button's text; empty keeps the toolkit's own
    std::optional<std::string> directory;
    bool canCreateDirectories = false;

    // One folder (files are not offered), waited for; none when cancelled. Modal for `parent`
    // when given, else for the application.
    std::optional<std::string> runModal(QWidget* parent = nullptr);
};

}  // namespace platform
