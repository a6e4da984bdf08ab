#pragma once
// The panel class of the application's two floating panels: shown without activating the
// application, yet able to take the keyboard, so the text fields inside it (sign-in, search,
// chat) work.

#include "platform/ui/panel.h"

class KeyPanel : public platform::Panel {
public:
    explicit KeyPanel(const platform::Rect& contentRect) : platform::Panel(contentRect, true) {}
};
