#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray activateAnswer = QByteArrayLiteral("ok\n");
constexpr int answerWaitMs = 5000;

/// Why `path` is no folder of this user's alone (empty when it is one): it must be a real folder, not a
/// link, owned by this user, with no permission for anyone else. In any other folder another user could
/// hold the lock first or answer on the socket, and so stop every start.
QString whyNotPrivate(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a link, not a folder");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("owned by another user");
    if ((status.st_mode & 077) != 0)
        return QStringLiteral("open to other users (mode %1)").arg(status.st_mode & 07777, 4, 8, QChar(u'0'));
    return {};
}

/// The session's runtime folder when it is private; otherwise a folder of the user's own in the cache
/// folder, made 0700. Never the shared temporary folder: a name there is predictable and anyone may take
/// it first. Empty, with `why`, when neither is private.
QString privateFolder(QString& why) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtimeFault = QStringLiteral("XDG_RUNTIME_DIR is not set");
    if (!runtime.isEmpty()) {
        runtimeFault =
            QDir::isAbsolutePath(runtime) ? whyNotPrivate(runtime) : QStringLiteral("not absolute");
        if (runtimeFault.isEmpty())
            return QDir::cleanPath(runtime);
        runtimeFault = QStringLiteral("XDG_RUNTIME_DIR %1: %2").arg(runtime, runtimeFault);
    }
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = QDir::cleanPath(cache + QStringLiteral("/quillpost-run"));
    QDir().mkpath(cache);
    // mkdir makes it 0700 or finds what is there; what is there is checked, never loosened or followed.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (const QString fault = whyNotPrivate(folder); !fault.isEmpty()) {
        why = QStringLiteral("%1; %2: %3").arg(runtimeFault, folder, fault);
        return {};
    }
    if (!runtime.isEmpty())
        qWarning("quill_post: %s; the instance lock is kept in %s", qPrintable(runtimeFault),
                 qPrintable(folder));
    return folder;
}

/// A name in that folder for the profile.
QString nameFor(const QString& profileDirectory) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(profileDirectory).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

} // namespace

SingleInstance::SingleInstance(const QString& profileDirectory) {
    const QString folder = privateFolder(m_error);
    if (folder.isEmpty())
        return;
    const QString base = folder + QStringLiteral("/quillpost-") + nameFor(profileDirectory);
    m_serverName = base + QStringLiteral(".socket");
    // A socket path the system cannot take would leave a later start waiting for an answer that never
    // comes: better no check at all.
    if (QFile::encodeName(m_serverName).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        m_error = QStringLiteral("the path %1 is too long for a local socket").arg(m_serverName);
        m_serverName.clear();
        return;
    }
    m_lockPath = base + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Held for as long as the program runs: never stale by age, only when its process is gone.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    if (!m_lock) {
        return Claim::undecided;
    }
    if (m_lock->tryLock(0)) {
        return Claim::first;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        return Claim::alreadyRunning;
    }
    m_error = QStringLiteral("cannot make the lock file %1 (%2)")
                  .arg(m_lockPath, m_lock->error() == QLockFile::PermissionError
                                       ? QStringLiteral("permission denied")
                                       : QStringLiteral("unknown error"));
    return Claim::undecided;
}

bool SingleInstance::activateRunning(std::chrono::milliseconds patience) {
    if (m_serverName.isEmpty()) {
        return false;
    }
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
    if (m_serverName.isEmpty()) {
        return false;
    }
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
