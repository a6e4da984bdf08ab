#pragma once
// Driving views from the tests: mouse events sent straight to a view, and turning the event
// loop for a while or until something holds.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <functional>

#include "platform/ui/view.h"

namespace testing_ui {

inline void sendMouse(platform::View& view, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

inline void press(platform::View& view, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    sendMouse(view, QEvent::MouseButtonPress, at, button, button);
}

inline void release(platform::View& view, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    sendMouse(view, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

inline void click(platform::View& view) {
    QPointF centre(view.width() / 2.0, view.height() / 2.0);
    press(view, centre);
    release(view, centre);
}

inline void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the loop until `done` holds or `limit` ms pass; returns the milliseconds it took,
// or -1 when it never held. Fades are timed by the clock, so a busy machine only delays them.
inline qint64 waitUntil(const std::function<bool()>& done, int limit = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit) return -1;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return clock.elapsed();
}

}  // namespace testing_ui
