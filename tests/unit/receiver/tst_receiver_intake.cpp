// The receiver's intake of relay messages and its output queue: which payloads carry a code, the rows and
// the 250-row limit, one output at a time with the settings taken when it was queued, failure texts,
// repeats, messages that come while the settings load or before the receiver exists.
#include "core/relay_payload.h"
#include "features/receiver/received_codes_model.h"
#include "receiver_fixture.h"
#include "support/run_sync.h"

#include <QSignalSpy>
#include <stdexcept>

using Mode = ReceiverOutputMode;

namespace {
// Written to the preferences before the receiver is created, so that the receiver starts in the
// wanted mode.
const QString modeKey = QStringLiteral("receiver_output_mode");
// Tail of the banner for a message without a code; the tests put the message id in front of it.
const QString noCode = QStringLiteral(" не содержит непустое поле payload.qr_code");
// Head of the output error texts, except for a FormatFailure, whose text is shown alone.
const QString failedPrefix = QStringLiteral("Не удалось вывести QR-код: ");
} // namespace

// The data tables keep their columns as metatypes, so both types must be declared at global scope
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(std::optional<Json>)
Q_DECLARE_METATYPE(std::exception_ptr)

class ReceiverIntakeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty expected code means that the payload carries none.
    void codeFromPayload_data() {
        QTest::addColumn<std::optional<Json>>("payload");
        QTest::addColumn<QString>("code");
        QTest::newRow("code") << std::optional(Json{{"qr_code", "ABC"}}) << "ABC";
        QTest::newRow("blanks kept") << std::optional(Json{{"qr_code", "  A B\t"}}) << "  A B\t";
        // The literal is split because a hex escape takes all the hex digits that follow: in one
        // piece, \x1d21 would be read as a single escape and not as the separator followed by 21.
        QTest::newRow("group separator") << std::optional(Json{{"qr_code", "01\x1d"
                                                                           "21"}})
                                         << "01\x1d"
                                            "21";
        QTest::newRow("other members") << std::optional(Json{{"x", 1}, {"qr_code", "Ж"}}) << "Ж";
        // The no-break space counts as a blank too, so a code made of blanks of either kind is no
        // code, while blanks around other text are kept.
        QTest::newRow("only blanks") << std::optional(Json{{"qr_code", " \t\u00a0"}}) << QString();
        QTest::newRow("byte order mark only") << std::optional(Json{{"qr_code", "\ufeff"}}) << QString();
        QTest::newRow("empty") << std::optional(Json{{"qr_code", ""}}) << QString();
        // A number is not turned into text: only a JSON string can be a code.
        QTest::newRow("number") << std::optional(Json{{"qr_code", 5}}) << QString();
        QTest::newRow("null") << std::optional(Json{{"qr_code", nullptr}}) << QString();
        QTest::newRow("missing") << std::optional(Json{{"code", "A"}}) << QString();
        QTest::newRow("array") << std::optional(Json::array({"A"})) << QString();
        QTest::newRow("text") << std::optional(Json("A")) << QString();
        // No payload at all, which is not the same as a JSON null or an object without the member;
        // all of them give no code.
        QTest::newRow("absent payload") << std::optional<Json>() << QString();
    }
    void codeFromPayload() {
        QFETCH(std::optional<Json>, payload);
        QFETCH(QString, code);
        QCOMPARE(qrCodeFromRelayPayload(payload).value_or(QString()), code);
    }

    // What the sender puts on the wire is what the receiver takes from it, whatever the code holds.
    void payloadRoundTrip_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("wire");
        // Plain string literals: moc misreads raw ones.
        QTest::newRow("plain") << "4600000000001"
                               << "{\"qr_code\":\"4600000000001\"}";
        QTest::newRow("blanks kept") << " A B\t"
                                     << "{\"qr_code\":\" A B\\t\"}";
        QTest::newRow("group separator") << QStringLiteral("01\x1d"
                                                           "21")
                                         << "{\"qr_code\":\"01\\u001d21\"}";
        QTest::newRow("quotes and backslash") << "a\"b\\c"
                                              << "{\"qr_code\":\"a\\\"b\\\\c\"}";
        QTest::newRow("Cyrillic and emoji") << "Код 😀"
                                            << "{\"qr_code\":\"Код 😀\"}";
    }
    void payloadRoundTrip() {
        QFETCH(QString, code);
        QFETCH(QString, wire);
        const Json payload = relayPayloadOf(code);
        QCOMPARE(compactJson(payload), wire);
        // Parsed again from the text and not taken from the payload above, so escaping and
        // unescaping are both covered. The optional must hold a value here; an empty one would not
        // compare equal.
        QCOMPARE(qrCodeFromRelayPayload(Json::parse(toStdString(wire))), std::optional(code));
    }

    void readableOutputError_data() {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("text");
        // Takes the failure by value with its own type, because make_exception_ptr stores the
        // static type: through a reference to a base class the derived part would be cut off.
        const auto of = [](auto failure) { return std::make_exception_ptr(failure); };
        // A FormatFailure already reads as a sentence for the user, so it gets neither the prefix
        // nor a type name.
        QTest::newRow("missing port")
            << of(FormatFailure("Не выбран последовательный порт")) << "Не выбран последовательный порт";
        QTest::newRow("endpoint rejected")
            << of(FormatFailure("Адрес не должен содержать логин или фрагмент"))
            << "Адрес не должен содержать логин или фрагмент";
        QTest::newRow("port cannot be opened")
            << of(StateFailure("Не удалось открыть COM3: Access denied"))
            << failedPrefix + "Bad state: Не удалось открыть COM3: Access denied";
        QTest::newRow("short write") << of(StateFailure("В COM3 записано 3 из 12 байт"))
                                     << failedPrefix + "Bad state: В COM3 записано 3 из 12 байт";
        // The error number is part of the text, so the cause can be told even when the library's
        // words are vague.
        QTest::newRow("serial library") << of(SerialPortError("Input/output error", 5))
                                        << failedPrefix + "SerialPortError: Input/output error, errno = 5";
        QTest::newRow("direct character")
            << of(UnsupportedFailure("Прямая передача управляющего символа доступна только на Windows"))
            << failedPrefix +
                   "Unsupported operation: Прямая передача управляющего символа доступна только на Windows";
        QTest::newRow("special key")
            << of(UnsupportedFailure("Выбранная специальная клавиша доступна только на Windows"))
            << failedPrefix +
                   "Unsupported operation: Выбранная специальная клавиша доступна только на Windows";
        QTest::newRow("http status")
            << of(HttpFailure("HTTP 404: Not Found", "http://127.0.0.1:17681/scan"))
            << failedPrefix + "HttpException: HTTP 404: Not Found, uri = http://127.0.0.1:17681/scan";
        // A time-out gets the prefix but no type name, unlike the state, unsupported and HTTP
        // failures above.
        QTest::newRow("time-out") << of(TimeoutFailure("Ответ не получен за 5 с"))
                                  << failedPrefix + "Ответ не получен за 5 с";
        QTest::newRow("other exception") << of(std::runtime_error("boom")) << failedPrefix + "boom";
        // C++ can throw any type. An int has no what(), so a fixed text takes its place.
        QTest::newRow("not an exception") << of(42) << failedPrefix + "Неизвестная ошибка";
    }
    void readableOutputError() {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, text);
        // The leading colons are needed: this slot has the same name and would hide the free
        // function.
        QCOMPARE(::readableOutputError(failure), text);
    }

    void messageWithoutACodeAddsNoRow_data() {
        QTest::addColumn<std::optional<Json>>("payload");
        QTest::newRow("blanks") << std::optional(Json{{"qr_code", "   "}});
        QTest::newRow("not an object") << std::optional(Json(17));
        QTest::newRow("absent") << std::optional<Json>();
    }
    void messageWithoutACodeAddsNoRow() {
        QFETCH(std::optional<Json>, payload);
        ReceiverFixture fixture;
        // An output mode is on, so the empty list of calls below is due to the missing code and
        // not to mode none.
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliver(QStringLiteral("msg-42"), payload);
        QVERIFY(receiver.entries()->rows().isEmpty());
        // The banner names the message by its id, since there is no row in which the user could
        // find it.
        QCOMPARE(receiver.state().lastError(), std::optional("Сообщение msg-42" + noCode));
        QVERIFY(fixture.outputs->calls.isEmpty());
        // The next accepted message clears the banner.
        fixture.deliverCode(QStringLiteral("msg-43"), QStringLiteral("A"));
        QVERIFY(!receiver.state().lastError());
    }

    void codeWithBlanksIsShownAndOutputUnchanged() {
        ReceiverFixture fixture;
        // The port is both present and stored, so the restored serial mode can output at once.
        fixture.outputs->ports = {"COM1"};
        fixture.preferences->setString(modeKey, QStringLiteral("serialPort"));
        fixture.preferences->setString(QStringLiteral("receiver_serial_port"), QStringLiteral("COM1"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("  A B  "));
        QVERIFY(fixture.outputsDone());
        // The blanks around the code must survive in the table and in the output alike: they are
        // looked at to decide whether there is a code, not trimmed.
        QCOMPARE(codesOf(receiver), QStringList{"  A B  "});
        QCOMPARE(fixture.outputs->calls.size(), 1);
        QCOMPARE(fixture.outputs->calls.at(0).kind, QStringLiteral("serial"));
        QCOMPARE(fixture.outputs->calls.at(0).target, QStringLiteral("COM1"));
        QCOMPARE(fixture.outputs->calls.at(0).code, QStringLiteral("  A B  "));
        QCOMPARE(statusesOf(receiver), QStringList{"outputCompleted"});
    }

    void rowCarriesTheMessage() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        // The fixture's clock as it stands at delivery; the row must show this time.
        const QDateTime at = fixture.now;
        fixture.deliver(QStringLiteral("m-9"), Json{{"qr_code", "X"}}, QStringLiteral("abc"));
        const ReceivedQrEntry& row = receiver.entries()->rows().at(0);
        QCOMPARE(row.id(), QStringLiteral("m-9"));
        QCOMPARE(row.from(), QStringLiteral("abc"));
        QCOMPARE(row.receivedAt(), at);
        // With mode none the row ends as received: nothing is waiting, nothing was tried and there
        // is no error.
        QCOMPARE(row.outputMode(), Mode::none);
        QCOMPARE(row.status(), ReceivedQrStatus::received);
        QVERIFY(!row.error());
        QVERIFY(fixture.outputs->calls.isEmpty());
    }

    void tableKeepsTheNewest250() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        // One more than the table holds: code 1 falls off when code 251 arrives, which leaves 251
        // at the top and 2 at the bottom.
        for (int i = 1; i <= 251; ++i)
            fixture.deliverCode(QStringLiteral("m-%1").arg(i), QString::number(i));
        const auto codes = codesOf(receiver);
        QCOMPARE(codes.size(), 250);
        QCOMPARE(codes.first(), QStringLiteral("251"));
        QCOMPARE(codes.last(), QStringLiteral("2"));
    }

    void outputsRunOneAtATimeInArrivalOrder() {
        ReceiverFixture fixture;
        // Each output takes a while, so two running at once would show as a second start before
        // the first end.
        fixture.outputs->outputDelay = Duration(20);
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        fixture.deliverCode(QStringLiteral("m-3"), QStringLiteral("C"));
        // Every row shows at once, waiting.
        QCOMPARE(statusesOf(receiver), (QStringList{"pending", "pending", "pending"}));
        QVERIFY(fixture.outputsDone());
        // Each end comes before the next start, and the order is that of arrival although the
        // table lists the newest first.
        QCOMPARE(fixture.outputs->events,
                 (QStringList{"start keyboard A", "end keyboard A", "start keyboard B", "end keyboard B",
                              "start keyboard C", "end keyboard C"}));
        QCOMPARE(statusesOf(receiver),
                 (QStringList{"outputCompleted", "outputCompleted", "outputCompleted"}));
    }

    void failedOutputMarksOnlyItsRow() {
        ReceiverFixture fixture;
        fixture.outputs->ports = {"COM1"};
        // Failures are looked up by code, so only B fails while A and C go through the same port.
        fixture.outputs->failures.insert(
            "B", std::make_exception_ptr(StateFailure("Не удалось открыть COM1: No such file or directory")));
        fixture.preferences->setString(modeKey, QStringLiteral("serialPort"));
        fixture.preferences->setString(QStringLiteral("receiver_serial_port"), QStringLiteral("COM1"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        QVERIFY(fixture.outputsDone());
        const QString text = failedPrefix + "Bad state: Не удалось открыть COM1: No such file or directory";
        // The newest row comes first, so the failed B is at index 0 and A, already completed, is
        // left as it was.
        QCOMPARE(statusesOf(receiver), (QStringList{"outputFailed", "outputCompleted"}));
        QCOMPARE(receiver.entries()->rows().at(0).error(), std::optional(text));
        // The same text goes to the row and to the banner: the row keeps it, while the banner can
        // be cleared.
        QCOMPARE(receiver.state().lastError(), std::optional(text));
        // The next code is still tried.
        fixture.deliverCode(QStringLiteral("m-3"), QStringLiteral("C"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "B", "C"}));
        // C has completed, and B still shows its failure: a later success does not rewrite an
        // earlier row.
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "outputFailed", "outputCompleted"}));
    }

    void queuedOutputsKeepTheSettingsTheyWereQueuedWith() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        // Holding A keeps the queue busy, so the second code is still waiting when the settings
        // change.
        fixture.outputs->held << QStringLiteral("A");
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B\tC"));
        // Changed while the first output still runs.
        runSync(
            receiver.saveKeyboardSettings({KeyboardCharacterRule(9, KeyboardCharacterAction::tab)}, true));
        runSync(receiver.selectMode(Mode::nativeApi));
        fixture.deliverCode(QStringLiteral("m-3"), QStringLiteral("D"));
        fixture.outputs->release(QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());

        const auto& calls = fixture.outputs->calls;
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.at(1).kind, QStringLiteral("keyboard"));
        QCOMPARE(calls.at(1).code, QStringLiteral("B\tC")); // the old rules: TAB as is, no Enter
        QCOMPARE(calls.at(2).kind, QStringLiteral("nativeApi"));
        // No address was set, so the default one is used.
        QCOMPARE(calls.at(2).target, QStringLiteral("http://127.0.0.1:17681/scan"));
        const auto& rows = receiver.entries()->rows();
        // A row keeps the mode it was queued with: D, the newest, went to the native API and the
        // two before it to the keyboard.
        QCOMPARE(rows.at(0).outputMode(), Mode::nativeApi);
        QCOMPARE(rows.at(1).outputMode(), Mode::keyboard);
        // All three outputs completed, yet the words differ, because the label depends on the mode
        // as well as on the status.
        QCOMPARE(receiverStatusLabels(rows), (QStringList{"Отправлено", "Вставлено", "Вставлено"}));
    }

    void messagesWhileLoadingWaitForTheRestore() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        // Taken without waiting for the settings, unlike restored(), so both codes arrive while
        // the loading is still under way.
        ReceiverOutputNotifier& receiver = fixture.receiver();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        QVERIFY(receiver.state().isLoadingSettings());
        // Not even a row is shown yet: its mode and status depend on settings that are still
        // unknown.
        QVERIFY(receiver.entries()->rows().isEmpty());
        QVERIFY(fixture.outputsDone());
        QTRY_VERIFY(!receiver.state().isLoadingSettings());
        QVERIFY(fixture.outputsDone());
        // Once the settings are in, the waiting messages are handled in arrival order: A goes out
        // first, and B, the newer one, ends up on top.
        QCOMPARE(codesOf(receiver), (QStringList{"B", "A"}));
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "B"}));
        // The row carries the restored mode, although its message came before that mode was known.
        QCOMPARE(receiver.entries()->rows().at(0).outputMode(), Mode::keyboard);
    }

    void repeatIsRefused_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("banner");
        QTest::newRow("mode none") << "none"
                                   << "Выберите клавиатуру, COM-порт или 1С Native API для повторного вывода";
        QTest::newRow("serial without port") << "serialPort"
                                             << "Выберите последовательный порт";
    }
    void repeatIsRefused() {
        QFETCH(QString, mode);
        QFETCH(QString, banner);
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        // Delivered in mode none, so the row exists as received and has not been output.
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        if (mode == QLatin1String("serialPort"))
            runSync(receiver.selectMode(Mode::serialPort));
        // Choosing the serial port without a port raises the same banner by itself. It is cleared
        // here, so the text checked below must come from the repeat.
        receiver.clearError();
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-1")));
        QCOMPARE(receiver.state().lastError(), std::optional(banner));
        // A refused repeat leaves the row as it was; it does not turn pending or failed.
        QCOMPARE(statusesOf(receiver), QStringList{"received"});
        QVERIFY(fixture.outputs->calls.isEmpty());
    }

    void repeatOfAPendingOrUnknownRowDoesNothing() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        // Keeps the first output running, so the row is still pending when the repeat is asked
        // for.
        fixture.outputs->held << QStringLiteral("A");
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QSignalSpy published(&receiver, &ReceiverOutputNotifier::stateChanged);
        QSignalSpy banner(&receiver, &ReceiverOutputNotifier::lastErrorChanged);
        QSignalSpy rows(receiver.entries(), &QAbstractItemModel::dataChanged);
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-1")));
        // No row has this message id, so the serial passed on matches nothing in the table.
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("nope")));
        // The counts cannot be negative, so a sum of zero means that none of the three signals was
        // sent.
        QCOMPARE(published.count() + banner.count() + rows.count(), 0);
        fixture.outputs->release(QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        // Counted after the queue has drained: the repeat of the pending row did not queue a
        // second output.
        QCOMPARE(fixture.outputs->calls.size(), 1);
    }

    void repeatOutputsAgainThroughTheCurrentMode() {
        ReceiverFixture fixture;
        fixture.outputs->failures.insert("A", std::make_exception_ptr(UnsupportedFailure("no")));
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "outputFailed"}));
        // A copy, not a reference, since the repeat changes the row and the old time is needed for
        // comparison.
        const ReceivedQrEntry before = receiver.entries()->rows().at(1);

        // The cause of the failure is removed and the mode changed, so the repeat can succeed and
        // must take the current mode, not the one the row failed with.
        fixture.outputs->failures.clear();
        runSync(receiver.selectMode(Mode::nativeApi));
        // Held again, because the pending state would otherwise be over before it could be looked
        // at.
        fixture.outputs->held << QStringLiteral("A");
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-1")));
        const ReceivedQrEntry pending = receiver.entries()->rows().at(1);
        QCOMPARE(pending.status(), ReceivedQrStatus::pending);
        // The repeat starts afresh: the old error leaves the row and the banner, while the time of
        // arrival stays.
        QVERIFY(!pending.error());
        QCOMPARE(pending.outputMode(), Mode::nativeApi);
        QCOMPARE(pending.receivedAt(), before.receivedAt());
        QVERIFY(!receiver.state().lastError());
        fixture.outputs->release(QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->calls.last().kind, QStringLiteral("nativeApi"));
        // The row is updated in place; a repeat does not move it to the top as a new code would.
        QCOMPARE(codesOf(receiver), (QStringList{"B", "A"}));
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "outputCompleted"}));
    }

    void clearedTableIgnoresLaterResults() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.outputs->held << QStringLiteral("A");
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        // Clears the table while the output still runs. Its result then belongs to a row that is
        // gone, and must not bring it back.
        receiver.clearEntries();
        fixture.outputs->release(QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->calls.size(), 1);
        QVERIFY(receiver.entries()->rows().isEmpty());
    }

    void discardedHolderIgnoresResultsAndMessages() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.outputs->held << QStringLiteral("A");
        // This reference keeps the object alive after the registry drops it, so its signals and
        // rows can still be watched.
        auto holder = fixture.registry->read(receiverOutputProvider);
        QTRY_VERIFY(!holder->state().isLoadingSettings());
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.registry->invalidate(receiverOutputProvider);
        // The spies are created after the invalidation, so they count only what a discarded
        // receiver would still send.
        QSignalSpy published(holder.get(), &ReceiverOutputNotifier::stateChanged);
        QSignalSpy banner(holder.get(), &ReceiverOutputNotifier::lastErrorChanged);
        QSignalSpy rows(holder->entries(), &QAbstractItemModel::dataChanged);
        fixture.outputs->release(QStringLiteral("A"));
        QTRY_COMPARE(fixture.outputs->events.size(), 2); // the output itself still finished
        QCOMPARE(published.count() + banner.count() + rows.count(), 0);
        // The row stays pending for good, since the result of its output is no longer applied.
        QCOMPARE(statusesOf(*holder), QStringList{"pending"});
    }

    void holderDestroyedWhileAnOutputRuns() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        fixture.outputs->held << QStringLiteral("A");
        // The returned reference is not kept, so the registry holds the last one.
        fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        fixture.registry->invalidate(receiverOutputProvider); // the last reference goes
        fixture.outputs->release(QStringLiteral("A"));
        // Four events are a start and an end for A and for B: the waiting output still runs
        // although the receiver that queued it was destroyed.
        QTRY_COMPARE(fixture.outputs->events.size(), 4);
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "B"}));
    }

    // Codes that came before the receiver screen was first opened are kept by the connection's inbox.
    void codesFromBeforeTheReceiverExistedAreShownWithoutOutput() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        // Creates the connection alone. Its inbox collects messages from here on, with no receiver
        // to take them.
        fixture.connection();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        fixture.deliver(QStringLiteral("m-2"), Json{{"qr_code", " "}});
        fixture.deliverCode(QStringLiteral("m-3"), QStringLiteral("B"));

        ReceiverOutputNotifier& receiver = fixture.receiver();
        // The rows are there as soon as the receiver exists, before the settings are in: kept
        // codes need no output mode. The message without a code gets no row.
        QCOMPARE(codesOf(receiver), (QStringList{"B", "A"}));
        QCOMPARE(statusesOf(receiver), (QStringList{"received", "received"}));
        QCOMPARE(receiverStatusLabels(receiver.entries()->rows()), (QStringList{"Принято", "Принято"}));
        QTRY_VERIFY(!receiver.state().isLoadingSettings());
        QVERIFY(fixture.outputsDone());
        // The restored mode is keyboard and still nothing went out: old codes must not suddenly be
        // typed into whatever window has the focus.
        QVERIFY(fixture.outputs->calls.isEmpty());
        QCOMPARE(codesOf(receiver), (QStringList{"B", "A"}));
        // The message without a code shows its banner once the settings are in.
        QCOMPARE(receiver.state().lastError(), std::optional("Сообщение m-2" + noCode));

        // One of them goes out on demand; new codes go out at once.
        receiver.repeatOutput(serialOf(receiver, QStringLiteral("m-1")));
        fixture.deliverCode(QStringLiteral("m-4"), QStringLiteral("C"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(fixture.outputs->codes(), (QStringList{"A", "C"}));
        // Newest first: C went out on arrival, A on demand, and B, which nobody repeated, is still
        // only received.
        QCOMPARE(statusesOf(receiver), (QStringList{"outputCompleted", "received", "outputCompleted"}));
    }

    void inboxKeepsTheNewest250WhileNobodyListens() {
        ReceiverFixture fixture;
        fixture.connection();
        // Ten more than the inbox keeps: 1 to 10 are dropped, which leaves 11 to 260.
        for (int i = 1; i <= 260; ++i)
            fixture.deliverCode(QStringLiteral("m-%1").arg(i), QString::number(i));
        auto inbox = fixture.registry->read(relayMessageInboxProvider);
        QCOMPARE(inbox->keptCount(), 250);
        // Creating the receiver moves the kept messages into its table, after which the inbox is
        // empty.
        const auto codes = codesOf(fixture.receiver());
        QCOMPARE(codes.size(), 250);
        QCOMPARE(codes.first(), QStringLiteral("260"));
        QCOMPARE(codes.last(), QStringLiteral("11"));
        QCOMPARE(inbox->keptCount(), 0);

        // While the receiver listens nothing is kept; once it is gone, the inbox keeps again.
        fixture.restored();
        fixture.deliverCode(QStringLiteral("m-261"), QStringLiteral("261"));
        QCOMPARE(inbox->keptCount(), 0);
        // With the receiver gone, its table goes too, and the next message has only the inbox to
        // go to.
        fixture.registry->invalidate(receiverOutputProvider);
        fixture.deliverCode(QStringLiteral("m-262"), QStringLiteral("262"));
        QCOMPARE(inbox->keptCount(), 1);
        // A new receiver shows just the code kept since then; the rows of the former one are not
        // restored.
        QCOMPARE(codesOf(fixture.receiver()), QStringList{"262"});
    }

private:
    // Labels in the order of the rows, made from status and mode together, since a completed
    // output reads differently for the keyboard and for the native API.
    static QStringList receiverStatusLabels(const QList<ReceivedQrEntry>& rows) {
        QStringList labels;
        for (const ReceivedQrEntry& row : rows)
            labels << receivedQrStatusLabel(row.status(), row.outputMode());
        return labels;
    }
};

QTEST_GUILESS_MAIN(ReceiverIntakeTest)
#include "tst_receiver_intake.moc"
