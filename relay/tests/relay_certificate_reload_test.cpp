// SIGHUP loads the certificate and key again: new connections get the new certificate, established ones go on
// delivering, and a broken pair is refused while the certificate in use stays.
#include "relay_test_client.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

/// The SHA-256 fingerprint of the certificate a new TLS connection to the relay is shown.
QByteArray servedFingerprint(const RelayProcess& relay) {
    // A fresh socket for each call makes a new handshake, which is what shows the certificate now
    // in use. On failure the returned text can equal no fingerprint, so the caller's comparison
    // prints the reason.
    QSslSocket socket;
    socket.setSslConfiguration(RelayProcess::tlsConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("localhost"), relay.port());
    if (!socket.waitForEncrypted(10000)) {
        return "(no TLS: " + socket.errorString().toUtf8() + ")";
    }
    return socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex();
}

QByteArray fileFingerprint(const QString& path) {
    // A file may hold several certificates; the first is the one compared with what the relay
    // presents.
    const auto certificates = QSslCertificate::fromPath(path);
    return certificates.isEmpty() ? QByteArray("(none)")
                                  : certificates.front().digest(QCryptographicHash::Sha256).toHex();
}

// Overwrites the file under its own name, as the relay was given fixed paths. The file is closed
// on return, so its content is written out before a signal is sent.
bool replaceFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the receiver's next frame has this id and the sender's next frame is exactly the
// delivery notice. Neither device may have unread frames, or an older one would be taken for the
// answer.
bool delivered(ConnectedDevice& from, ConnectedDevice& to, const std::string& id) {
    from.client->send({{"type", "relay.send"}, {"id", id}, {"to", to.uid}, {"payload", 1}});
    return to.client->next(10000).value("id", "") == id &&
           from.client->next(10000) == Json{{"type", "relay.delivered"}, {"id", id}};
}

/// Sends SIGHUP and waits for the relay to log the outcome of its certificate reload.
bool reload(RelayProcess& relay, const QByteArray& event) {
    // The log keeps the events of earlier reloads, so the count is taken before the signal and has
    // to grow; a plain search would find an old line.
    const auto before = relay.eventCount(event);
    relay.sendSignal(SIGHUP);
    return QTest::qWaitFor([&] { return relay.eventCount(event) > before; }, 10000);
}

} // namespace

// One relay serves all the tests in turn, so each must leave a matching pair in the served files
// and the relay running on it.
class RelayCertificateReloadTest : public QObject {
    Q_OBJECT

private:
    // Holds copies, so that overwriting them leaves the certificate directory used by RelayProcess
    // as it was.
    QTemporaryDir m_served; // the files the relay is told to use
    QTemporaryDir m_renewed;
    // Supplies single files for the broken pairs; its certificate and key are never installed
    // together.
    QTemporaryDir m_other;
    // Declared after the directories, so it is destroyed before they are removed.
    RelayProcess m_relay;

private Q_SLOTS:
    void initTestCase() {
        const auto original = RelayProcess::certificateDirectory();
        for (const auto* name : {"/server.crt", "/server.key"}) {
            QVERIFY(QFile::copy(original + name, m_served.path() + name));
        }
        QVERIFY(RelayProcess::issueCertificate(m_renewed.path()));
        QVERIFY(RelayProcess::issueCertificate(m_other.path()));
        m_relay.useCertificate(m_served.filePath("server.crt"), m_served.filePath("server.key"));
        QVERIFY2(m_relay.start(), qPrintable(m_relay.errorText()));
    }

    void cleanupTestCase() { QVERIFY2(m_relay.stop(), m_relay.log().right(3000).constData()); }

    void renewedCertificateServesNewConnections() {
        // First makes sure that the relay serves the file on disk, so the later change can only
        // come from the reload.
        QCOMPARE(servedFingerprint(m_relay), fileFingerprint(m_served.filePath("server.crt")));
        // Both devices connect before the reload, which allows a delivery between two old
        // connections as well as between old and new ones.
        auto before = connectNewDevice(m_relay);
        auto receiverBefore = connectNewDevice(m_relay);
        QVERIFY(!before.uid.empty() && !receiverBefore.uid.empty());

        for (const auto* name : {"/server.crt", "/server.key"}) {
            QVERIFY(replaceFile(m_served.path() + name, contentOf(m_renewed.path() + name)));
        }
        QVERIFY(reload(m_relay, "certificate_reloaded"));
        const auto renewed = fileFingerprint(m_renewed.filePath("server.crt"));
        QCOMPARE(servedFingerprint(m_relay), renewed);
        QVERIFY2(m_relay.log().contains("\"sha256\":\"" + renewed + "\""),
                 "the log names the new certificate");

        // Connections made before the reload go on, with those made after.
        auto after = connectNewDevice(m_relay);
        QVERIFY(!after.uid.empty());
        QVERIFY(delivered(before, after, "old-to-new"));
        QVERIFY(delivered(after, receiverBefore, "new-to-old"));
        QVERIFY(delivered(before, receiverBefore, "old-to-old"));
    }

    // Names in parentheses are not files: the source lambda in the test turns them into the
    // current key, broken text or no content.
    void brokenPairIsRefused_data() {
        QTest::addColumn<QString>("certificateFrom"); // a file of m_other's, or raw text
        QTest::addColumn<QString>("keyFrom");
        // Both files are valid by themselves here; only the match between certificate and key is
        // wrong.
        QTest::newRow("key of another certificate") << "server.crt"
                                                    << "(current key)";
        QTest::newRow("certificate not PEM") << "(garbage)"
                                             << "server.key";
        QTest::newRow("key not PEM") << "server.crt"
                                     << "(garbage)";
        QTest::newRow("empty files") << "(empty)"
                                     << "(empty)";
    }

    void brokenPairIsRefused() {
        QFETCH(QString, certificateFrom);
        QFETCH(QString, keyFrom);
        const auto servedCertificate = m_served.filePath("server.crt");
        const auto servedKey = m_served.filePath("server.key");
        // Asked of the relay instead of assumed, because the renewal test has changed the
        // certificate by now.
        const auto inUse = servedFingerprint(m_relay);
        // Both files are read before either is overwritten, as they are needed for the current key
        // row and to restore the pair.
        const QByteArray keptCertificate = contentOf(servedCertificate);
        const QByteArray keptKey = contentOf(servedKey);
        const auto source = [&](const QString& from, const QByteArray& current) -> QByteArray {
            if (from == "(garbage)") {
                return "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
            }
            if (from == "(empty)") {
                return {};
            }
            return from == "(current key)" ? current : contentOf(m_other.filePath(from));
        };
        QVERIFY(replaceFile(servedCertificate, source(certificateFrom, keptCertificate)));
        QVERIFY(replaceFile(servedKey, source(keyFrom, keptKey)));

        QVERIFY(reload(m_relay, "certificate_reload_failed"));
        // The old certificate is still shown to new connections although the files on disk are now
        // broken.
        QCOMPARE(servedFingerprint(m_relay), inUse);
        auto first = connectNewDevice(m_relay);
        auto second = connectNewDevice(m_relay);
        QVERIFY(!first.uid.empty() && !second.uid.empty());
        QVERIFY(delivered(first, second, "still-served"));

        // Put right again, the files load.
        QVERIFY(replaceFile(servedCertificate, keptCertificate) && replaceFile(servedKey, keptKey));
        QVERIFY(reload(m_relay, "certificate_reloaded"));
    }
};

QTEST_GUILESS_MAIN(RelayCertificateReloadTest)
#include "relay_certificate_reload_test.moc"
