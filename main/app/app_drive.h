#pragma once
// The online drive's processes as the running app keeps them: at start-up every domain of the
// registry gets its HLVFinder (started, or adopted when one already serves it) and a keeper that
// brings back one that dies; at quit (SIGTERM too) they all stop and unmount. The work runs off
// the main thread; callbacks come back on it.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/fileprovider/drive_process.h"
#include "platform/task/task.h"

class QSocketNotifier;

class AppDrives {
public:
    AppDrives();
    ~AppDrives();
    AppDrives(const AppDrives&) = delete;
    AppDrives& operator=(const AppDrives&) = delete;

    // Starts or adopts HLVFinder for every registered domain, and keeps them served.
    void start();
    // Stops every registered domain's HLVFinder, then runs `then` on the main thread. A second
    // call while they stop only waits for the first.
    void stopAll(std::function<void()> then);
    // From now on SIGTERM runs `quit` on the main thread (which should end in stopAll); once this
    // object is gone, SIGTERM does what it did before.
    void onTermination(std::function<void()> quit);

private:
    std::mutex mutex_;
    std::shared_ptr<platform::DriveKeeper> keeper_;
    bool stopping_ = false;
    bool stopped_ = false;
    std::vector<std::function<void()>> thens_;
    std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> termination_;
    int terminationEnds_[2] = {-1, -1};  // the pipe SIGTERM is told through, while this one listens
    platform::Task startTask_;
    platform::Task stopTask_;
};
