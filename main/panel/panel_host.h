#pragma once
// What the main panel's view reaches of the application: the window operations that move and
// size it, and the services whose state sets its redraw rate. `App` implements it; the view
// holds it weakly and does nothing once it is gone.

#include <string>

class Assistant;
class BatteryWatch;
class Caffeine;
class CareScan;
class ProcSampler;
class SystemStats;

class PanelHost {
public:
    virtual ~PanelHost() = default;
    virtual bool caffeineOn() const = 0;
    virtual bool assistantThinking() const = 0;
    virtual void syncAlertSize() = 0;
    virtual void hidePanel() = 0;
    virtual void setCompact(bool on, bool animate) = 0;
    virtual void snapToEdges(bool animate) = 0;

    // What the drawings read and the tools and actions run; each answers "none" (and does
    // nothing) until the application connects it.
    virtual const SystemStats* systemStats() const { return nullptr; }
    virtual const Caffeine* keepAwake() const { return nullptr; }
    virtual BatteryWatch* batteryWatch() { return nullptr; }
    virtual ProcSampler* processSampler() { return nullptr; }
    virtual CareScan* junkScan() { return nullptr; }
    virtual Caffeine* caffeineControl() { return nullptr; }  // what the keep-awake drawer starts and stops
    virtual Assistant* chatAssistant() { return nullptr; }
    // What the assistant is told of this machine and the transfer with each question.
    virtual std::string chatContext() const { return {}; }
    virtual void showLauncher() {}
    virtual void showTransferDetails() {}
    virtual void showCleaner() {}
    virtual void resumeActive() {}
    virtual void revealDone() {}
    virtual void lowerMargin() {}
    virtual void quitApp() {}
};
