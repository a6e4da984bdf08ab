#pragma once
// The local cloud folder of each account: the folder in use, the account that owns it, and
// the remembered folder of every account ever active here ("cloudRoots" setting).
// Changed on the main thread; readers on any thread take the value it has at that moment.

#include <string>

#include "platform/defaults/defaults.h"

// The folder in use: home + "/HALVORA Cloud" until an account's folder is set.
std::string cloudRoot();
// The e-mail of the account whose folder cloudRoot() is; empty at first.
std::string cloudRootOwner();

// The "cloudRoots" setting as e-mail -> folder; empty when missing or when any value is no text.
platform::StringMap cloudRoots();

// Remembers `path` as the folder of `email` and takes it into use. Creates and moves nothing.
void setCloudRoot(const std::string& email, const std::string& path);

// Takes the folder of the active account (its e-mail, empty when nobody is signed in) into use:
// its remembered folder, else "HALVORA Cloud" in home, else, when another account has that one,
// "HALVORA Cloud (" + e-mail + ")", created.
void pickCloudRoot(const std::string& email);
