// The quick reader of everyday sends: it accepts exactly what the full reader accepts as the same send, and
// the payload it passes on is byte for byte what the full path would write.
#include "net/frame_writer.h"
#include "protocol/plain_send_reader.h"
#include "protocol/relay_messages.h"

#include <QTest>

using namespace quill::relay;

// Declared before the frames below: moc misreads raw string literals.
class PlainSendReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agreesWithFullReader_data();
    void agreesWithFullReader();
    void writesFramesAsTheJsonLibrary_data();
    void writesFramesAsTheJsonLibrary();
    void frameHeaderCarriesLength_data();
    void frameHeaderCarriesLength();
};

namespace {

const std::string uid = "6f1c1d0e-8a3b-4c5d-9e7f-0a1b2c3d4e5f";
const std::string senderUid = "0a1b2c3d-4e5f-4c5d-9e7f-6f1c1d0e8a3b";

std::string sendFrame(const std::string& payload) {
    return R"({"type":"relay.send","id":"m1","to":")" + uid + R"(","payload":)" + payload + "}";
}

std::string plainMessage(const PlainSend& send) {
    std::string out;
    MessageFrameParts{send.id, senderUid, send.payload ? &*send.payload : nullptr}.appendJson(out);
    return out;
}

} // namespace

void PlainSendReaderTest::agreesWithFullReader_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("plain");
    const auto row = [](const char* name, const std::string& frame, bool plain) {
        QTest::newRow(name) << QByteArray::fromStdString(frame) << plain;
    };
    row("everyday send", sendFrame(R"({"qr_code":"ABC-123","n":42,"ok":true,"x":null})"), true);
    row("no payload", R"({"type":"relay.send","id":"m1","to":")" + uid + R"("})", true);
    row("white space around members",
        " {\n\"type\" : \"relay.send\" ,\"id\":\" m1\\t\",\"to\":\"" + uid + "\", \"payload\" : [1,2] }\r\n",
        false); // the id holds an escape
    row("white space around members, plain id",
        " {\n\"type\" : \" relay.send\" ,\"id\":\" m1 \",\"to\":\"" + uid + "\", \"payload\" : [1,2] }\r\n",
        true);
    row("upper-case receiver",
        R"({"type":"relay.send","id":"u","to":"6F1C1D0E-8A3B-4C5D-9E7F-0A1B2C3D4E5F"})", true);
    row("last repeated member counts", R"({"type":"relay.send","id":"a","id":"b","to":")" + uid + R"("})",
        true);
    row("repeated type, last unknown", R"({"type":"relay.send","type":"x","id":"a","to":")" + uid + R"("})",
        false);
    row("escaped control character kept", sendFrame("[\"\\u001d\\n\\\"\\\\\"]"), true);
    row("upper-case escape rewritten", sendFrame("[\"\\u001D\"]"), false);
    row("escaped letter rewritten", sendFrame("[\"\\u0041\"]"), false);
    row("escaped slash rewritten", sendFrame("[\"a\\/b\"]"), false);
    row("white space in payload", sendFrame(R"({"a": 1})"), false);
    row("fraction", sendFrame("[5.0]"), false);
    row("exponent", sendFrame("[1e2]"), false);
    row("negative zero", sendFrame("[-0]"), false);
    row("largest integers", sendFrame("[-9223372036854775808,18446744073709551615]"), true);
    row("integer beyond 64 bits", sendFrame("[18446744073709551616]"), false);
    row("repeated payload key", sendFrame(R"({"a":1,"a":2})"), false);
    row("same key in nested objects", sendFrame(R"({"a":{"a":1},"b":{"a":2}})"), true);
    row("nesting at the bound", sendFrame("[[[1]]]"), true);
    row("nesting over the bound", sendFrame("[[[[1]]]]"), false);
    row("nesting over the bound elsewhere",
        R"({"type":"relay.send","id":"a","to":")" + uid + R"(","x":[[[[1]]]]})", false);
    row("invalid UTF-8", sendFrame("[\"\xff\"]"), false);
    row("raw control character", sendFrame("[\"a\x01\"]"), false);
    row("number beyond a double elsewhere",
        R"({"type":"relay.send","id":"a","to":")" + uid + R"(","x":1e400})", false);
    row("id too long", R"({"type":"relay.send","id":")" + std::string(129, 'i') + R"(","to":")" + uid + "\"}",
        false);
    row("bad receiver", R"({"type":"relay.send","id":"a","to":"nobody"})", false);
    row("register", R"({"type":"relay.register","client":{"platform":"web","version":"1","build":1}})",
        false);
    row("trailing text", sendFrame("1") + "x", false);
}

void PlainSendReaderTest::agreesWithFullReader() {
    QFETCH(QByteArray, frame);
    QFETCH(bool, plain);
    const auto text = frame.toStdString();
    const auto quick = readPlainSend(text, 4);
    QCOMPARE(quick.has_value(), plain);
    if (!quick) {
        return;
    }
    auto full = readClientFrame(text, 4);
    QVERIFY(std::holds_alternative<SendRequest>(full));
    auto& send = std::get<SendRequest>(full);
    QCOMPARE(QString::fromStdString(std::string(quick->id)), QString::fromStdString(send.id));
    QCOMPARE(QString::fromStdString(std::string(quick->to)), QString::fromStdString(send.to));
    QCOMPARE(QString::fromStdString(plainMessage(*quick)),
             QString::fromStdString(messageFrame(send.id, senderUid, std::move(send.payload))));
}

void PlainSendReaderTest::writesFramesAsTheJsonLibrary_data() {
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("plain") << QByteArray("m-1");
    QTest::newRow("quotes and backslash") << QByteArray("a\"b\\c");
    QTest::newRow("control characters") << QByteArray("\x01\b\f\n\r\t\x1f\x7f");
    QTest::newRow("non-ASCII") << QByteArray("\xd0\x96\xf0\x9f\x98\x80");
}

void PlainSendReaderTest::writesFramesAsTheJsonLibrary() {
    QFETCH(QByteArray, id);
    const auto text = id.toStdString();
    std::string delivered;
    const DeliveredFrameParts parts{text};
    parts.appendJson(delivered);
    QCOMPARE(delivered.size(), parts.jsonBytes());
    QCOMPARE(QString::fromStdString(delivered), QString::fromStdString(deliveredFrame(text)));
    const MessageFrameParts message{text, senderUid, nullptr};
    std::string written;
    message.appendJson(written);
    QCOMPARE(written.size(), message.jsonBytes());
    QCOMPARE(QString::fromStdString(written),
             QString::fromStdString(messageFrame(text, senderUid, std::nullopt)));
}

void PlainSendReaderTest::frameHeaderCarriesLength_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("short") << 125 << QByteArray("\x81\x7d");
    QTest::newRow("16-bit") << 126 << QByteArray("\x81\x7e\x00\x7e", 4);
    QTest::newRow("16-bit top") << 65535 << QByteArray("\x81\x7e\xff\xff");
    QTest::newRow("64-bit") << 65536 << QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10);
}

void PlainSendReaderTest::frameHeaderCarriesLength() {
    QFETCH(int, length);
    QFETCH(QByteArray, header);
    std::string out;
    appendTextFrameHeader(out, static_cast<std::size_t>(length));
    QCOMPARE(QByteArray::fromStdString(out), header);
}

QTEST_GUILESS_MAIN(PlainSendReaderTest)
#include "plain_send_reader_test.moc"
