// The relay token in the real secret service (an unlocked gnome-keyring in the test session).
#include "base/failure.h"
#include "core/providers/auth_token_storage.h"
#include "platform/platform_services.h"
#include "platform/secure_store.h"
#include "support/run_sync.h"

#include <QTest>

class SecureTokenStorageTest : public QObject {
    Q_OBJECT

    /// A service name of its own, so a run never touches the application's real item.
    const QString m_service = QStringLiteral("Quillpost test %1").arg(QCoreApplication::applicationPid());

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs the D-Bus session with a secret service that scripts/test starts");
    }

    void writeReadDelete() {
        PlatformServices::registerService(QString::fromLatin1(ServiceName::secureStore),
                                          std::make_shared<KeychainSecureStore>(m_service));
        try {
            roundTrip();
        } catch (const std::exception& failure) {
            QFAIL(qPrintable(QStringLiteral("secret service failed: ") + displayTextOf(failure)));
        }
        PlatformServices::unregisterService(QString::fromLatin1(ServiceName::secureStore));
    }

private:
    void roundTrip() {
        Registry registry;
        const auto storage = registry.read(authTokenStorageProvider);
        QVERIFY(dynamic_cast<KeyringFirstTokenStorage*>(storage.get()));

        runSync(storage->deleteToken()); // nothing stored yet: not a failure
        QCOMPARE(runSync(storage->readToken()), std::nullopt);

        const QString token = QStringLiteral("tok-\u0416-%1").arg(QCoreApplication::applicationPid());
        runSync(storage->writeToken(token));
        // A separate store object reads it back from the service, not from memory.
        KeychainSecureStore other(m_service);
        const QString key = QStringLiteral("relay_auth_token");
        QCOMPARE(runSync(other.read(key)), std::optional<QString>(token));
        QCOMPARE(runSync(storage->readToken()), std::optional<QString>(token));

        const QString second = QStringLiteral("second");
        runSync(storage->writeToken(second));
        QCOMPARE(runSync(storage->readToken()), std::optional<QString>(second));

        runSync(storage->deleteToken());
        QCOMPARE(runSync(other.read(key)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SecureTokenStorageTest)
#include "tst_secure_token_storage.moc"
