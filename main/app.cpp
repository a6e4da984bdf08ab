/*
 * Launching registers the preference defaults; construction adds no step of its own.
 */
#include "main/app.h"

#include "main/prefs.h"

App::App() = default;

void App::applicationDidFinishLaunching() { Prefs::registerDefaults(); }
