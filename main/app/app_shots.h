#pragma once
// The screenshot mover the application runs while "shots" is on (app_shots.cpp). The desktop
// has no screenshot location to point at the cloud folder, so screenshots are moved there from
// the folder the desktop saves them into; the cloud folder's watcher then hands them to
// `App::sawFiles`.

#include <memory>
#include <string>

#include "platform/screenshots/screenshots.h"

class App;

// The folder the desktop saves screenshots into for this user: what the mover follows and what
// "shotsBefore" records.
std::string screenshotSource();

// The application's mover: set while "shots" is on, empty otherwise. Destroying it stops it.
std::unique_ptr<platform::ScreenshotMover>& shotMover(App& app);

// Makes the mover follow the "shots" setting, the desktop's folder and the cloud folder of now:
// at start-up and after each account change. Main thread.
void applyShots(App& app);
