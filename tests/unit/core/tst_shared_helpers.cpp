// Table tests of the helpers every part of the program shares: trimming, the UID check, compact JSON
// with strict UTF-8, and the display texts of every failure type.
#include "base/failure.h"
#include "base/json.h"
#include "base/text.h"
#include "base/uid_validator.h"

#include <QTest>

class SharedHelpersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trimming_data();
    void trimming();
    void uidCheck_data();
    void uidCheck();
    void compactJsonKeepsOrderAndNumberKinds();
    void strictUtf8_data();
    void strictUtf8();
    void displayTexts_data();
    void displayTexts();
};

void SharedHelpersTest::trimming_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // All six ASCII white-space characters. The escape \f takes no digits, so abc starts right
    // after it.
    QTest::newRow("ascii spaces and controls") << QString(" \t\n\r\v\fabc \t") << QString("abc");
    QTest::newRow("no-break and ideographic")
        << QString::fromUtf16(u"\u00A0\u3000abc\u202F\u205F") << QString("abc");
    // Unicode does not class U+FEFF as a space and QString::trimmed() would leave it, so the
    // helper has to treat it specially.
    QTest::newRow("byte order mark") << QString::fromUtf16(u"\uFEFFabc\uFEFF") << QString("abc");
    QTest::newRow("en quad to hair space") << QString::fromUtf16(u"\u2000\u200Aabc\u2009") << QString("abc");
    QTest::newRow("line and paragraph separators")
        << QString::fromUtf16(u"\u2028abc\u2029\u0085") << QString("abc");
    // U+200B comes right after the run of spaces from U+2000 to U+200A but is a format character:
    // a range one too wide would fail here.
    QTest::newRow("zero width space is kept")
        << QString::fromUtf16(u"\u200Babc") << QString::fromUtf16(u"\u200Babc");
    QTest::newRow("inner spaces kept") << QString("  a b  ") << QString("a b");
    // Nothing is left. QCOMPARE takes a null and an empty QString as equal, so either result
    // passes.
    QTest::newRow("only spaces") << QString::fromUtf16(u" \u00A0\uFEFF ") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void SharedHelpersTest::trimming() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(trimmed(input), expected);
}

void SharedHelpersTest::uidCheck_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("lower case") << QString("123e4567-e89b-12d3-a456-426614174000") << true;
    QTest::newRow("upper case") << QString("123E4567-E89B-12D3-A456-426614174000") << true;
    QTest::newRow("padded with spaces")
        << QString::fromUtf16(u"  123e4567-e89b-12d3-a456-426614174000\uFEFF") << true;
    // QUuid::toString() gives this form by default, so a UID made with it must be asked for
    // without braces.
    QTest::newRow("braces") << QString("{123e4567-e89b-12d3-a456-426614174000}") << false;
    QTest::newRow("no hyphens") << QString("123e4567e89b12d3a456426614174000") << false;
    QTest::newRow("non-hex letter") << QString("123g4567-e89b-12d3-a456-426614174000") << false;
    // The last group has 11 digits instead of 12.
    QTest::newRow("one digit short") << QString("123e4567-e89b-12d3-a456-42661417400") << false;
    // The x keeps the line break from being trimmed away: the whole text must match, not just its
    // first line.
    QTest::newRow("trailing newline inside") << QString("123e4567-e89b-12d3-a456-426614174000\nx") << false;
    // Unicode counts these as digits too, so QChar::isDigit() would let them through; the check
    // has to compare with the ASCII ones.
    QTest::newRow("fullwidth digits")
        << QString::fromUtf16(u"\uFF11\uFF12\uFF13e4567-e89b-12d3-a456-426614174000") << false;
    QTest::newRow("empty") << QString() << false;
}

void SharedHelpersTest::uidCheck() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidUid(text), valid);
}

void SharedHelpersTest::compactJsonKeepsOrderAndNumberKinds() {
    // Members must come out in the order they are added; sorted by key, build would stand before
    // type.
    Json value = Json::object();
    value["type"] = "relay.send";
    value["id"] = "Код";
    value["build"] = 5;
    // A floating value keeps its .0 in the text, which is what lets a parser tell 5.0 from the
    // integer 5 above.
    value["ratio"] = 5.0;
    value["list"] = Json::array({1, "a", nullptr});
    QCOMPARE(compactJson(value),
             QString::fromUtf16(u"{\"type\":\"relay.send\",\"id\":\"Код\",\"build\":5,\"ratio\":5.0,"
                                u"\"list\":[1,\"a\",null]}"));
    const Json parsed = parseJson(QStringLiteral("{\"b\": 1, \"a\": 1.0}"));
    QVERIFY(parsed["b"].is_number_integer());
    QVERIFY(parsed["a"].is_number_float());
    QCOMPARE(compactJson(parsed), QStringLiteral("{\"b\":1,\"a\":1.0}"));
}

