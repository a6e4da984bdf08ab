#pragma once
// Waiting in the Qt tests: tasks publish their results through the main loop, so a test that
// waits for one turns the loop while it waits.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <functional>

namespace testsupport {

// Turns the main loop until `done` holds, for at most `milliseconds`; false when it never held.
// The default limit is only reached when something is broken, and leaves a loaded machine room.
// `pause` is the rest between two checks: longer for checks that cost (a call to another process).
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(static_cast<unsigned long>(pause.count()));
    }
    return true;
}

}  // namespace testsupport
