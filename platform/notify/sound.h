#pragma once
// The system's alert sounds, played from the desktop's sound theme (libcanberra). Playing never
// waits for the sound system: the sounds are played one after another on a thread of their own.

#include <functional>
#include <string>

namespace platform {

// The freedesktop sound theme's event id for one of the system's sound names ("Glass" is
// "complete", "Funk" "dialog-warning", "Sosumi" "battery-low"); "" for any other name.
std::string eventSoundId(const std::string& name);

// Plays one of the system's sounds ("Glass", "Funk", "Sosumi"); any other name plays nothing.
// "battery-low" is missing from the freedesktop theme, so where the theme lacks it "Sosumi"
// plays "dialog-warning" instead.
void playSound(const std::string& name);

// Tests: the sound system's place. The hook gets every theme event id the sound thread plays,
// in order, and answers whether the theme had that sound. nullptr restores libcanberra.
void setSoundHook(std::function<bool(const std::string& eventId)> hook);

}  // namespace platform
