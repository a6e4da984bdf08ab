#pragma once
// A well-known name of our own on the session bus and the methods (without arguments, or taking
// and answering texts) of one object, served on a thread of its own: for programs without Qt's loop (the online drive's
// extension). Also asks whether a name has an owner. Qt-free.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class BusServer {
public:
    struct Method {
        std::string member;
        // Runs on the server's thread once the caller has its (empty) answer.
        std::function<void()> handler;
        // Instead: a method that takes texts (`in` is "", "s", "as" or "sas"; a list's items
        // follow the text) and answers one text, what `answer` gives. Runs on the server's
        // thread before the caller has the answer.
        std::string in;
        std::function<std::string(const std::vector<std::string>& texts)> answer;
    };
    enum class Outcome {
        served,  // the name is ours and the methods answer
        taken,   // another connection owns the name: nothing is served
        failed,  // no session bus, or it refused the object or the name
    };

    // Exports `methods` as `interface` at `path`, then asks for `name` without queueing and
    // without replacing its owner. Null unless `outcome` is served.
    static std::unique_ptr<BusServer> start(const std::string& name, const std::string& path,
                                            const std::string& interface, std::vector<Method> methods,
                                            Outcome& outcome);
    // Stops serving and gives the name up (the connection closes). Never from a handler.
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

private:
    struct State;
    explicit BusServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Whether `name` has an owner on the session bus now; false without a bus. Blocks for one call.
bool busNameHasOwner(const std::string& name);
// The process that owns `name`; none when nobody does or there is no bus. Blocks for one call.
std::optional<uint32_t> busNameProcess(const std::string& name);

}  // namespace platform
