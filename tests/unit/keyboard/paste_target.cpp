/*
 * Runs the window program as a child process and talks to it in lines: "state" goes to its stdin,
 * one JSON object per line comes back. start() must come first and consume the "ready" report,
 * because state() returns whichever line arrives next. Waiting happens in a local event loop, so
 * this process keeps handling its own events meanwhile.
 */
#include "paste_target.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <chrono>

using namespace std::chrono_literals;

PasteTarget::PasteTarget(QString program, QProcessEnvironment environment)
    : m_program(std::move(program))
    , m_environment(std::move(environment)) {}

PasteTarget::~PasteTarget() {
    // End of input makes the child quit by itself; it is killed only if that takes over three
    // seconds.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool PasteTarget::start() {
    m_process.setProgram(m_program);
    if (!m_environment.isEmpty())
        m_process.setProcessEnvironment(m_environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    const auto ready = nextReport();
    return ready && ready->value(QStringLiteral("event")).toString() == QStringLiteral("ready");
}

std::optional<QJsonObject> PasteTarget::state() {
    m_process.write("state\n");
    return nextReport();
}

std::optional<QJsonObject> PasteTarget::nextReport() {
    QEventLoop loop;
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // One limit for the whole call, however many chunks arrive.
    timeout.start(20s);
    for (;;) {
        // Read before checking for an exit, so a line written just before the child ended is still
        // returned.
        m_buffer.append(m_process.readAllStandardOutput());
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return QJsonDocument::fromJson(line).object();
        }
        if (!timeout.isActive() || m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        loop.exec();
    }
}
