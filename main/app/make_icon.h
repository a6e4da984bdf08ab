#pragma once
// "--make-icon": the application's icon set, drawn at the ten sizes an icon set holds.

#include <string>
#include <utility>
#include <vector>

// Pixel size and name part of each file, in the order they are written.
const std::vector<std::pair<int, std::string>>& iconTable();

// Creates `folder` (with its parents) and writes folder + "/icon_" + name + ".png" for every row
// of the table; a picture that cannot be drawn, encoded or written is skipped. Returns 0.
int makeIcon(const std::string& folder);
