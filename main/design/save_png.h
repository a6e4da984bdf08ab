#pragma once
// Renders a view (with its subviews) into a PNG file, and the application object the preview
// modes draw in.

#include <QApplication>
#include <memory>
#include <string>

#include "platform/ui/view.h"

// A bitmap of the view's bounds × `scale` pixels, one point becoming `scale` pixels; a scale
// of 0 or less takes the backing scale of the view's screen (1 offscreen). The file is
// replaced whole. Returns an empty text on success, else what went wrong, in the system's
// words, for the caller to report.
std::string savePNG(platform::View& view, const std::string& path, double scale = 0);

// A preview mode's exit status for what `savePNG` answered: 0 when written, else 1 after a line
// naming the mode and the failure on standard error.
int previewStatus(const char* mode, const std::string& failure);

// The application of a preview mode, drawing offscreen unless the caller chose a platform;
// none when one exists already (the returned object must outlive the drawing).
std::unique_ptr<QApplication> previewApplication();
// Appends every text the drawing layer is given to the file at `path` (HLV_TEXT_LOG for the
// previews), one line each: cut flag, the text's box and its limit (x, y, width, height), the
// text; nothing when `path` is null or empty. Checks of the previews' layout read it.
void recordTextsTo(const char* path);
