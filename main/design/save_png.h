#pragma once
// Renders a view (with its subviews) into a PNG file.

#include <string>

#include "platform/ui/view.h"

// A bitmap of the view's bounds × `scale` pixels, one point becoming `scale` pixels; a scale
// of 0 or less takes the backing scale of the view's screen (1 offscreen). The file is
// replaced whole. Returns an empty text on success, else what went wrong, in the system's
// words, for the caller to report.
std::string savePNG(platform::View& view, const std::string& path, double scale = 0);
