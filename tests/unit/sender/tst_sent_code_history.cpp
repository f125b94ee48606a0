// The sender's stores over a real preferences store in a temporary folder: the history's stored form with
// its message ids, damaged stored data, its limits and order, a receiver's refusal of one attempt, the
// recent receivers, and that overlapping changes of the stored lists never lose one.
#include "base/failure.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/sent_code_history_provider.h"
#include "sender_store_fixture.h"
#include "sender_test_values.h"
#include "support/run_sync.h"

#include <QTest>

namespace {
// Both keys are written out here so that tests can read and write the stored data directly, past
// the repositories. They must equal the keys the repositories use.
const QString historyKey = QStringLiteral("sender_sent_code_history_v1");
const QString recentKey = QStringLiteral("recent_target_uids");

// The value goes into the JSON text without escaping, so a test can pass JSON escapes in it. The
// extra part follows the last field directly and therefore has to begin with a comma.
QString storedEntry(const QString& uid, const QString& value, const QString& extra = {}) {
    return QStringLiteral(R"({"target_uid":"%1","value":"%2","sent_at":"2026-03-01T08:15:30.123Z"%3})")
        .arg(uid, value, extra);
}

QStringList valuesOf(const QList<SentCodeHistoryEntry>& entries) {
    QStringList values;
    for (const SentCodeHistoryEntry& entry : entries)
        values << entry.value;
    return values;
}

/// Letters to UIDs: "C,B" -> [uid C, uid B].
QStringList uidsFor(const QString& letters) {
    QStringList uids;
    for (const QString& letter : letters.split(QLatin1Char(','), Qt::SkipEmptyParts))
        uids << uidFor(letter.at(0));
    return uids;
}

class FailingStore : public MemoryPreferencesStore {
public:
    // Only the read of a text fails, which is the call the history's load goes through.
    std::optional<QString> getString(const QString&) override {
        throw PlatformFailure(QStringLiteral("disk unavailable"));
    }
};
} // namespace

class SentCodeHistoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TemporarySettingsStore> m_settings;
    // Shared by all repositories a test creates, so the clock goes on from one to the next: each
    // recorded attempt is stamped one millisecond after the one before it, as 30.123456 and then
    // 30.124456.
    std::shared_ptr<Instant> m_now;

    // Every call builds a new repository, so what a test reads back has gone through the store and
    // cannot come from an object that remembers it. Without an argument the store in the temporary
    // folder is used.
    [[nodiscard]] SentCodeHistoryRepository history(std::shared_ptr<PreferencesStore> store = {}) const {
        return SentCodeHistoryRepository(store ? store : m_settings->store, steppingClock(m_now));
    }
    [[nodiscard]] RecentTargetUidsRepository recents() const {
        return RecentTargetUidsRepository(m_settings->store);
    }
    void remember(const QString& value, QChar receiver = QLatin1Char('A'),
                  SentCodeHistoryStatus status = SentCodeHistoryStatus::delivered,
                  std::optional<QString> error = std::nullopt) const {
        // The temporary repository lives until the end of this statement, and runSync returns only
        // when the work is done, so the coroutine never outlasts it.
        runSync(history().rememberAttempt(uidFor(receiver), value, status, error));
    }

