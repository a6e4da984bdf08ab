/*
 * Starts the drive keeper on one background task, stops it on another, and turns SIGTERM into a
 * call on the Qt event loop. The mutex guards the keeper, the two stop flags and the waiting
 * callbacks, which the tasks share with the callers. For SIGTERM, the handler writes one byte to a
 * pipe, and the socket notifier at the read end runs the quit callback.
 */
#include "main/app/app_drive.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>

#include "platform/container/container.h"
#include "platform/loop/loop.h"
#include "shared/app_group.h"

namespace {

// The write end of the pipe SIGTERM is told through: a signal handler may do nothing more.
std::atomic<int> terminationWrite = -1;
struct sigaction beforeUs {};

void onTerminationSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(terminationWrite.load(), &byte, 1);
}

}  // namespace

AppDrives::AppDrives() = default;
AppDrives::~AppDrives() {
    if (terminationEnds_[1] < 0) return;
    int listening = terminationEnds_[1];
    // Gives the old handler back only while the global still holds this object's write end; if a
    // later object has put its own there, the exchange fails and SIGTERM stays with that one.
    if (terminationWrite.compare_exchange_strong(listening, -1)) ::sigaction(SIGTERM, &beforeUs, nullptr);
    termination_.reset();
    ::close(terminationEnds_[0]);
    ::close(terminationEnds_[1]);
}

void AppDrives::start() {
    startTask_ = platform::Task([this] {
        auto container = platform::groupContainer(appGroup);
        if (!container) return;
        auto keeper = std::make_shared<platform::DriveKeeper>(*container);
        std::lock_guard lock(mutex_);
        // Quitting already: nothing starts now.
        if (!stopping_) keeper_ = std::move(keeper);
    });
}

void AppDrives::stopAll(std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            // Down already: told at once.
            if (then) platform::onMain(std::move(then));
            return;
        }
        if (then) thens_.push_back(std::move(then));
        if (stopping_) return;
        stopping_ = true;
    }
    stopTask_ = platform::Task([this] {
        // Once start-up has finished, keeper_ no longer changes: it is set if start got there
        // before stopping_ was, else null.
        startTask_.join();
        std::shared_ptr<platform::DriveKeeper> keeper;
        {
            std::lock_guard lock(mutex_);
            keeper = keeper_;
        }
        if (keeper) {
            keeper->stopAll();
        } else if (auto container = platform::groupContainer(appGroup)) {
            // Never started (or started late): what is registered stops all the same.
            platform::DriveKeeper::stopRegistered(*container);
        }
        std::vector<std::function<void()>> thens;
        {
            // Taking the list and setting stopped_ under one lock leaves no gap: a callback is
            // either in the list taken here or finds stopped_ set and is posted at once.
            std::lock_guard lock(mutex_);
            thens.swap(thens_);
            stopped_ = true;
        }
        platform::onMain([thens = std::move(thens)] {
            for (const auto& then : thens) then();
        });
    });
}

void AppDrives::onTermination(std::function<void()> quit) {
    quit_ = std::move(quit);
    if (termination_) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    terminationEnds_[0] = ends[0];
    terminationEnds_[1] = ends[1];
    // The handler before the first of us is the one to give back.
    if (terminationWrite.exchange(ends[1]) < 0) ::sigaction(SIGTERM, nullptr, &beforeUs);
    termination_ = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
    QObject::connect(termination_.get(), &QSocketNotifier::activated, [this, fd = ends[0]] {
        char bytes[16];
        // Empties the pipe, so three signals waiting together make one call of quit_; the
        // non-blocking read end ends the loop.
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        if (quit_) quit_();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
