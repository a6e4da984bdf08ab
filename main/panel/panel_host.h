#pragma once
// What the main panel's view reaches of the application: the window operations that move and
// size it, and the services whose state sets its redraw rate. `App` implements it; the view
// holds it weakly and does nothing once it is gone.

class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual bool caffeineOn() const = 0;
    virtual bool assistantThinking() const = 0;
    virtual void syncAlertSize() = 0;
    virtual void hidePanel() = 0;
    virtual void setCompact(bool on, bool animate) = 0;
    virtual void snapToEdges(bool animate) = 0;
};
