// A build with an extra CA trusts it on top of the system's CAs, never in place of them: real quill_relay
// processes over TLS whose certificates come from a CA in the system store, from the extra CA, or from a
// CA nobody trusts. Qt reads the system's CAs from fixed folders, so the system store is a folder of this
// test's own laid over /etc/ssl/certs inside a private mount namespace (run_in_private_mount_namespace.sh).
#include "core/service_host.h"
#include "relay_fixture.h"
#include "unit/connection/test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTest>
#include <sys/mount.h>

namespace {
const char* const systemStore = "/etc/ssl/certs";
} // namespace

class ExtraCaTrustTest : public QObject {
    Q_OBJECT
    TestCertificates m_systemCa{QStringLiteral("Quillpost Test System CA")};
    TestCertificates m_extraCa{QStringLiteral("Quillpost Test Extra CA")};
    TestCertificates m_unknownCa{QStringLiteral("Quillpost Test Unknown CA")};
    QTemporaryDir m_store;
    QSslConfiguration m_initial;
    bool m_mounted = false;

    [[nodiscard]] const TestCertificates& signer(const QString& name) const {
        return name == u"system" ? m_systemCa : name == u"extra" ? m_extraCa : m_unknownCa;
    }

private Q_SLOTS:
    void initTestCase() {
        for (const TestCertificates* certificates : {&m_systemCa, &m_extraCa, &m_unknownCa})
            QVERIFY2(certificates->isValid(), qPrintable(certificates->error()));
        // Laying a store over the system's is only safe where nobody else can see it.
        const QString outer = qEnvironmentVariable("QUILL_OUTER_MOUNT_NS");
        const QString inner = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/mnt"));
        if (outer.isEmpty() || inner.isEmpty() || inner == outer)
            QSKIP("not in a private mount namespace; run through run_in_private_mount_namespace.sh");

        // Laid out as a distribution does: the CA's file and the hash link OpenSSL looks CAs up by.
        QVERIFY(QFile::copy(m_systemCa.filePath(QStringLiteral("ca.pem")),
                            m_store.filePath(QStringLiteral("quillpost-test-system-ca.pem"))));
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), m_store.path()}), 0);
        QCOMPARE(
            ::mount(QFile::encodeName(m_store.path()).constData(), systemStore, nullptr, MS_BIND, nullptr),
            0);
        m_mounted = true;
        QCOMPARE(QSslConfiguration::systemCaCertificates(),
                 QList<QSslCertificate>{m_systemCa.caCertificate()});
        m_initial = QSslConfiguration::defaultConfiguration();
    }

    void cleanupTestCase() {
        if (m_mounted)
            ::umount(systemStore);
    }

    void init() { QSslConfiguration::setDefaultConfiguration(m_initial); }

    void connectsToTheRelay_data() {
        QTest::addColumn<QString>("relaySigner");
        QTest::addColumn<bool>("buildHasExtraCa");
        QTest::addColumn<bool>("connects");
        QTest::newRow("system CA, build with extra CA") << "system" << true << true;
        QTest::newRow("extra CA, build with extra CA") << "extra" << true << true;
        QTest::newRow("unknown CA, build with extra CA") << "unknown" << true << false;
        QTest::newRow("system CA, build without extra CA") << "system" << false << true;
        QTest::newRow("extra CA, build without extra CA") << "extra" << false << false;
    }

    void connectsToTheRelay() {
        QFETCH(QString, relaySigner);
        QFETCH(bool, buildHasExtraCa);
        QFETCH(bool, connects);
        if (buildHasExtraCa)
            trustInAdditionToSystemCas({m_extraCa.caCertificate()});
        const TestCertificates& certificates = signer(relaySigner);
        TestRelay relay;
        QVERIFY(relay.startWithCertificate(certificates.filePath(QStringLiteral("server.pem")),
                                           certificates.filePath(QStringLiteral("server.key"))));

        Installation device(relay.port(), std::make_shared<MemoryTokenStorage>());
        const QString expected = connects ? QStringLiteral("connected") : QStringLiteral("attemptsExhausted");
        QTRY_COMPARE_WITH_TIMEOUT(device.phase(), expected, 30000);
        if (!connects) {
            const auto& failure = device.connection().state().error;
            const QString error = failure ? failure->displayText() : QString();
            QVERIFY2(error.contains(QLatin1String("certificate")), qPrintable(error));
        }
    }
};

QTEST_GUILESS_MAIN(ExtraCaTrustTest)
#include "tst_extra_ca_trust.moc"
