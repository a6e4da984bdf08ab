#pragma once
// What the transfer details window reaches of the application: the job model it shows, and the
// two actions of its buttons. `App` implements it; the window holds it weakly and draws nothing
// once it is gone.

class Model;

class DetailsHost {
public:
    virtual ~DetailsHost() = default;
    virtual const Model& jobModel() const = 0;
    virtual void resumeActive() = 0;
    virtual void showLauncher() = 0;
};
