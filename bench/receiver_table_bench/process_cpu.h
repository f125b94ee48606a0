#pragma once

#include <QMap>
#include <QString>

/// CPU time of this whole process, and of each of its threads by name, so that a benchmark sees what the
/// render thread and the renderer's own workers spend, not only the GUI thread.
struct CpuSnapshot {
    /// User and system time of every thread, those that ended included (getrusage).
    double processMs = 0;
    /// Time on a CPU of each live thread (/proc/self/task/*/schedstat), keyed by "name/tid".
    QMap<QString, double> threadMs;
};

[[nodiscard]] CpuSnapshot cpuSnapshot();

/// What each kind of thread spent between two snapshots, threads of one name added together (a number
/// at the end of a name, as in "llvmpipe-1", is dropped). Threads that ended in between show as "(ended)".
[[nodiscard]] QMap<QString, double> cpuByThreadKind(const CpuSnapshot& before, const CpuSnapshot& after);
