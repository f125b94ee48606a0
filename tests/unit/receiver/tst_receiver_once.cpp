// Every message output at most once: a copy of a message already taken in (same sender, same id) adds no
// row and no output, also after a restart; a refused code is answered to its sender, again for each copy
// while its row stays refused; refusals that reach the receiver are no codes.
#include "features/receiver/received_codes_model.h"
#include "receiver_fixture.h"
#include "support/run_sync.h"

#include <QDir>
#include <QFile>

namespace {
const QString modeKey = QStringLiteral("receiver_output_mode");
const QString onlyAllowedKey = QStringLiteral("receiver_allowed_senders_only_v1");
const QString sendersKey = QStringLiteral("receiver_allowed_senders_v1");
const QString senderUid = QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64");
const QString otherSenderUid = QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211");
const QString stranger = QStringLiteral("9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a");

QString detailOf(ReceiverOutputNotifier& receiver, int row) {
    return receiver.entries()->index(row).data(ReceivedCodesModel::StatusDetailRole).toString();
}

/// A receiver that takes codes only from `sender`, typing them.
void onlyAllowSender(ReceiverFixture& fixture) {
    fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
    fixture.preferences->setString(sendersKey, QStringLiteral(R"([{"uid":"%1"}])").arg(senderUid));
    fixture.preferences->setBool(onlyAllowedKey, true);
}

/// The refusals the receiver sent, as "to: payload".
QStringList refusalsOf(const ReceiverFixture& fixture) {
    QStringList sent;
    for (const SentReply& reply : fixture.replies)
        sent << reply.to + QStringLiteral(": ") + compactJson(reply.payload);
    return sent;
}

QString refusalTo(const QString& to, const QString& id) {
    return to + QStringLiteral(R"(: {"refused_message_id":"%1","reason":"sender_not_allowed"})").arg(id);
}
} // namespace

class ReceiverOnceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copyOfAMessageAddsNoRowAndNoOutput_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("outputs");
        QTest::newRow("keyboard") << "keyboard"
                                  << "outputCompleted" << QStringList{"A"};
        QTest::newRow("1C endpoint") << "nativeApi"
                                     << "outputCompleted" << QStringList{"A"};
        QTest::newRow("table only") << "none"
                                    << "received" << QStringList();
    }
    void copyOfAMessageAddsNoRowAndNoOutput() {
        QFETCH(QString, mode);
        QFETCH(QString, status);
        QFETCH(QStringList, outputs);
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, mode);
        ReceiverOutputNotifier& receiver = fixture.restored();

        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), senderUid);
        QVERIFY(fixture.outputsDone());
        const QString firstDetail = detailOf(receiver, 0);
        // A retry after a lost acknowledgement, twice; the copy's content does not matter, its id does.
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), senderUid);
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("B")), senderUid.toUpper());
        QVERIFY(fixture.outputsDone());
        QCOMPARE(codesOf(receiver), QStringList{"A"});
        QCOMPARE(statusesOf(receiver), QStringList{status});
        QCOMPARE(fixture.outputs->codes(), outputs);
        QCOMPARE(receiver.entries()->at(0).receivedAgainCount(), 2);
        QCOMPARE(detailOf(receiver, 0), firstDetail + QStringLiteral("\nПолучено повторно: 2"));
        QVERIFY(fixture.replies.isEmpty());

        // The same code sent on purpose goes under a new id: output again.
        fixture.deliver(QStringLiteral("m-2"), relayPayloadOf(QStringLiteral("A")), senderUid);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(codesOf(receiver), (QStringList{"A", "A"}));
        QCOMPARE(fixture.outputs->codes(), outputs + outputs);
        QCOMPARE(receiver.entries()->at(0).receivedAgainCount(), 0);
    }

    void sameIdFromAnotherSenderIsAnotherMessage() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), senderUid);
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("B")), otherSenderUid);
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("B")), otherSenderUid);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(codesOf(receiver), (QStringList{"B", "A"}));
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "B"}));
        // The copy counts on its own sender's row only.
        QCOMPARE(receiver.entries()->at(0).receivedAgainCount(), 1);
        QCOMPARE(receiver.entries()->at(1).receivedAgainCount(), 0);
    }

    void copyAfterTheRowIsGoneIsStillDropped() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        receiver.clearEntries();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(receiver.entries()->count(), 0);
        QCOMPARE(fixture.outputs->codes(), QStringList{"A"});
    }

    // The pair is taken with its row, whatever becomes of the row: a failed output is repeated from the
    // row, not by the sender's copy.
    void copyOfAFailedOutputIsNotOutput() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.outputs->failures.insert(QStringLiteral("A"),
                                         std::make_exception_ptr(StateFailure(QStringLiteral("no window"))));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        fixture.outputs->failures.clear();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), QStringList{"outputFailed"});
        QCOMPARE(fixture.outputs->calls.size(), 1);
    }

    void takenMessagesSurviveARestart() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());

        fixture.restart();
        QVERIFY(QFile::exists(fixture.takenFile()));
        // Before "/mode" is opened the connection keeps what comes: the copy is known there too.
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(codesOf(receiver), QStringList{"B"});
        // And once it listens.
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        fixture.deliverCode(QStringLiteral("m-3"), QStringLiteral("C"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(codesOf(receiver), (QStringList{"C", "B"}));
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "C"}));
        QCOMPARE(receiver.entries()->at(1).receivedAgainCount(), 1);
    }

    void damagedFileStartsEmpty() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        QVERIFY(QDir().mkpath(fixture.dataFolder()));
        QFile file(fixture.takenFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[[\"" + senderUid.toUtf8() + "\",\"m-1\"],[");
        file.close();
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(codesOf(receiver), QStringList{"A"});
        QCOMPARE(fixture.outputs->codes(), QStringList{"A"});
    }

    void refusedCodeIsAnsweredOnce() {
        ReceiverFixture fixture;
        onlyAllowSender(fixture);
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        fixture.deliver(QStringLiteral("m-2"), relayPayloadOf(QStringLiteral("B")), senderUid);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "refused"}));
        QCOMPARE(fixture.outputs->codes(), QStringList{"B"});
        // Only the refused code is answered, to its own sender, with the refused id.
        QCOMPARE(refusalsOf(fixture), QStringList{refusalTo(stranger, QStringLiteral("m-1"))});
        const QString replyId = fixture.replies.first().id;
        QVERIFY2(replyId.startsWith(QLatin1String("refusal-")), qPrintable(replyId));
        QCOMPARE(usableMessageId(replyId), std::optional(replyId));
        QVERIFY(!receiver.hasLastError());
    }

    void copyOfARefusedCodeIsAnsweredAgainUntilAllowed() {
        ReceiverFixture fixture;
        onlyAllowSender(fixture);
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        // The sender saw its attempt refused, or missed the refusal, and tries the same id again.
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        QCOMPARE(statusesOf(receiver), QStringList{"refused"});
        QCOMPARE(receiver.entries()->at(0).receivedAgainCount(), 1);
        QCOMPARE(refusalsOf(fixture), QStringList(2, refusalTo(stranger, QStringLiteral("m-1"))));
        // Each answer is a message of its own.
        QVERIFY(fixture.replies.at(0).id != fixture.replies.at(1).id);

        // Allowed from the row: output once, as it arrived; a later copy is neither output nor answered.
        runSync(receiver.allowSender(serialOf(receiver, QStringLiteral("m-1"))));
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), QStringList{"outputCompleted"});
        QCOMPARE(fixture.outputs->codes(), QStringList{"A"});
        QCOMPARE(fixture.replies.size(), 2);
        QCOMPARE(receiver.entries()->at(0).receivedAgainCount(), 2);
    }

    // Cleared from the table, a refused code is still refused while its sender is not allowed.
    void copyOfARefusedCodeWhoseRowIsGoneIsAnsweredAgain() {
        ReceiverFixture fixture;
        onlyAllowSender(fixture);
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        receiver.clearEntries();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        QCOMPARE(receiver.entries()->count(), 0);
        QCOMPARE(refusalsOf(fixture), QStringList(2, refusalTo(stranger, QStringLiteral("m-1"))));
        QVERIFY(fixture.outputs->codes().isEmpty());
    }

    void codeRefusedBeforeTheScreenIsAnswered() {
        ReceiverFixture fixture;
        onlyAllowSender(fixture);
        fixture.deliver(QStringLiteral("early-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        fixture.deliver(QStringLiteral("early-2"), relayPayloadOf(QStringLiteral("B")), senderUid);
        QVERIFY(fixture.replies.isEmpty());
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(statusesOf(receiver), (QStringList{"received", "refused"}));
        QCOMPARE(refusalsOf(fixture), QStringList{refusalTo(stranger, QStringLiteral("early-1"))});
    }

    void refusalThatCannotBeSentChangesNothingElse() {
        ReceiverFixture fixture;
        onlyAllowSender(fixture);
        fixture.repliesFail = true;
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        fixture.deliver(QStringLiteral("m-2"), relayPayloadOf(QStringLiteral("B")), senderUid);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "refused"}));
        QVERIFY(!receiver.hasLastError());
        // Once the connection is back, a copy is answered.
        fixture.repliesFail = false;
        fixture.deliver(QStringLiteral("m-1"), relayPayloadOf(QStringLiteral("A")), stranger);
        QCOMPARE(refusalsOf(fixture), QStringList{refusalTo(stranger, QStringLiteral("m-1"))});
    }

    // This installation may be a sender too: its receivers' answers reach it as relay messages.
    void refusalsAreNoCodes_data() {
        QTest::addColumn<QString>("payloadText");
        QTest::newRow("well formed") << compactJson(refusalPayloadOf(QStringLiteral("scan-1")));
        QTest::newRow("id not a text") << R"({"refused_message_id":7,"reason":"sender_not_allowed"})";
        QTest::newRow("blank id") << R"({"refused_message_id":"  "})";
        QTest::newRow("with a code as well")
            << R"({"refused_message_id":"scan-1","qr_code":"A","reason":"x"})";
    }
    void refusalsAreNoCodes() {
        QFETCH(QString, payloadText);
        const Json payload = parseJson(payloadText);
        ReceiverFixture fixture;
        onlyAllowSender(fixture);
        // Kept from before the screen: dropped by the inbox, not holding a place there.
        fixture.connection();
        for (int i = 1; i <= RelayMessageInbox::capacity; ++i)
            fixture.deliver(QStringLiteral("m-%1").arg(i), relayPayloadOf(QString::number(i)), senderUid);
        fixture.deliver(QStringLiteral("refusal-1"), payload, stranger);
        auto inbox = fixture.registry->read(relayMessageInboxProvider);
        QCOMPARE(inbox->keptCount(), RelayMessageInbox::capacity);
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(receiver.entries()->count(), RelayMessageInbox::capacity);
        QCOMPARE(codesOf(receiver).last(), QStringLiteral("1"));

        // While the screen listens: no row, no banner, no answer, nothing output.
        fixture.deliver(QStringLiteral("refusal-2"), payload, stranger);
        fixture.deliver(QStringLiteral("refusal-3"), payload, senderUid);
        QVERIFY(fixture.outputsDone());
        QCOMPARE(receiver.entries()->count(), RelayMessageInbox::capacity);
        QVERIFY(!receiver.hasLastError());
        QVERIFY(fixture.replies.isEmpty());
        QVERIFY(fixture.outputs->calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ReceiverOnceTest)
#include "tst_receiver_once.moc"
