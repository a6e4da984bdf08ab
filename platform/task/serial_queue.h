#pragma once
// One worker thread that runs the work handed to it one piece after another, in the order it
// was posted, like a serial dispatch queue. The thread starts with the first piece of work.

#include <functional>
#include <memory>

namespace platform {

class SerialQueue {
public:
    // `low`: background work the user does not wait for (the transfer details' measuring); its
    // thread runs at a lower scheduling priority (nice 10), so it yields to everything else.
    enum class Priority { normal, low };

    explicit SerialQueue(Priority priority = Priority::normal);
    // Runs what is still queued, then ends the thread. When the last owner lets go from inside a
    // piece of work (the queue's own thread), the thread finishes the queue on its own instead.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work`; returns at once.
    void post(std::function<void()> work);
    // Waits until everything posted before this call has run (tests, shutdown).
    void drain();
    // True on the queue's own thread.
    bool onQueue() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
