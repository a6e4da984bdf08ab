#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/demo_shots.h"
#include "main/app/entry.h"
#include "platform/ui/language.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    Mode mode = dispatchMode(arguments);
    // Before anything is made or read: a wrong command line starts nothing.
    if (mode == Mode::Usage) {
        std::fputs(usageLine().c_str(), stderr);
        return 2;
    }
    // The demo screenshots never see the user's settings: theirs are set apart before the store
    // first opens.
    if (mode == Mode::Shots) setShotSettingsApart();
    setUpFolders();
    Prefs::registerDefaults();

    // Any local user can read our argument memory in /proc for as long as the self-check runs:
    // its password stays in our own copy only.
    if (mode == Mode::TestCloud) std::memset(argv[3], 0, std::strlen(argv[3]));
    if (mode != Mode::Normal) return runMode(mode, arguments);

    // Panels place themselves on the screen, which Wayland forbids: the app runs on XWayland.
    if (std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    application.setApplicationName("HalvoraCloud");
    application.setOrganizationName("HALVORA");
    platform::speakPortuguese();
    // The tray icon is the whole interface: closing a panel never ends the program.
    application.setQuitOnLastWindowClosed(false);
    auto delegate = std::make_shared<App>();
    std::vector<std::string> handed(arguments.begin() + 1, arguments.end());
    QTimer::singleShot(0, &application, [&] {
        if (!delegate->applicationDidFinishLaunching(handed)) QCoreApplication::exit(0);
    });
    int status = application.exec();
    delegate.reset();
    return status;
}
