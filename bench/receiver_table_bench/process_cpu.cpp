#include "process_cpu.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

CpuSnapshot cpuSnapshot() {
    CpuSnapshot snapshot;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    snapshot.processMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = tasks.absoluteFilePath(tid);
        const QByteArray schedstat = readAll(dir + QStringLiteral("/schedstat"));
        // The main thread carries the program's name; it is the GUI thread.
        const QString name = tid.toInt() == getpid()
                                 ? QStringLiteral("gui")
                                 : QString::fromUtf8(readAll(dir + QStringLiteral("/comm"))).trimmed();
        // The first field is the time on a CPU in nanoseconds.
        snapshot.threadMs.insert(name + QLatin1Char('/') + tid,
                                 schedstat.split(' ').value(0).toDouble() / 1e6);
    }
    return snapshot;
}

QMap<QString, double> cpuByThreadKind(const CpuSnapshot& before, const CpuSnapshot& after) {
    static const QRegularExpression numbered(QStringLiteral("[-:]?\\d+$"));
    QMap<QString, double> kinds;
    double live = 0;
    for (auto it = after.threadMs.cbegin(); it != after.threadMs.cend(); ++it) {
        const double spent = it.value() - before.threadMs.value(it.key(), 0);
        QString kind = it.key().section(QLatin1Char('/'), 0, 0);
        kind.remove(numbered);
        kinds[kind.isEmpty() ? QStringLiteral("(unnamed)") : kind] += spent;
        live += spent;
    }
    const double ended = (after.processMs - before.processMs) - live;
    // schedstat and getrusage are read at slightly different moments; only a clear gap is a thread that
    // ended.
    if (ended > 1)
        kinds[QStringLiteral("(ended)")] += ended;
    return kinds;
}
