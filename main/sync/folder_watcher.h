#pragma once
// The watcher of the local cloud folder: reports batches of changed paths, on the main
// thread, two seconds after the first change of a batch.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/watch/watch.h"

class FolderWatcher {
public:
    FolderWatcher() = default;
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Replaces any running stream with one on `folder`; no change of the old folder is
    // reported afterwards. A folder that cannot be watched stays silent.
    void start(const std::string& folder);

    // Receives each batch of changed paths, on the main thread.
    std::function<void(const std::vector<std::string>& paths)> onEvents;

    static constexpr double latency = 2.0;

private:
    std::unique_ptr<platform::Watcher> stream;
};
