#pragma once
// One logind "idle:sleep" block, taken and given back on a thread of its own, so a caller on the
// main thread never waits for the system bus. Where logind is missing or refuses, nothing is
// held and nothing fails. Qt-free.

#include <atomic>
#include <string>

#include "platform/task/serial_queue.h"

namespace platform {

class SleepLock {
public:
    // `who` and `why` are what logind shows for the block.
    SleepLock(std::string who, std::string why);
    // Gives back what is held, and waits for that.
    ~SleepLock();
    SleepLock(const SleepLock&) = delete;
    SleepLock& operator=(const SleepLock&) = delete;

    // Takes the block unless it is held already. Returns at once.
    void hold();
    // Gives the block back. Returns at once.
    void release();
    // Whether the requests carried out so far hold the block.
    bool held() const { return fd_.load() >= 0; }
    // Waits until every request made so far has been carried out.
    void settle() { queue_.drain(); }

private:
    const std::string who_;
    const std::string why_;
    std::atomic<int> fd_{-1};  // changed only on the queue's thread
    SerialQueue queue_;
};

}  // namespace platform
