#pragma once
// The file-manager menu extension as the desktop knows it: file-manager actions (scripts,
// service menus, action files) that run HLVMenu. Whether they are in place is the user's
// choice, and this is where the app asks about it and shows where it is made.

namespace platform {

// Whether the user has our file-manager actions installed and enabled. False until the actions
// exist on this desktop.
bool extensionEnabled();

// Shows the user where our file-manager actions are managed. Does nothing until the actions
// exist on this desktop.
void showExtensionManagement();

}  // namespace platform
