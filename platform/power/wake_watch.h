#pragma once
// Tells when the machine woke from sleep: logind's PrepareForSleep(false) on the system bus, from
// logind itself (a signal of any other sender is ignored). A thread of its own listens and hands
// each wake to `onWake` through `deliver` (the app passes `onMain`). Without a system bus or
// logind nothing is reported. Qt-free.

#include <functional>
#include <thread>

struct sd_bus;

namespace platform {

class WakeWatch {
public:
    using Deliver = std::function<void(std::function<void()>)>;

    WakeWatch(std::function<void()> onWake, Deliver deliver);
    // Stops the thread; a delivery already handed over still runs.
    ~WakeWatch();
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;

    // False when there was no system bus to listen on.
    bool watching() const { return thread_.joinable(); }

private:
    void run();

    std::function<void()> onWake_;
    Deliver deliver_;
    std::function<void()> handler_;  // what a wake signal runs, on the thread
    sd_bus* bus_ = nullptr;
    int stop_ = -1;  // eventfd that ends the thread
    std::thread thread_;
};

}  // namespace platform