void SharedHelpersTest::strictUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("{}") << true;
    QTest::newRow("cyrillic") << QString::fromUtf16(u"\"Привет\"").toUtf8() << true;
    // 0x80 may only follow a lead byte, and here none precedes it.
    QTest::newRow("lone continuation byte") << QByteArray("\"\x80\"") << false;
    // 0xD0 opens a two-byte sequence, but the input ends there.
    QTest::newRow("truncated sequence at end") << QByteArray("\"\xD0") << false;
    // C0 AF works out to 0x2F, a slash, which fits in one byte; UTF-8 allows only the shortest
    // form.
    QTest::newRow("overlong slash") << QByteArray("\"\xC0\xAF\"") << false;
    // ED A0 80 works out to U+D800, half of a UTF-16 pair and no character by itself.
    QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"") << false;
    // F4 90 80 80 works out to 0x110000, one above the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"") << false;
}

void SharedHelpersTest::strictUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(decodeUtf8Strict(bytes).has_value(), valid);
    // The parser must refuse the same bytes with a FormatFailure, not replace them and go on.
    if (!valid)
        QVERIFY_THROWS_EXCEPTION(FormatFailure, (void)parseJsonUtf8(bytes));
}

void SharedHelpersTest::displayTexts_data() {
    // A column's value is copied in and out of the table; the shared pointer allows that and keeps
    // the derived type, on which the text depends.
    QTest::addColumn<std::shared_ptr<Failure>>("failure");
    QTest::addColumn<QString>("expected");
    QTest::newRow("format") << std::shared_ptr<Failure>(new FormatFailure("Поле uid отсутствует или пустое"))
                            << QString("FormatException: Поле uid отсутствует или пустое");
    QTest::newRow("state") << std::shared_ptr<Failure>(new StateFailure("Не удалось открыть COM1: x"))
                           << QString("Bad state: Не удалось открыть COM1: x");
    QTest::newRow("unsupported") << std::shared_ptr<Failure>(new UnsupportedFailure("только на Windows"))
                                 << QString("Unsupported operation: только на Windows");
    // Connection and policy failures, like the platform one at the end, show their message with no
    // type name before it.
    QTest::newRow("connection") << std::shared_ptr<Failure>(
                                       new ConnectionException("WebSocket сейчас не авторизован"))
                                << QString("WebSocket сейчас не авторизован");
    QTest::newRow("policy") << std::shared_ptr<Failure>(
                                   new ClientPolicyException("Проверка версии завершилась с HTTP 404"))
                            << QString("Проверка версии завершилась с HTTP 404");
    // The first argument, 7, does not appear in the text.
    QTest::newRow("relay error") << std::shared_ptr<Failure>(
                                        new RelayBackendError("7", "authentication_failed", "bad token"))
                                 << QString("authentication_failed: bad token");
    QTest::newRow("http") << std::shared_ptr<Failure>(
                                 new HttpFailure("HTTP 404: Not Found", "http://127.0.0.1:17681/scan"))
                          << QString("HttpException: HTTP 404: Not Found, uri = http://127.0.0.1:17681/scan");
    QTest::newRow("serial with errno")
        << std::shared_ptr<Failure>(new SerialPortError("Permission denied", 13))
        << QString("SerialPortError: Permission denied, errno = 13");
    // 0 is a number like any other and is shown; -1 in the next row means there is none, and the
    // comma goes with it.
    QTest::newRow("serial errno 0") << std::shared_ptr<Failure>(new SerialPortError("Busy", 0))
                                    << QString("SerialPortError: Busy, errno = 0");
    QTest::newRow("serial without errno") << std::shared_ptr<Failure>(new SerialPortError("Timed out", -1))
                                          << QString("SerialPortError: Timed out");
    // With no message, the number follows the prefix without a leading comma.
    QTest::newRow("serial without message")
        << std::shared_ptr<Failure>(new SerialPortError("", 5)) << QString("SerialPortError: errno = 5");
    QTest::newRow("platform") << std::shared_ptr<Failure>(new PlatformFailure("Connection refused"))
                              << QString("Connection refused");
}

void SharedHelpersTest::displayTexts() {
    QFETCH(std::shared_ptr<Failure>, failure);
    QFETCH(QString, expected);
    QCOMPARE(failure->displayText(), expected);
    QCOMPARE(displayTextOf(*failure), expected);
    // what() carries the same text as UTF-8, so a handler that knows only std::exception can show
    // the same words.
    QCOMPARE(QString::fromUtf8(failure->what()), expected);
    // The given words go in front of the whole text, any type name included, with nothing added
    // between them.
    QCOMPARE(wrapDisplayText(QString::fromUtf16(u"Не удалось вывести QR-код: "), *failure),
             QString::fromUtf16(u"Не удалось вывести QR-код: ") + expected);
}

QTEST_GUILESS_MAIN(SharedHelpersTest)
#include "tst_shared_helpers.moc"
