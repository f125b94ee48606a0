// What the relay keeps: registrations across restarts, token hashes only, and logs without secrets.
#include "relay_test_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

struct StoredDevice {
    QByteArray tokenHash;
    qint64 createdAtMs = 0;
    qint64 lastSeenAtMs = 0;
};

/// Reads the devices table with SQLite itself, independently of the relay's code.
std::map<std::string, StoredDevice> storedDevices(const QString& path) {
    std::map<std::string, StoredDevice> devices;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT uid, token_hash, created_at_ms, last_seen_at_ms FROM devices", -1,
                           &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            StoredDevice device;
            device.tokenHash = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 1)),
                                          sqlite3_column_bytes(statement, 1));
            device.createdAtMs = sqlite3_column_int64(statement, 2);
            device.lastSeenAtMs = sqlite3_column_int64(statement, 3);
            devices[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = device;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return devices;
}

/// Every byte of the database and its WAL and shared-memory files.
QByteArray databaseBytes(const QString& path) {
    QByteArray bytes;
    const QFileInfo info(path);
    for (const auto& file : info.dir().entryInfoList({info.fileName() + "*"}, QDir::Files)) {
        QFile content(file.filePath());
        if (content.open(QIODevice::ReadOnly)) {
            bytes += content.readAll();
        }
    }
    return bytes;
}

QByteArray tokenBytes(const std::string& token) {
    return QByteArray::fromBase64(QByteArray::fromStdString(token), QByteArray::Base64UrlEncoding);
}

} // namespace

class RelayStorageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registrationsSurviveRestart() {
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());
        device.client.reset();
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());

        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        RelayTestClient again;
        QVERIFY(again.open(relay));
        const auto ready = again.authenticate(device.token);
        QCOMPARE(jsonText(ready["type"]), "relay.ready");
        QCOMPARE(jsonText(ready["uid"]), QString::fromStdString(device.uid));
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void databaseHoldsOnlyTokenHashes() {
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        const auto before = QDateTime::currentMSecsSinceEpoch();
        std::vector<ConnectedDevice> devices;
        for (int i = 0; i < 3; ++i) {
            devices.push_back(connectNewDevice(relay));
            QVERIFY(!devices.back().uid.empty());
        }
        QTest::qWait(20);
        RelayTestClient reconnected;
        QVERIFY(reconnected.open(relay));
        QCOMPARE(jsonText(reconnected.authenticate(devices[0].token)["type"]), "relay.ready");

        // Checked while running (rows still in the WAL) and after a clean stop.
        for (const bool running : {true, false}) {
            if (!running) {
                QVERIFY2(relay.stop(), relay.log().right(3000).constData());
            }
            const auto bytes = databaseBytes(relay.databasePath());
            QVERIFY(!bytes.isEmpty());
            for (const auto& device : devices) {
                QVERIFY2(!bytes.contains(QByteArray::fromStdString(device.token)), "token text stored");
                QVERIFY2(!bytes.contains(tokenBytes(device.token)), "token bytes stored");
            }
        }
        const auto stored = storedDevices(relay.databasePath());
        QCOMPARE(stored.size(), devices.size());
        for (const auto& device : devices) {
            const auto it = stored.find(device.uid);
            QVERIFY(it != stored.end());
            QCOMPARE(it->second.tokenHash, QCryptographicHash::hash(QByteArray::fromStdString(device.token),
                                                                    QCryptographicHash::Sha256));
            QVERIFY(it->second.createdAtMs >= before - 1000);
            QVERIFY(it->second.lastSeenAtMs >= it->second.createdAtMs);
        }
        QVERIFY(stored.at(devices[0].uid).lastSeenAtMs > stored.at(devices[0].uid).createdAtMs);
    }

    void databaseFilesAreOwnerOnly() {
        // The usual umask would leave the files readable by everyone.
        const auto previous = umask(022);
        RelayProcess relay;
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        umask(previous);
        auto device = connectNewDevice(relay);
        QVERIFY(!device.uid.empty());
        for (const auto* suffix : {"", "-wal", "-shm"}) {
            struct stat status {};
            const auto path = (relay.databasePath() + suffix).toLocal8Bit();
            QVERIFY2(stat(path.constData(), &status) == 0, path.constData());
            QCOMPARE(status.st_mode & 0077, 0u);
        }
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());
    }

    void logHoldsNoTokenOrPayload() {
        RelayProcess relay({"--log-level", "debug"});
        QVERIFY2(relay.start(), qPrintable(relay.errorText()));
        auto sender = connectNewDevice(relay);
        auto receiver = connectNewDevice(relay);
        QVERIFY(!sender.uid.empty() && !receiver.uid.empty());
        RelayTestClient again;
        QVERIFY(again.open(relay));
        QCOMPARE(jsonText(again.authenticate(receiver.token)["type"]), "relay.ready");
        QVERIFY(receiver.client->waitDisconnected());

        const std::string code = "SECRET-CODE-4600439931256";
        sender.client->send({{"type", "relay.send"},
                             {"id", "log-1"},
                             {"to", receiver.uid},
                             {"payload", {{"qr_code", code}}}});
        QCOMPARE(jsonText(again.next()["id"]), "log-1");
        sender.client->send({{"type", "relay.send"},
                             {"id", "log-2"},
                             {"to", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                             {"payload", {{"qr_code", code}}}});
        QCOMPARE(jsonText(sender.client->next()["type"]), "relay.delivered");
        QCOMPARE(jsonText(sender.client->next()["error"]["code"]), "recipient_offline");
        QCOMPARE(jsonText(again.authenticate("not-a-token-" + sender.token)["type"]), "relay.error");
        QVERIFY2(relay.stop(), relay.log().right(3000).constData());

        const auto log = relay.log();
        QVERIFY(log.contains("device_registered"));
        for (const auto& secret : {sender.token, receiver.token, code}) {
            QVERIFY2(!log.contains(QByteArray::fromStdString(secret)), secret.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(RelayStorageTest)
#include "relay_storage_test.moc"
