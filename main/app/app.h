#pragma once
// The application object: owns every service for the life of the process and wires them
// in the start-up order of the system.

class App {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Launching continues here once the event loop runs.
    void applicationDidFinishLaunching();
};
