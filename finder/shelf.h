#pragma once
// Where the online drive keeps everything: the container of the application group it shares
// with the app ("conta.json", the item table's state files, "baixando", "pedidos").

#include <filesystem>
#include <optional>
#include <string>

// The application group: compiled in, the same text the app and the menu extension use.
const std::string& group();
// The group's container, found once on first use (safe from any thread); none when the desktop
// gives none (no data folder of ours can be had there).
const std::optional<std::filesystem::path>& shelf();
