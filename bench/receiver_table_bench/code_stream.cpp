/*
 * Runs a callback at a steady rate on an event loop and reports what the process spent meanwhile.
 * runStream takes a CPU snapshot and a frame count on either side of the run, and printStream
 * divides the totals by steps and by frames.
 */
#include "code_stream.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>
#include <atomic>
#include <cstdio>

StreamFigures runStream(QQuickWindow& window, int steps, int intervalMs,
                        const std::function<void(int)>& step) {
    // Emitted on the render thread with the threaded render loop.
    std::atomic<int> frames = 0;
    // A direct connection counts in the emitting thread, without waiting for the GUI thread's
    // event loop, hence the atomic.
    const auto counting = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::DirectConnection);
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(intervalMs);
    int done = 0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // With 3 steps at 66 ms, they start at about 0, 66 and 132 ms, and the tick at 198 ms
        // quits.
        if (done == steps) {
            loop.quit();
            return;
        }
        step(done++);
    });

    QElapsedTimer wall;
    const CpuSnapshot before = cpuSnapshot();
    wall.start();
    const int framesBefore = frames;
    step(done++);
    timer.start();
    loop.exec();
    const CpuSnapshot after = cpuSnapshot();
    // The lambda refers to a local counter, so it is disconnected before that goes out of scope.
    QObject::disconnect(counting);
    return {.steps = steps,
            .wallMs = double(wall.nsecsElapsed()) / 1e6,
            .processMs = after.processMs - before.processMs,
            .frames = frames - framesBefore,
            .threadMs = cpuByThreadKind(before, after)};
}

void printStream(const char* name, const StreamFigures& figures) {
    const double steps = figures.steps;
    std::printf("%-44s process CPU %7.2f ms/step | %5.2f frames/step | %6.2f ms/frame | %.1f s\n", name,
                figures.processMs / steps, figures.frames / steps,
                figures.frames > 0 ? figures.processMs / figures.frames : 0.0, figures.wallMs / 1e3);
    QString threads;
    for (auto it = figures.threadMs.cbegin(); it != figures.threadMs.cend(); ++it) {
        if (it.value() / steps >= 0.1)
            threads += QStringLiteral(" %1 %2").arg(it.key()).arg(it.value() / steps, 0, 'f', 2);
    }
    std::printf("%-44s   by thread (ms/step):%s\n", "", qPrintable(threads));
}
