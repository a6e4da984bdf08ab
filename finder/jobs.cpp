/*
 * Runs each body on a detached thread and keeps its stop source in a list until it ends, which is
 * what lets cancelAndWait() reach it.
 */
#include "finder/jobs.h"

#include <thread>

#include "platform/task/task.h"

Jobs::~Jobs() {
    cancelAndWait();
}

std::stop_source Jobs::run(std::function<void()> body) {
    std::stop_source source;
    std::list<std::stop_source>::iterator entry;
    {
        std::lock_guard lock(mutex_);
        // Listed before the thread starts, so the thread always has an entry to erase and
        // cancelAndWait() cannot miss it.
        entry = running_.insert(running_.end(), source);
    }
    std::thread([this, entry, token = source.get_token(), body = std::move(body)] {
        {
            platform::TokenScope scope(token);
            try {
                body();
            } catch (...) {
                // A body answers its request itself; nothing may escape the thread.
            }
        }
        std::lock_guard lock(mutex_);
        running_.erase(entry);
        ended_.notify_all();
    }).detach();
    return source;
}

void Jobs::cancelAndWait() {
    std::unique_lock lock(mutex_);
    for (auto& source : running_) source.request_stop();
    ended_.wait(lock, [this] { return running_.empty(); });
}
