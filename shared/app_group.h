#pragma once
// The application group of the app and both extensions: each of them finds the one container
// they share under this name (platform::groupContainer).

inline constexpr char appGroup[] = "group.app.halvora.cloud";
