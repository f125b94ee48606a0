// The receiver's memory of the (sender, message id) pairs it has taken in: kept across a restart in a file
// of its own, bounded with the oldest forgotten first, and a damaged or unusable file never stops it.
#include "base/json.h"
#include "features/receiver/taken_message_ids.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
const QString senderUid = QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64");
const QString otherSenderUid = QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211");

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

class TakenMessageIdsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pairsSurviveARestartInTheirOrder() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("data/taken.json"));
        {
            TakenMessageIds taken(path, 3);
            taken.remember(senderUid, QStringLiteral("m-1"));
            taken.remember(senderUid, QStringLiteral("m-2"));
            taken.remember(otherSenderUid, QStringLiteral("m-1"));
            // Known at once, before anything is written.
            QVERIFY(taken.contains(senderUid, QStringLiteral("m-2")));
            QVERIFY(!taken.contains(senderUid, QStringLiteral("m-3")));
        } // the application closes: written on the way out
        // The user's alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile(path).permissions() & others, QFileDevice::Permissions());

        TakenMessageIds restarted(path, 3);
        QCOMPARE(restarted.count(), 3);
        QVERIFY(restarted.contains(senderUid, QStringLiteral("m-1")));
        QVERIFY(restarted.contains(otherSenderUid, QStringLiteral("m-1")));
        // The same sender written in the other letter case is the same sender.
        QVERIFY(restarted.contains(senderUid.toUpper(), QStringLiteral("m-2")));
        // The message id is the sender's text: another case is another id.
        QVERIFY(!restarted.contains(senderUid, QStringLiteral("M-2")));
        // The age order came back with the pairs: the oldest goes first.
        restarted.remember(senderUid, QStringLiteral("m-4"));
        QVERIFY(!restarted.contains(senderUid, QStringLiteral("m-1")));
        QVERIFY(restarted.contains(senderUid, QStringLiteral("m-2")));
        QVERIFY(restarted.contains(senderUid, QStringLiteral("m-4")));
    }

    void changesAreWrittenWithoutAQuit() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("taken.json"));
        TakenMessageIds taken(path);
        taken.remember(senderUid, QStringLiteral("m-1"));
        taken.remember(senderUid, QStringLiteral("m-2"));
        // Both land in one write a moment later, as a crash after that moment would find them.
        QTRY_VERIFY(QFile::exists(path));
        QCOMPARE(contentsOf(path),
                 QStringLiteral("[[\"%1\",\"m-1\"],[\"%1\",\"m-2\"]]").arg(senderUid).toUtf8());
    }

    void theNewestTenThousandAreKept() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("taken.json"));
        QCOMPARE(TakenMessageIds::defaultCapacity, 10000);
        {
            TakenMessageIds taken(path);
            for (int i = 1; i <= 10001; ++i)
                taken.remember(senderUid, QStringLiteral("m-%1").arg(i));
            QCOMPARE(taken.count(), 10000);
            QVERIFY(!taken.contains(senderUid, QStringLiteral("m-1")));
            QVERIFY(taken.contains(senderUid, QStringLiteral("m-2")));
            QVERIFY(taken.contains(senderUid, QStringLiteral("m-10001")));
            // A pair known already is not taken in again, so it pushes nothing out.
            taken.remember(senderUid, QStringLiteral("m-5"));
            QVERIFY(taken.contains(senderUid, QStringLiteral("m-2")));
        }
        TakenMessageIds restarted(path);
        QCOMPARE(restarted.count(), 10000);
        QVERIFY(!restarted.contains(senderUid, QStringLiteral("m-1")));
        QVERIFY(restarted.contains(senderUid, QStringLiteral("m-2")));
        restarted.remember(otherSenderUid, QStringLiteral("m-1"));
        QVERIFY(!restarted.contains(senderUid, QStringLiteral("m-2")));
        QVERIFY(restarted.contains(senderUid, QStringLiteral("m-3")));
    }

    void damagedFileCountsAsEmpty_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("known"); // ids of `sender` read back
        QTest::newRow("empty file") << QByteArray() << QStringList();
        QTest::newRow("not JSON") << QByteArray("taken: m-1") << QStringList();
        QTest::newRow("cut off in the middle")
            << QStringLiteral("[[\"%1\",\"m-1\"],[\"%1\",\"m-").arg(senderUid).toUtf8() << QStringList();
        QTest::newRow("not UTF-8") << QByteArray("[[\"\xff\xfe\",\"m-1\"]]") << QStringList();
        QTest::newRow("an object, not a list")
            << QStringLiteral("{\"%1\":\"m-1\"}").arg(senderUid).toUtf8() << QStringList();
        QTest::newRow("bad elements skipped, good ones kept")
            << QStringLiteral(
                   "[[\"%1\",\"m-1\"],[\"%1\"],[\"%1\",5],null,\"m-2\",[\"%1\",\"m-3\",\"x\"],[\"\",\"m-4\"],"
                   "[\"%1\",\"\"],[\"%1\",\"m-5\"]]")
                   .arg(senderUid)
                   .toUtf8()
            << QStringList{"m-1", "m-5"};
        QTest::newRow("zero bytes") << QByteArray(4096, '\0') << QStringList();
    }
    void damagedFileCountsAsEmpty() {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, known);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("taken.json"));
        writeFile(path, stored);
        {
            TakenMessageIds taken(path);
            QCOMPARE(taken.count(), known.size());
            for (const QString& id : known)
                QVERIFY(taken.contains(senderUid, id));
            // It goes on working and replaces the damaged file with a sound one.
            taken.remember(senderUid, QStringLiteral("m-9"));
        }
        TakenMessageIds restarted(path);
        QCOMPARE(restarted.count(), known.size() + 1);
        QVERIFY(restarted.contains(senderUid, QStringLiteral("m-9")));
    }

    void oversizedFileIsNotRead() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("taken.json"));
        QByteArray big = QStringLiteral("[[\"%1\",\"m-1\"],").arg(senderUid).toUtf8();
        big += QByteArray(TakenMessageIds::maxFileSize, ' ');
        big += QStringLiteral("[\"%1\",\"m-2\"]]").arg(senderUid).toUtf8();
        writeFile(path, big);
        TakenMessageIds taken(path);
        QCOMPARE(taken.count(), 0);
    }

    void unwritableFolderKeepsThePairsForTheRun() {
        QTemporaryDir folder;
        // The data folder's place is taken by a file: nothing can be written below it.
        writeFile(folder.filePath(QStringLiteral("data")), "not a folder");
        const QString path = folder.filePath(QStringLiteral("data/taken.json"));
        TakenMessageIds taken(path);
        taken.remember(senderUid, QStringLiteral("m-1"));
        taken.flush();
        QVERIFY(taken.contains(senderUid, QStringLiteral("m-1")));
        QVERIFY(!QFile::exists(path));
    }

    void withoutAPathNothingIsWritten() {
        TakenMessageIds taken;
        taken.remember(senderUid, QStringLiteral("m-1"));
        taken.flush();
        QVERIFY(taken.contains(senderUid, QStringLiteral("m-1")));
        QVERIFY(taken.path().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TakenMessageIdsTest)
#include "tst_taken_message_ids.moc"
