#pragma once

#include "key_injector.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

class PreferencesStore;

/// Receives the portal's signals for the injector: a request's answer and the session's end.
class PortalSignals : public QObject {
    Q_OBJECT
public:
    /// A request answered: 0 granted, 1 refused by the user, 2 ended otherwise; `vanishedCode` when
    /// the portal left the bus first.
    static constexpr uint vanishedCode = 0xFFFFFFFF;
    std::optional<uint> code;
    QVariantMap results;

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap& values);
    void onVanished();
    void onClosed(const QVariantMap& details);

Q_SIGNALS:
    void answered();
    void closed();
};

/// Types through the desktop's RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop; GNOME and KDE
/// offer it): a session with the keyboard device, started once (the desktop asks the user; the restore token
/// it returns is kept, so later starts need not ask again), then one NotifyKeyboardKeysym per key event.
/// The compositor turns each keysym into a key of the user's current layout.
class PortalKeyInjector : public KeyInjector, public std::enable_shared_from_this<PortalKeyInjector> {
public:
    /// The preference the restore token is kept under.
    static inline const QString restoreTokenKey = QStringLiteral("receiver_keyboard_portal_restore_token_v1");

    /// `preferences` keeps the restore token; without it the token lives as long as this object.
    PortalKeyInjector(QDBusConnection bus, std::shared_ptr<PreferencesStore> preferences);
    /// Releases every key still held and closes the session.
    ~PortalKeyInjector() override;
    PortalKeyInjector(const PortalKeyInjector&) = delete;
    PortalKeyInjector& operator=(const PortalKeyInjector&) = delete;

    /// Asks the portal (without a dialog) whether it offers a remote keyboard.
    QCoro::Task<bool> isOffered();
    /// Why `isOffered()` was false, in Russian.
    [[nodiscard]] const QString& unavailableReason() const { return m_reason; }

    /// Starts the session unless one is running; the first start waits for the user's answer.
    QCoro::Task<void> open() override;
    /// Waits for the portal's replies to the key events sent so far.
    QCoro::Task<void> confirm() override;
    QCoro::Task<KeyboardPath> path() override;
    void sendKey(Key key, bool down) override;
    /// Ctrl+V; unused, text is typed.
    [[nodiscard]] KeyShortcut pasteShortcut() const override;
    [[nodiscard]] bool typesText() const override { return true; }
    void sendCharacter(char32_t code, bool down) override;

    /// The session's object path while one runs (tests).
    [[nodiscard]] const QString& session() const { return m_session; }

private:
    QCoro::Task<QVariantMap> request(QString method, QVariantList arguments, QString token);
    /// Selects the keyboard and starts the session (the user's dialog), keeping the restore token.
    QCoro::Task<void> selectAndStart(QString session);
    QString nextToken();
    [[nodiscard]] QString requestPath(const QString& token) const;
    void sendKeysym(std::uint32_t keysym, bool down);
    void throwFailedReply();
    std::optional<QString> storedToken() const;
    void storeToken(const QString& token);

    QDBusConnection m_bus;
    std::shared_ptr<PreferencesStore> m_preferences;
    std::optional<QString> m_memoryToken;
    uint m_version = 0;
    bool m_offered = false;
    QString m_reason;
    QString m_session;
    std::unique_ptr<PortalSignals> m_sessionSignals;
    QList<QDBusPendingCall> m_pending;
    QList<std::uint32_t> m_held;
};
