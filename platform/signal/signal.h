#pragma once
// Cross-process wake-ups without payload: a broadcast signal on the session bus. A notification
// name "a.b.c" is the signal of path "/a/b", interface "a.b" and member "c". Qt-free.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Broadcasts the signal of `name`; false when there is no session bus or it refused.
bool postSignal(const std::string& name);
// Broadcasts one signal with an explicit path, interface and member, with one text argument
// when given. False when there is no session bus or it refused.
bool emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                const std::optional<std::string>& argument = std::nullopt);

// Receives a signal from any sender until destroyed, on a thread and bus connection of its own.
// The handler runs through `deliver` (the app passes its main-loop hop); the default runs it on
// the observer's thread. Once the observer is destroyed on the thread `deliver` runs its work
// on, nothing more reaches the handler.
class SignalObserver {
public:
    using Deliver = std::function<void(std::function<void()> work)>;
    // Gets the signal's text argument, or nullopt when it carries none.
    using Handler = std::function<void(const std::optional<std::string>& argument)>;

    // The signal of notification name `name`.
    SignalObserver(const std::string& name, std::function<void()> onSignal, Deliver deliver = nullptr);
    // The signal of this path, interface and member.
    SignalObserver(const std::string& path, const std::string& interface, const std::string& member, Handler onSignal,
                   Deliver deliver = nullptr);
    ~SignalObserver();
    SignalObserver(const SignalObserver&) = delete;
    SignalObserver& operator=(const SignalObserver&) = delete;

    // True once the match is in place on the bus: signals posted after that are received. Stays
    // false when there is no session bus or it refused the match.
    bool listening() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