private Q_SLOTS:
    // Runs before every test and every data row, so each starts with an empty store and with the
    // clock back at 08:15:30.123456.
    void init() {
        m_settings = std::make_unique<TemporarySettingsStore>();
        QVERIFY(m_settings->dir.isValid());
        m_now = std::make_shared<Instant>(utcInstant(2026, 3, 1, 8, 15, 30, 123456));
    }

    void sentAtText_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        // The fraction has six digits if there are microseconds below a whole millisecond and
        // three otherwise: 120000 is written as .120, and even a whole second keeps its .000.
        QTest::newRow("microseconds") << qint64(123456) << "2026-03-01T08:15:30.123456Z";
        QTest::newRow("whole milliseconds") << qint64(120000) << "2026-03-01T08:15:30.120Z";
        QTest::newRow("whole second") << qint64(0) << "2026-03-01T08:15:30.000Z";
        QTest::newRow("one microsecond") << qint64(1) << "2026-03-01T08:15:30.000001Z";
    }
    void sentAtText() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        const Instant instant = utcInstant(2026, 3, 1, 8, 15, 30, micros);
        QCOMPARE(isoUtcText(instant), text);
        // Reading the text back must give the same instant to the microsecond, for the short
        // fraction as well as for the long one.
        QCOMPARE(parseIsoDateTime(text), std::optional<Instant>(instant));
    }

    void parsesDateTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: not a date-time
        const QString instant = QStringLiteral("2026-03-01T08:15:30.123456Z");
        QTest::newRow("written form") << instant << instant;
        QTest::newRow("space, no fraction") << "2026-03-01 08:15:30Z"
                                            << "2026-03-01T08:15:30.000Z";
        // Digits after the sixth are cut off: .1234567 becomes .123456, where rounding would give
        // .123457.
        QTest::newRow("seven fraction digits") << "2026-03-01T08:15:30.1234567Z" << instant;
        // The offset is subtracted: 11:15 at +03:00 is 08:15 in UTC.
        QTest::newRow("offset") << "2026-03-01T11:15:30.123456+03:00" << instant;
        // A text without a zone is taken as local time, so this row holds only when the test runs
        // with TZ=UTC.
        QTest::newRow("local time (TZ=UTC)") << "2026-03-01T08:15:30.123456" << instant;
        QTest::newRow("lower-case z") << "2026-03-01T08:15:30.123456z" << instant;
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("words") << "yesterday"
                               << "";
        // A day that does not exist is refused and not carried over into March.
        QTest::newRow("no such day") << "2026-02-30T08:15:30Z"
                                     << "";
        QTest::newRow("no such hour") << "2026-03-01T25:15:30Z"
                                      << "";
        QTest::newRow("trailing text") << "2026-03-01T08:15:30Zjunk"
                                       << "";
    }
    void parsesDateTimes() {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<Instant> parsed = parseIsoDateTime(text);
        // A refused text is compared as an empty string, which cannot be mistaken for a result
        // because isoUtcText never gives an empty one for the instants used here.
        QCOMPARE(parsed ? isoUtcText(*parsed) : QString(), utc);
    }

    void decodesOneEntry_data() {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("entry"); // describe(), or "none"
        const QString a = uidFor(QLatin1Char('A'));
        const QString stamp = QStringLiteral("2026-03-01T08:15:30.123Z");
        // The beginning shared by most expected texts: receiver, value and time, separated by
        // bars. Status and error follow, with "-" for no error.
        const QString valid = a + "|code|" + stamp;
        QTest::newRow("number") << "5"
                                << "none";
        QTest::newRow("no sent_at") << QStringLiteral(R"({"target_uid":"%1","value":"code"})").arg(a)
                                    << "none";
        QTest::newRow("target not a UUID") << storedEntry("receiver-1", "code") << "none";
        // The doubled backslash puts the JSON escape for a tab into the element, so the decoded
        // value is a space, a tab and a space, and counts as blank.
        QTest::newRow("blank value") << storedEntry(a, " \\t ") << "none";
        QTest::newRow("value not a string")
            << QStringLiteral(R"({"target_uid":"%1","value":5,"sent_at":"%2"})").arg(a, stamp) << "none";
        QTest::newRow("sent_at not a date")
            << QStringLiteral(R"({"target_uid":"%1","value":"code","sent_at":"soon"})").arg(a) << "none";
        QTest::newRow("minimal") << storedEntry(a, "code") << valid + "|delivered|-";
        // The receiver loses its surrounding blanks but keeps its letter case, while the value
        // stays exactly as it was sent, since blanks can belong to a code.
        QTest::newRow("receiver trimmed, value kept") << storedEntry(" " + a.toUpper() + " ", " code ")
                                                      << a.toUpper() + "| code |" + stamp + "|delivered|-";
        // An unusable status does not cost the entry; it is read as delivered. A missing receiver,
        // value or time, in contrast, makes the whole element unusable.
        QTest::newRow("unknown status")
            << storedEntry(a, "code", R"(,"status":"lost")") << valid + "|delivered|-";
        QTest::newRow("status not a string")
            << storedEntry(a, "code", R"(,"status":1)") << valid + "|delivered|-";
        // Status names are compared with their letter case, so "Failed" is as unknown as "lost".
        QTest::newRow("alias is no name")
            << storedEntry(a, "code", R"(,"status":"Failed")") << valid + "|delivered|-";
        QTest::newRow("failed, error trimmed")
            << storedEntry(a, "code", R"(,"status":"failed","error":"  boom  ")") << valid + "|failed|boom";
        QTest::newRow("blank error") << storedEntry(a, "code", R"(,"status":"failed","error":"  ")")
                                     << valid + "|failed|-";
        // Reading keeps an error even on a delivered entry; it is when an attempt is recorded that
        // the error of a delivered one is dropped.
        QTest::newRow("error on delivered")
            << storedEntry(a, "code", R"(,"status":"delivered","error":"x")") << valid + "|delivered|x";
    }
    void decodesOneEntry() {
        QFETCH(QString, element);
        QFETCH(QString, entry);
        const auto decoded = SentCodeHistoryEntry::fromJson(parseJson(element));
        // An element that cannot be decoded gives an empty optional, shown as "none", and throws
        // nothing, so the caller can go on with the next one.
        QCOMPARE(decoded ? describe(*decoded) : QStringLiteral("none"), entry);
    }

    void decodesMessageId_data() {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("id"); // "-" for none
        QTest::newRow("stored before ids") << ""
                                           << "-";
        QTest::newRow("id") << R"(,"message_id":"scan-hg8vp1sreo-0")"
                            << "scan-hg8vp1sreo-0";
        QTest::newRow("trimmed") << R"(,"message_id":" scan-1 ")"
                                 << "scan-1";
        // 128 characters is the longest id that is kept. One more and the id is dropped as a
        // whole, not shortened, since a cut id would match no refusal.
        QTest::newRow("128 characters")
            << QStringLiteral(R"(,"message_id":"%1")").arg(QString(128, 'x')) << QString(128, 'x');
        QTest::newRow("129 characters")
            << QStringLiteral(R"(,"message_id":"%1")").arg(QString(129, 'x')) << "-";
        QTest::newRow("empty") << R"(,"message_id":"")"
                               << "-";
        QTest::newRow("blank") << R"(,"message_id":"  ")"
                               << "-";
        QTest::newRow("number") << R"(,"message_id":5)"
                                << "-";
        QTest::newRow("null") << R"(,"message_id":null)"
                              << "-";
    }
    void decodesMessageId() {
        QFETCH(QString, extra);
        QFETCH(QString, id);
        // The status is failed in each row, because the default for an unusable status is
        // delivered: the last check then shows that a bad id leaves the fields around it intact.
        const auto decoded = SentCodeHistoryEntry::fromJson(
            parseJson(storedEntry(uidFor(QLatin1Char('A')), "code", R"(,"status":"failed")" + extra)));
        QVERIFY(decoded); // an unusable id leaves the entry usable
        QCOMPARE(decoded->messageId.value_or(QStringLiteral("-")), id);
        QCOMPARE(decoded->status, SentCodeHistoryStatus::failed);
    }

    void writesMessageIdLast() {
        const QString a = uidFor(QLatin1Char('A'));
        // Stored by an earlier version: no id; it loads and is written back without one.
        m_settings->store->setString(historyKey, "[" + storedEntry(a, "old", R"(,"status":"failed")") + "]");
        runSync(history().rememberAttempt(a, QStringLiteral("new"), SentCodeHistoryStatus::failed,
                                          QStringLiteral("boom"), QStringLiteral("scan-1")));
        // Comparing the whole text fixes the order of the fields and shows that what is absent is
        // left out: the old entry gets neither an error nor an id, not even as null.
        QCOMPARE(
            m_settings->store->getString(historyKey),
            QStringLiteral(R"([{"target_uid":"%1","value":"new","sent_at":"2026-03-01T08:15:30.123456Z",)"
                           R"("status":"failed","error":"boom","message_id":"scan-1"},)"
                           R"({"target_uid":"%1","value":"old","sent_at":"2026-03-01T08:15:30.123Z",)"
                           R"("status":"failed"}])")
                .arg(a));
        const QList<SentCodeHistoryEntry> read = runSync(history().loadAll());
        QCOMPARE(read.at(0).messageId, std::optional<QString>("scan-1"));
        QCOMPARE(read.at(1).messageId, std::nullopt);
    }

    void refusalMarksOnlyItsReceiversAttempt_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("changed"); // the value of the entry that turns refused, or "-"
        const QString a = uidFor(QLatin1Char('A'));
        QTest::newRow("its receiver") << a << "id-1"
                                      << "one";
        // Receivers are matched without regard to letter case or surrounding blanks, while the
        // last row shows that the message id has to match exactly.
        QTest::newRow("its receiver, other letter case, blanks") << " " + a.toUpper() + " "
                                                                 << "id-1"
                                                                 << "one";
        // The same message id can occur for two receivers, so a refusal is matched by receiver and
        // id together; by the id alone it could mark someone else's attempt.
        QTest::newRow("the same id sent to another receiver") << uidFor(QLatin1Char('B')) << "id-1"
                                                              << "two";
        QTest::newRow("a stranger") << uidFor(QLatin1Char('C')) << "id-1"
                                    << "-";
        QTest::newRow("unknown id") << a << "id-9"
                                    << "-";
        QTest::newRow("id of another case") << a << "ID-1"
                                            << "-";
    }
    void refusalMarksOnlyItsReceiversAttempt() {
        QFETCH(QString, from);
        QFETCH(QString, id);
        QFETCH(QString, changed);
        const QString a = uidFor(QLatin1Char('A'));
        const QString b = uidFor(QLatin1Char('B'));
        // Both attempts use id-1 but different values, because the history keeps one entry per
        // value and equal ones would replace each other.
        runSync(history().rememberAttempt(b, QStringLiteral("two"), SentCodeHistoryStatus::delivered,
                                          std::nullopt, QStringLiteral("id-1")));
        runSync(history().rememberAttempt(a, QStringLiteral("one"), SentCodeHistoryStatus::delivered,
                                          std::nullopt, QStringLiteral("id-1")));
        // An entry without an id is the newest, so a search that took a missing id for a match
        // would hit it first.
        remember(QStringLiteral("no id"));
        const QList<SentCodeHistoryEntry> before = runSync(history().loadAll());

        const auto marked = runSync(history().markRefused(from, id, QStringLiteral("refused")));
        // The call returns the changed entry, or nothing if no attempt fits; "-" stands for the
        // latter.
        QCOMPARE(marked ? marked->value : QStringLiteral("-"), changed);
        const QList<SentCodeHistoryEntry> after = runSync(history().loadAll());
        QCOMPARE(after.size(), before.size());
        for (int index = 0; index < after.size(); ++index) {
            SentCodeHistoryEntry expected = before.at(index);
            // With "-" as the expected value no entry matches, so the loop then demands that the
            // whole list is unchanged.
            if (expected.value == changed) {
                // Failed with the text; its place, receiver, time and id stay.
                expected.status = SentCodeHistoryStatus::failed;
                expected.error = QStringLiteral("refused");
                QCOMPARE(*marked, expected);
            }
            QCOMPARE(describe(after.at(index)), describe(expected));
            // The text from describe does not contain the message id, so the id needs a comparison
            // of its own.
            QCOMPARE(after.at(index).messageId, expected.messageId);
        }
    }

    void readsDamagedHistory_data() {
        QTest::addColumn<QVariant>("stored"); // a string, a list, or nothing
        QTest::addColumn<QStringList>("values");
        const QString a = uidFor(QLatin1Char('A'));
        // An invalid variant fits neither branch of the test and so writes nothing, which leaves
        // the key absent.
        QTest::newRow("nothing stored") << QVariant() << QStringList();
        QTest::newRow("empty text") << QVariant(QString()) << QStringList();
        // A single entry that is not inside an array counts as an unreadable history, although the
        // entry itself would be valid.
        QTest::newRow("object") << QVariant(storedEntry(a, "x")) << QStringList();
        QTest::newRow("not JSON") << QVariant("[{oops") << QStringList();
        QTest::newRow("null") << QVariant("null") << QStringList();
        QTest::newRow("a list instead of text") << QVariant(QStringList{"[]"}) << QStringList();
        // Elements are judged one by one: the number, the entry without a time, the one with a bad
        // receiver and the blank one are dropped, and "good" behind them is still read.
        QTest::newRow("mixed elements")
            << QVariant("[5," + QStringLiteral(R"({"target_uid":"%1","value":"late"})").arg(a) + "," +
                        storedEntry("nobody", "who") + "," + storedEntry(a, "   ") + "," +
                        storedEntry(a, "good") + "]")
            << QStringList{"good"};
        // The list is stored newest first, so of two equal values the first one is kept, here the
        // failed one.
        QTest::newRow("same value twice")
            << QVariant("[" + storedEntry(a, "dup", R"(,"status":"failed")") + "," + storedEntry(a, "other") +
                        "," + storedEntry(a, "dup") + "]")
            << QStringList{"dup", "other"};
    }
    void readsDamagedHistory() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, values);
        if (stored.typeId() == QMetaType::QString)
            m_settings->store->setString(historyKey, stored.toString());
        else if (stored.typeId() == QMetaType::QStringList)
            m_settings->store->setStringList(historyKey, stored.toStringList());
        const QList<SentCodeHistoryEntry> read = runSync(history().loadAll());
        QCOMPARE(valuesOf(read), values);
        if (values.contains(QStringLiteral("dup")))
            QCOMPARE(read.first().status, SentCodeHistoryStatus::failed); // the newer of two equal values

        // The next attempt writes a readable history again.
        remember(QStringLiteral("next"));
        // The new attempt goes on top of what could be read, so damage in one element does not
        // cost the usable ones their place.
        QCOMPARE(valuesOf(runSync(history().loadAll())), QStringList{"next"} + values);
    }

    void writesCompactEntriesNewestFirst() {
        const QString a = uidFor(QLatin1Char('A'));
        // A delivered attempt never keeps an error; the receiver is stored trimmed.
        runSync(history().rememberAttempt(" " + a + " ",
                                          QStringLiteral(" 01\x1d"
                                                         "21 "),
                                          SentCodeHistoryStatus::delivered, QStringLiteral("ignored")));
        const QString first =
            QStringLiteral(R"({"target_uid":"%1","value":" 01\u001d21 ",)"
                           R"("sent_at":"2026-03-01T08:15:30.123456Z","status":"delivered"})")
                .arg(a);
        QCOMPARE(m_settings->store->getString(historyKey), "[" + first + "]");

        runSync(history().rememberAttempt(a, QStringLiteral("second"), SentCodeHistoryStatus::failed,
                                          QStringLiteral("  Сервер не подтвердил доставку  ")));
        // The time is one millisecond after the first entry's, the step of the clock, and the
        // error is stored without its surrounding blanks.
        const QString second =
            QStringLiteral(R"({"target_uid":"%1","value":"second","sent_at":"2026-03-01T08:15:30.124456Z",)"
                           R"("status":"failed","error":"Сервер не подтвердил доставку"})")
                .arg(a);
        QCOMPARE(m_settings->store->getString(historyKey), "[" + second + "," + first + "]");
    }

    void sendingAgainMovesTheCodeToTheTop() {
        remember(QStringLiteral("A-code"));
        remember(QStringLiteral("B-code"));
        remember(QStringLiteral("C-code"));
        // The same code now goes to another receiver. The history knows an entry by its value
        // alone, so this replaces the one for receiver A instead of standing beside it.
        remember(QStringLiteral("A-code"), QLatin1Char('B'), SentCodeHistoryStatus::failed,
                 QStringLiteral("no"));
        const QList<SentCodeHistoryEntry> read = runSync(history().loadAll());
        QCOMPARE(valuesOf(read), QStringList({"A-code", "C-code", "B-code"}));
        QCOMPARE(read.first().targetUid, uidFor(QLatin1Char('B')));
        QCOMPARE(read.first().status, SentCodeHistoryStatus::failed);
        QCOMPARE(read.first().error, std::optional<QString>("no"));
    }

    void keepsFortyAndShowsTen() {
        // The loop records 41 attempts, code-0 to code-40, one more than is kept, so code-0 is the
        // one that falls off.
        for (int i = 0; i <= 40; ++i)
            remember(QStringLiteral("code-%1").arg(i));
        const QList<SentCodeHistoryEntry> all = runSync(history().loadAll());
        QCOMPARE(all.size(), 40);
        QCOMPARE(all.first().value, QStringLiteral("code-40"));
        QCOMPARE(all.last().value, QStringLiteral("code-1"));
        // The plain load gives the ten newest entries for display; the full load gives everything
        // that was kept.
        QCOMPARE(valuesOf(runSync(history().load())), valuesOf(all.mid(0, 10)));

        // Reading stops at 80, whatever is stored.
        QStringList many;
        // These entries are written past the repository, because recording attempts would never
        // let the stored list grow beyond 40.
        for (int i = 0; i < 100; ++i)
            many << storedEntry(uidFor(QLatin1Char('A')), QStringLiteral("v%1").arg(i));
        m_settings->store->setString(historyKey, "[" + many.join(QLatin1Char(',')) + "]");
        QCOMPARE(runSync(history().loadAll()).size(), 80);
    }

    void ignoresUnusableAttempts_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("value");
        QTest::newRow("receiver not a UID") << "receiver-1"
                                            << "code";
        QTest::newRow("empty receiver") << ""
                                        << "code";
        QTest::newRow("blank code") << uidFor(QLatin1Char('A')) << " \n ";
        QTest::newRow("empty code") << uidFor(QLatin1Char('A')) << "";
    }
    void ignoresUnusableAttempts() {
        QFETCH(QString, uid);
        QFETCH(QString, value);
        runSync(history().rememberAttempt(uid, value, SentCodeHistoryStatus::delivered, std::nullopt));
        // Nothing may be written at all: an unusable attempt leaves the key absent and does not
        // create an empty list.
        QCOMPARE(m_settings->store->getString(historyKey), std::nullopt);
    }

    void failingStoreFailsTheRead() {
        // An exception has to come through load unchanged. Had it been turned into an empty
        // history, the screen could not tell a broken store from one without entries.
        try {
            (void)runSync(history(std::make_shared<FailingStore>()).load());
            // Reached only if nothing was thrown.
            QFAIL("a failing store must fail the read");
        } catch (const PlatformFailure& failure) {
            QCOMPARE(failure.displayText(), QStringLiteral("disk unavailable"));
        }
    }

    void recentReceivers_data() {
        QTest::addColumn<QStringList>("remembered"); // letters, or raw texts that are no UID
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << QStringList() << "";
        // Two receivers are kept, newest first, so A is gone once C has been remembered.
        QTest::newRow("A, B, C") << QStringList{"A", "B", "C"} << "C,B";
        // After C, B the receiver B already exists: it moves to the front and does not push C out.
        QTest::newRow("A, B, C, then B again") << QStringList{"A", "B", "C", "B"} << "B,C";
        QTest::newRow("the same twice") << QStringList{"A", "A"} << "A";
        QTest::newRow("no UID is ignored") << QStringList{"A", "not-a-uid", ""} << "A";
    }
    void recentReceivers() {
        QFETCH(QStringList, remembered);
        QFETCH(QString, expected);
        // A single letter becomes a UID with a blank on each side, so these rows also check the
        // trimming; any other text is handed over as it is.
        for (const QString& item : remembered)
            runSync(recents().remember(item.size() == 1 ? " " + uidFor(item.at(0)) + " " : item));
        QCOMPARE(runSync(recents().load()), uidsFor(expected));
        // With nothing remembered the key was never written, and the store would return an absent
        // value, not an empty list.
        if (!remembered.isEmpty())
            QCOMPARE(m_settings->store->getStringList(recentKey),
                     std::optional<QStringList>(uidsFor(expected)));
    }

    void recentReceiversReadOnlyValidUids() {
        const QString a = uidFor(QLatin1Char('A'));
        const QString b = uidFor(QLatin1Char('B')).toUpper();
        m_settings->store->setStringList(recentKey, {"bad", a, "", b, uidFor(QLatin1Char('C'))});
        // Of the three usable UIDs the first two are returned; the unusable texts between them do
        // not use up a place.
        QCOMPARE(runSync(recents().load()), QStringList({a, b})); // stored as written, letter case kept
        // C goes to the front and a stays behind it; the upper-case B is the third now and is
        // dropped from the store.
        runSync(recents().remember(uidFor(QLatin1Char('C'))));
        QCOMPARE(m_settings->store->getStringList(recentKey),
                 std::optional<QStringList>({uidFor(QLatin1Char('C')), a}));
    }

    void overlappingChangesAreAllKept() {
        // Two deliveries finish together (a closed screen's and a new one's) while the store takes its
        // time: the second change waits for the first instead of writing over it.
        const auto slow = std::make_shared<SlowReadingStore>();
        const SentCodeHistoryRepository slowHistory(slow, steppingClock(m_now));
        const RecentTargetUidsRepository slowRecents(slow);
        bool secondDone = false;
        // The hook runs in the middle of the first change's read, so the second change starts when
        // the first has its old list in hand but has not written yet.
        slow->duringNextRead = [&] {
            // The lambda object is gone once the coroutine suspends, so the coroutine captures
            // nothing and takes parameters instead. What they refer to belongs to the test, which
            // waits for the flag before it ends.
            [](const SentCodeHistoryRepository& repository, const RecentTargetUidsRepository& recents,
               bool* done) -> QCoro::Task<void> {
                // The returned task is dropped by the hook, but a QCoro coroutine goes on running
                // without it; this call waits until the first change has been written.
                co_await repository.rememberAttempt(uidFor(QLatin1Char('B')),
                                                    QStringLiteral("from-new-screen"),
                                                    SentCodeHistoryStatus::delivered, std::nullopt);
                co_await recents.remember(uidFor(QLatin1Char('B')));
                *done = true;
            }(slowHistory, slowRecents, &secondDone);
        };
        runSync(slowHistory.rememberAttempt(uidFor(QLatin1Char('A')), QStringLiteral("from-closed-screen"),
                                            SentCodeHistoryStatus::failed, QStringLiteral("late")));
        runSync(slowRecents.remember(uidFor(QLatin1Char('A'))));
        // The second change can still be under way when the two calls above have returned, so the
        // lists are read only after it reports its end.
        QTRY_VERIFY(secondDone);
        // Both are present, and the order shows who went first: the entry of the new screen was
        // added on top of a list that already held the other one. Without taking turns, one write
        // would have replaced the other.
        QCOMPARE(valuesOf(runSync(slowHistory.loadAll())),
                 QStringList({"from-new-screen", "from-closed-screen"}));
        // Only the number is checked, so either of the two receivers may be the first.
        QCOMPARE(runSync(slowRecents.load()).size(), 2);
    }
};

QTEST_GUILESS_MAIN(SentCodeHistoryTest)
#include "tst_sent_code_history.moc"
