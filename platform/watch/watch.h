#pragma once
// Watching a folder tree for changes: recursive inotify, with folders that appear later
// watched as they appear. Changes are coalesced for `latency` seconds from the first one
// and handed over as one batch of absolute paths (files and folders alike, each path once,
// in the order first seen). A lost event queue is reported as a change of the root itself.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class Watcher {
public:
    using Batch = std::function<void(std::vector<std::string> paths)>;
    // Runs `work` on the thread that should see the batch (the main loop in the app). The
    // default runs it on the watcher's own thread.
    using Deliver = std::function<void(std::function<void()> work)>;

    // Starts watching `root`. When the root cannot be watched the watcher stays silent:
    // `watching()` is false and no batch ever comes.
    Watcher(const std::string& root, double latency, Batch onBatch, Deliver deliver = nullptr);
    // Stops the thread. A batch already handed to `deliver` but not yet run is dropped, so
    // nothing of this watcher reaches `onBatch` once it is destroyed (when `deliver` runs its
    // work on the destroying thread, as the main loop does).
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool watching() const { return watching_; }
    const std::string& root() const { return root_; }

private:
    struct Shared;
    void loop();

    std::string root_;
    double latency_;
    Batch onBatch_;
    Deliver deliver_;
    std::shared_ptr<Shared> shared_;
    int inotify_ = -1;
    int wake_ = -1;
    bool watching_ = false;
    std::thread thread_;
};

}  // namespace platform
