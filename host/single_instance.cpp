#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace {

const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray activateAnswer = QByteArrayLiteral("ok\n");
constexpr int answerWaitMs = 5000;

/// A path in the user's runtime directory (private to the user), named after the profile.
QString runtimePath(const QString& profileDirectory, const char* suffix) {
    const auto hash =
        QCryptographicHash::hash(QDir::cleanPath(profileDirectory).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    auto directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    return directory + QStringLiteral("/quillpost-") + QString::fromLatin1(hash) + QLatin1String(suffix);
}

} // namespace

SingleInstance::SingleInstance(const QString& profileDirectory)
    : m_serverName(runtimePath(profileDirectory, ".socket"))
    , m_lockPath(runtimePath(profileDirectory, ".lock"))
    , m_lock(m_lockPath) {
    // Held for as long as the program runs: never stale by age, only when its process is gone.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    if (m_lock.tryLock(0)) {
        return Claim::first;
    }
    if (m_lock.error() == QLockFile::LockFailedError) {
        return Claim::alreadyRunning;
    }
    m_error = QStringLiteral("cannot make the lock file %1 (%2)")
                  .arg(m_lockPath, m_lock.error() == QLockFile::PermissionError
                                       ? QStringLiteral("permission denied")
                                       : QStringLiteral("unknown error"));
    return Claim::undecided;
}

bool SingleInstance::activateRunning(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(1000)) {
            break;
        }
        m_error = socket.errorString();
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The running one took the lock but may not listen yet.
        QThread::msleep(100);
    }
    socket.write(activateRequest);
    socket.waitForBytesWritten(answerWaitMs);
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(answerWaitMs)) {
        answer += socket.readAll();
    }
    if (answer != activateAnswer) {
        m_error = QStringLiteral("no answer on %1 (%2)").arg(m_serverName, socket.errorString());
        return false;
    }
    return true;
}

bool SingleInstance::listen(std::function<void()> onActivation) {
    m_server = std::make_unique<QLocalServer>();
    // Only this user may ask; a socket a crashed run left behind is ours to replace, as we hold the lock.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(m_serverName, m_server->errorString());
        return false;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this, onActivation] {
        while (auto* socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onActivation] {
                if (!socket->canReadLine()) {
                    return;
                }
                if (socket->readLine() == activateRequest) {
                    onActivation();
                    socket->write(activateAnswer);
                }
                socket->disconnectFromServer();
            });
            // A peer that connects and says nothing is dropped.
            QTimer::singleShot(answerWaitMs, socket, [socket] { socket->abort(); });
        }
    });
    return true;
}
