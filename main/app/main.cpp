#include <QApplication>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"

int main(int argc, char** argv) {
    setUpFolders();
    Prefs::registerDefaults();

    std::vector<std::string> arguments(argv, argv + argc);
    Mode mode = dispatchMode(arguments);
    if (mode != Mode::Normal) return runMode(mode, arguments);

    QApplication application(argc, argv);
    application.setApplicationName("HalvoraCloud");
    application.setOrganizationName("HALVORA");
    // The tray icon is the whole interface: closing a panel never ends the program.
    application.setQuitOnLastWindowClosed(false);
    auto delegate = std::make_unique<App>();
    QTimer::singleShot(0, &application, [&] { delegate->applicationDidFinishLaunching(); });
    return application.exec();
}
