#pragma once
// The "--preview-cafe" developer mode: renders the keep-awake choice card into a PNG.

#include <string>

// Returns the process's exit status: 0 when the PNG was written, 1 otherwise (with a line on
// standard error saying why).
int previewCafe(const std::string& imagePath);
