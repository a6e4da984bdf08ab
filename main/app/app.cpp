#include "main/app/app.h"

#include "main/account/prefs.h"

App::App() = default;

void App::applicationDidFinishLaunching() {
    Prefs::registerDefaults();
}
