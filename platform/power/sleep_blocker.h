#pragma once
// Keeping this machine awake: logind's "idle:sleep" block on the system bus stops the system
// from sleeping when idle, and the desktop's screen saver inhibition on the session bus keeps
// the display on. The bus calls run on a thread of their own, one after another in the order
// asked, each waiting at most 2 s, so a hung bus never holds up the caller.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/task/serial_queue.h"

namespace platform {

class SleepBlocker {
public:
    // `application` and `reason` are what the two services show for the block.
    SleepBlocker(std::string application, std::string reason);
    // Gives back what is held, and waits for that.
    ~SleepBlocker();
    SleepBlocker(const SleepBlocker&) = delete;
    SleepBlocker& operator=(const SleepBlocker&) = delete;

    // Takes both blocks, first giving back what is held, so a restart never holds more than the
    // two. A service that is absent or refuses leaves its block not held. Returns at once.
    void hold();
    // Gives back both blocks. Returns at once.
    void release();
    // How many blocks (0 to 2) the requests carried out so far hold.
    int held() const { return held_.load(); }
    // Waits until every request made so far has been carried out.
    void settle() { queue_.drain(); }

    // The longest any one bus call waits for its answer.
    static constexpr uint64_t callTimeoutMicroseconds = 2'000'000;

private:
    struct Held;
    void takeNow();
    void giveBackNow();

    const std::string application_;
    const std::string reason_;
    std::unique_ptr<Held> heldBlocks_;  // touched only on the queue's thread
    std::atomic<int> held_{0};
    SerialQueue queue_;
};

}  // namespace platform
