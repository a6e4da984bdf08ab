#pragma once
// The tasks of the online drive's requests: each on a thread of its own under a stop token of
// its own (so platform::checkCancelled() and the server client see its cancel), counted so
// that their owner can cancel them all and wait for the last one.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>

class Jobs {
public:
    Jobs() = default;
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // Starts `body` at once; the returned source cancels it.
    std::stop_source run(std::function<void()> body);
    // Cancels every running job and waits until all have returned.
    void cancelAndWait();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<std::stop_source> running_;
};
