#pragma once
// An operation queue for background work that should not compete with the user: at most a
// few operations at once on the queue's own threads, each at a low processor priority (nice 10)
// and the lowest best-effort disk priority, so scanning the disk leaves the desktop responsive.
// Operations not started yet can be dropped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class BackgroundQueue {
public:
    explicit BackgroundQueue(size_t concurrent);
    // Drops what has not started and waits for the running operations to return.
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Queues `operation`; it starts as soon as fewer than `concurrent` run. Threads start on
    // the first use.
    void add(std::function<void()> operation);
    // Drops every operation not started yet; running ones go on.
    void cancelAllOperations();

    size_t running() const;
    size_t waiting() const;

private:
    void work();

    size_t concurrent_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    std::vector<std::thread> threads_;
    size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace platform
