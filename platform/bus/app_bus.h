#pragma once
// The application's own connection to the session bus, driven from the main loop: the
// well-known name that keeps one running copy per user, and the methods other processes call
// on that copy (a second launch asks the first to reopen instead of starting again).
// Without a session bus, InstanceLock (instance_lock.h) keeps the one-copy rule.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AppBus {
public:
    enum class Ownership {
        owned,   // ours (also when it already was)
        taken,   // another connection holds it; we never queue for it nor take it over
        failed,  // the bus refused (an invalid name, a policy, a broken connection)
    };

    struct Method {
        std::string member;     // "Reopen"
        std::string signature;  // its input: "" (none) or "as" (a list of texts)
        // Runs on the main thread after the caller got its (empty) answer; the texts of an "as"
        // call, nothing for "".
        std::function<void(std::vector<std::string> arguments)> handler;
    };

    // A new connection to the session bus, processed by the main loop from here on; nullptr
    // when there is no session bus. Call on the main thread, with the application running.
    static std::unique_ptr<AppBus> connect();
    ~AppBus();
    AppBus(const AppBus&) = delete;
    AppBus& operator=(const AppBus&) = delete;

    // Asks for a well-known name without queueing and without replacing its owner.
    Ownership own(const std::string& name);

    // Exports `methods` as `interface` of the object at `path`, introspectable like any
    // object on the bus. Every call is answered at once with no value; its handler runs next
    // on the main thread, so slow work there never delays a caller. One object can carry
    // several interfaces, one call each. False when the bus refuses (an invalid path or
    // interface name, an interface exported twice). Throws std::invalid_argument for a
    // signature other than "" and "as". Export before owning the name, so that a caller who
    // sees the name also finds the object.
    bool exportMethods(const std::string& path, const std::string& interface, std::vector<Method> methods);

    // This connection's unique name (":1.42").
    std::string uniqueName() const;

private:
    struct State;
    explicit AppBus(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// One blocking call on a connection of its own (any thread, no main loop needed; Qt-free),
// with an "as" argument when `arguments` is given and none otherwise. True only when the callee
// answered without an error within a few seconds. Never call an object of this process from
// the main thread: its answer needs the main loop that the call blocks.
bool callMethod(const std::string& name, const std::string& path, const std::string& interface,
                const std::string& member, const std::optional<std::vector<std::string>>& arguments);

}  // namespace platform
