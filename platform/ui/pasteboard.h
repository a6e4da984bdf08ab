#pragma once
// The desktop's clipboard, as plain text. Main thread only. On X11 the text stays available
// while the application runs (the clipboard belongs to whoever set it last).

#include <string>

namespace platform {

// Replaces what the clipboard holds with `text`.
void setPasteboardText(const std::string& text);
std::string pasteboardText();

}  // namespace platform
