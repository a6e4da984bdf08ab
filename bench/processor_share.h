#pragma once
// What a view that sits on screen costs: the processor time this process uses while its event
// loop runs, as a share of one core, and the time one frame of its drawing takes.

#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "platform/ui/graphics.h"

namespace bench {

// The processor time of the calling thread.
inline double threadSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// The processor time of this whole process.
inline double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `seconds`; the processor time used, as a share of one core.
inline double shareWhileRunning(double seconds) {
    double before = processorSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    return (processorSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

// The times of one `drawing` into a fresh transparent image of `width` x `height` points at
// `scale`, over `frames` frames, in milliseconds: the mean and the slowest frame.
// Also the processor time this thread spent on them: on a loaded machine the wall clock counts
// the waits for a core too.
struct FrameTimes {
    double mean = 0;
    double worst = 0;
    double processorMean = 0;
    double processorWorst = 0;
};
inline FrameTimes drawTimes(double width, double height, double scale, const std::function<void()>& drawing,
                            int frames = 300) {
    QImage image(int(width * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    FrameTimes times;
    QElapsedTimer total;
    total.start();
    double processorStart = threadSeconds();
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer one;
        one.start();
        double processor = threadSeconds();
        image.fill(Qt::transparent);
        QPainter painter(&image);
        platform::GraphicsScope scope(painter);
        drawing();
        painter.end();
        times.worst = std::max(times.worst, double(one.nsecsElapsed()) / 1e6);
        times.processorWorst = std::max(times.processorWorst, (threadSeconds() - processor) * 1e3);
    }
    times.mean = double(total.nsecsElapsed()) / 1e6 / frames;
    times.processorMean = (threadSeconds() - processorStart) * 1e3 / frames;
    return times;
}

}  // namespace bench
