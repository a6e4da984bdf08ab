#pragma once
// A fixed set of copying threads that the run keeps for all its parts: each part hands over
// its files and waits until every one is done, so parts never overlap and no part pays for
// starting threads.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CopyQueue {
public:
    // Threads are started as parts need them, up to `threads`; when the system refuses
    // more, the ones it gave do the work.
    explicit CopyQueue(size_t threads);
    ~CopyQueue();
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    // Runs work(0) .. work(count - 1), started in that order, at most `threads` at a time;
    // returns when all have finished.
    void runAll(size_t count, const std::function<void(size_t)>& work);
    // The same, with the calling thread taking items too: for work that is not a copy and
    // so is not bound by the number of copies at a time.
    void share(size_t count, const std::function<void(size_t)>& work);

private:
    void serve();
    void run(size_t count, const std::function<void(size_t)>& work, bool callerHelps);
    void startThreads(size_t wanted);

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
