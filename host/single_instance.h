#pragma once

#include <QLockFile>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

/// Keeps one quill_post running per user profile (its configuration directory). The first start holds a
/// lock file and listens on a local socket, both named after the profile in a folder of the user's alone:
/// the session's runtime folder when it is private, else one in the user's cache folder (made 0700); a later
/// start finds the lock taken, asks the running one to bring its window to the front and ends. A lock left by
/// a crashed process is taken over (QLockFile checks that its process lives), and so is the socket it left.
class SingleInstance {
public:
    explicit SingleInstance(const QString& profileDirectory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Claim { first, alreadyRunning, undecided };
    /// Takes the lock if no other process of this profile holds it. `undecided` when the lock cannot be
    /// made at all, or there is no private folder for it (errorText() says why): the caller may start
    /// anyway.
    [[nodiscard]] Claim claim();
    /// For a later start: asks the running one to come to the front, trying for as long as `patience`
    /// (it may still be starting). False, with errorText(), when it never answered.
    [[nodiscard]] bool activateRunning(std::chrono::milliseconds patience);
    /// For the first start, once the application object exists: answers later starts by calling
    /// `onActivation`. False, with errorText(), when the socket cannot be made.
    [[nodiscard]] bool listen(std::function<void()> onActivation);

    /// The socket's path; empty when there is no private folder for it.
    [[nodiscard]] QString serverName() const { return m_serverName; }
    [[nodiscard]] QString errorText() const { return m_error; }

private:
    QString m_serverName;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QString m_error;
};
