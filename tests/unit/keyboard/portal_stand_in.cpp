/*
 * Runs a Python script whose first output line says whether it is ready and whose later lines each
 * describe one call as JSON. start() consumes the first line, so calls() finds only calls, which
 * it adds to a list that keeps growing.
 */
#include "portal_stand_in.h"

#include <QJsonDocument>

PortalStandIn::~PortalStandIn() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool PortalStandIn::start(const QString& address, const QStringList& options) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{QStringLiteral(QUILL_PORTAL_STAND_IN), QStringLiteral("--address"), address} +
                        options);
    if (!m_process.waitForStarted(5000))
        return false;
    // Output may arrive in pieces, so this waits for a full line; an exit or ten silent seconds
    // end the wait with false.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    const QJsonObject first = QJsonDocument::fromJson(m_process.readLine()).object();
    return first.value(QStringLiteral("ready")).toBool();
}

void PortalStandIn::kill() {
    m_process.kill();
    m_process.waitForFinished();
}

QList<QJsonObject> PortalStandIn::calls() {
    // The stand-in prints a call before it answers, so what was answered is in the pipe already.
    while (m_process.state() != QProcess::NotRunning && m_process.waitForReadyRead(50)) {
    }
    // Runs even when the process has ended, so calls made before kill() can still be read.
    m_buffer.append(m_process.readAllStandardOutput());
    qsizetype end = 0;
    // An unfinished last line stays in the buffer until a later call completes it.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        m_calls.append(QJsonDocument::fromJson(m_buffer.left(end)).object());
        m_buffer.remove(0, end + 1);
    }
    return m_calls;
}

QStringList PortalStandIn::callNames() {
    QStringList names;
    // Each use collects new output first, so the names are current.
    for (const QJsonObject& call : calls()) {
        const QString name = call.value(QStringLiteral("call")).toString();
        if (name != QLatin1String("NotifyKeyboardKeysym"))
            names << name;
    }
    return names;
}
