#pragma once
// Camera cards (app_mounts.cpp): `App::importCamera` copies the new photos and videos of a card's
// "DCIM" into "Envios da câmera" of the cloud folder, each through a hidden temporary file that
// is moved into its name only once it is whole.

#include <ctime>
#include <functional>
#include <string>

// The import folder of the cloud folder of now.
std::string cameraFolder();

// The name a card's file gets in the import folder: its modification time in the local time zone
// as "yyyy-MM-dd HH.mm.ss", a blank, and its own name.
std::string cameraName(time_t modified, const std::string& name);

// Test hook called with the card file's name once its bytes are in the temporary file, before
// the move: an errno value returned fails that copy as a card pulled out then would. nullptr
// removes it.
void setCameraCopyFaultHook(std::function<int(const std::string& name)> hook);
