// An installation on a system without a usable keyring (this test runs without a session bus): it still
// registers and connects through the real relay, keeps its token in an owner-only file, says so in its
// connection state, and comes back with the same UID after a restart.
#include "platform/file_locations.h"
#include "platform/secure_store.h"
#include "relay_fixture.h"

#include <QTest>
#include <sys/stat.h>

namespace {
class FolderLocations : public FileLocations {
public:
    explicit FolderLocations(QString folder)
        : m_folder(std::move(folder)) {}
    [[nodiscard]] QString applicationDataDirectory() const override { return m_folder; }

private:
    QString m_folder;
};
} // namespace

class TokenWithoutKeyringTest : public QObject {
    Q_OBJECT
    TestRelay m_relay;
    QTemporaryDir m_data;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_relay.start());
        PlatformServices::registerService(ServiceName::secureStore,
                                          std::make_shared<KeychainSecureStore>("QuillpostNoKeyring"));
        PlatformServices::registerService(ServiceName::fileLocations,
                                          std::make_shared<FolderLocations>(m_data.filePath("app")));
    }

    void connectsAndKeepsItsUidWithoutAKeyring() {
        QString uid;
        {
            Installation device(m_relay.port(), nullptr); // the production token storage
            QTRY_COMPARE_WITH_TIMEOUT(device.phase(), QString("connected"), 20000);
            uid = device.uid();
            QVERIFY(device.connection().state().tokenWithoutKeyring);
        }
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(m_data.filePath("app/relay_auth_token")).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);

        Installation restarted(m_relay.port(), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(restarted.phase(), QString("connected"), 20000);
        QCOMPARE(restarted.uid(), uid);
    }
};

QTEST_GUILESS_MAIN(TokenWithoutKeyringTest)
#include "tst_token_without_keyring.moc"
