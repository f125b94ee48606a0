#pragma once

#include "process_cpu.h"

#include <functional>

class QQuickWindow;

/// What the whole process spent while a step ran at a steady rate, as codes arrive from a sender.
struct StreamFigures {
    int steps = 0;
    double wallMs = 0;
    double processMs = 0;
    int frames = 0;
    QMap<QString, double> threadMs;
};

/// Runs `step(i)` `steps` times, one every `intervalMs` on a precise timer, and measures until one interval
/// after the last step, so each step is charged its interval whatever the frames it causes.
[[nodiscard]] StreamFigures runStream(QQuickWindow& window, int steps, int intervalMs,
                                      const std::function<void(int)>& step);

/// One line per measure: process CPU per step and per frame, frames per step, then the threads that spent
/// at least a tenth of a millisecond per step.
void printStream(const char* name, const StreamFigures& figures);
