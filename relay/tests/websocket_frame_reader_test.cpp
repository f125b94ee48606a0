// The reader of clients' WebSocket frames: what it reports for each kind of frame, every rule a server must
// enforce, and the same results however the input is split.
#include "net/websocket_frame_reader.h"

#include <QTest>
#include <string>
#include <vector>

using namespace quill::relay;

namespace {

// The defaults describe a valid, final, masked text frame, so a test row names only what it
// changes. Rows fill the fields by position, as in `{0x1, "a", true, false}`, so the order of the
// fields matters.
struct FrameSpec {
    std::uint8_t opcode = 0x1;
    std::string payload;
    bool fin = true;
    bool masked = true;
    std::uint8_t rsv = 0;
    int lengthForm = 0; // 0: shortest; 16 or 64: that form whatever the length
};

// Checks nothing about the shape it is given: forbidden opcodes, reserved bits and missing masks
// are written out as asked, because the failure rows need them.
std::string clientFrame(const FrameSpec& shape) {
    std::string frame;
    frame.push_back(static_cast<char>((shape.fin ? 0x80 : 0) | (shape.rsv << 4) | shape.opcode));
    const char maskBit = shape.masked ? char(0x80) : char(0);
    const auto size = shape.payload.size();
    // The shortest form changes at 126 and 65536: 125 bytes fit the 7-bit form, 126 to 65535 take
    // 16 bits, 65536 and more take 64. A set `lengthForm` overrides this, to build lengths in a
    // longer form than needed.
    const int form = shape.lengthForm != 0 ? shape.lengthForm : size < 126 ? 7 : size <= 0xFFFF ? 16 : 64;
    if (form == 7) {
        frame.push_back(static_cast<char>(maskBit | size));
    } else if (form == 16) {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>(size >> 8));
        frame.push_back(static_cast<char>(size & 0xFF));
    } else {
        frame.push_back(static_cast<char>(maskBit | 127));
        // Most significant byte first, as the protocol sends every length.
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((std::uint64_t{size} >> shift) & 0xFF));
        }
    }
    // Four different bytes, none of them zero, so a key applied at the wrong offset or not at all
    // changes the payload.
    const char key[4] = {0x37, char(0xfa), 0x21, 0x3d};
    if (shape.masked) {
        frame.append(key, 4);
    }
    for (std::size_t i = 0; i < size; ++i) {
        frame.push_back(shape.masked ? static_cast<char>(shape.payload[i] ^ key[i % 4]) : shape.payload[i]);
    }
    return frame;
}

std::string text(std::string payload, bool fin = true) {
    return clientFrame({0x1, std::move(payload), fin});
}
std::string continuation(std::string payload, bool fin = true) {
    return clientFrame({0x0, std::move(payload), fin});
}
std::string control(std::uint8_t opcode, std::string payload) {
    return clientFrame({opcode, std::move(payload)});
}
// The code goes first in network byte order: 1000 is 0x03E8, sent as 0x03 and 0xE8.
std::string closeWith(std::uint16_t code, const std::string& reason) {
    return control(0x8, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason);
}

// Every event a test should see gets a prefix, so an empty text message still reads "text:". Only
// `needMore` and `fragment` give an empty string, which `readAll` leaves out of its list.
std::string describe(const WebSocketEvent& event) {
    using Kind = WebSocketEvent::Kind;
    const std::string payload(event.payload);
    switch (event.kind) {
    case Kind::message:
        // Hex, because arbitrary bytes such as 0xff would not survive the conversion to QString in
        // `toList`.
        return event.binary ? "binary:" + QByteArray::fromStdString(payload).toHex().toStdString()
                            : "text:" + payload;
    case Kind::ping:
        return "ping:" + payload;
    case Kind::pong:
        return "pong:" + payload;
    case Kind::close:
        return "close:" + std::to_string(event.closeCode) + ":" + payload;
    case Kind::failed:
        return "failed:" + std::to_string(event.closeCode);
    case Kind::needMore:
    case Kind::fragment:
        break;
    }
    return {};
}

/// Feeds input as a connection would, `step` bytes more each time (0: all at once), and lists the events
/// up to the first failure or close.
std::vector<std::string> readAll(const std::string& input, std::size_t maxMessage, std::size_t step = 0) {
    // One reader serves the whole input, since it has to remember an unfinished message from one
    // frame to the next.
    WebSocketFrameReader reader(maxMessage);
    std::vector<std::string> events;
    std::string buffer;
    std::size_t fed = 0;
    while (fed < input.size()) {
        const auto more = step == 0 ? input.size() : std::min(step, input.size() - fed);
        buffer.append(input, fed, more);
        fed += more;
        // One chunk may complete several frames, so the reader is asked until it wants more bytes.
        // An unfinished frame stays at the front of the buffer and is offered again, longer, after
        // the next chunk.
        for (;;) {
            const auto event = reader.next({buffer.data(), buffer.size()});
            if (event.kind == WebSocketEvent::Kind::needMore) {
                break;
            }
            // Checked here because `erase` cuts an excessive count down to the buffer's size and
            // would hide the mistake.
            if (event.consumed > buffer.size()) {
                return {"consumed more than given"};
            }
            // The line is made before the erase below, so it holds its own copy of the payload
            // whatever happens to the buffer.
            if (const auto line = describe(event); !line.empty()) {
                events.push_back(line);
            }
            if (event.kind == WebSocketEvent::Kind::failed || event.kind == WebSocketEvent::Kind::close) {
                return events;
            }
            buffer.erase(0, event.consumed);
        }
    }
    // Input that ends inside a frame adds no event: the list is then just shorter, and the
    // comparison in the test fails.
    return events;
}

QStringList toList(const std::vector<std::string>& events) {
    QStringList list;
    for (const auto& event : events) {
        list << QString::fromStdString(event);
    }
    return list;
}

} // namespace

class WebSocketFrameReaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportsFrames_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("expected");
        const auto row = [](const char* name, const std::string& input, QStringList expected) {
            QTest::newRow(name) << QByteArray::fromStdString(input) << expected;
        };
        const std::string long200(200, 'x');
        const std::string long70000(70000, 'y');
        row("text", text("hello"), {"text:hello"});
        row("empty text", text(""), {"text:"});
        row("16-bit length", text(long200), {"text:" + QString::fromStdString(long200)});
        row("64-bit length", text(long70000), {"text:" + QString::fromStdString(long70000)});
        // The explicit length 3 keeps the zero byte, at which a plain literal would end.
        row("binary need not be UTF-8", clientFrame({0x2, std::string("\xff\x00\x01", 3)}),
            {"binary:ff0001"});
        // The ping is expected first: it is complete before the text around it, and it must not
        // disturb the joining.
        row("fragments joined, ping between answered at once",
            text("he", false) + control(0x9, "p1") + continuation("ll", false) + continuation("o"),
            {"ping:p1", "text:hello"});
        // 0xD0 0xAF is one character, and neither half is valid UTF-8 alone, so validity can't be
        // judged on each fragment by itself.
        row("a character split between fragments", text("\xd0", false) + continuation("\xaf"),
            {QStringLiteral("text:Я")});
        row("two messages in a row", text("a") + control(0xA, "") + text("b"), {"text:a", "pong:", "text:b"});
        row("close with code and reason", closeWith(1000, "bye"), {"close:1000:bye"});
        // Code 0 stands for a close frame that carried no code.
        row("close without payload", control(0x8, ""), {"close:0:"});
        row("private close code", closeWith(4000, ""), {"close:4000:"});
        row("nothing after a close is read", closeWith(1001, "") + text("late"), {"close:1001:"});

        row("unmasked", clientFrame({0x1, "a", true, false}), {"failed:1002"});
        // 4 << 4 sets bit 0x40, so the first byte is 0xC1 instead of 0x81.
        row("reserved bit", clientFrame({0x1, "a", true, true, 4}), {"failed:1002"});
        row("reserved data opcode", clientFrame({0x3, "a"}), {"failed:1002"});
        row("reserved control opcode", clientFrame({0xB, "a"}), {"failed:1002"});
        row("continuation with no message", continuation("a"), {"failed:1002"});
        row("new message inside a fragmented one", text("a", false) + text("b"), {"failed:1002"});
        row("fragmented ping", clientFrame({0x9, "a", false}), {"failed:1002"});
        row("ping over 125 bytes", control(0x9, std::string(126, 'p')), {"failed:1002"});
        row("16-bit form for a short length", clientFrame({0x1, "abc", true, true, 0, 16}), {"failed:1002"});
        row("64-bit form for a 16-bit length", clientFrame({0x1, long200, true, true, 0, 64}),
            {"failed:1002"});
        row("close with one byte", control(0x8, "\x03"), {"failed:1002"});
        row("close code 1005 is never sent", closeWith(1005, ""), {"failed:1002"});
        row("close code below 1000", closeWith(999, ""), {"failed:1002"});
        row("close code 5000", closeWith(5000, ""), {"failed:1002"});
        row("close reason not UTF-8", closeWith(1000, "\xc3\x28"), {"failed:1007"});
        row("text not UTF-8", text("\xc3\x28"), {"failed:1007"});
        // 0xE2 0x82 is a proper start of a three-byte character; only the "(" of the next frame
        // breaks it.
        row("fragments not UTF-8 when joined", text("\xe2\x82", false) + continuation("("), {"failed:1007"});
    }

    void reportsFrames() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, expected);
        QCOMPARE(toList(readAll(input.toStdString(), 100000)), expected);
    }

    // Six events: "first", the ping, "second", the binary message, the 1000 letters and the close.
    // A step of 1 cuts inside every header, length and key, while 333 brings several frames at
    // once.
    void anySplitGivesTheSameEvents() {
        const std::string stream = text("first") + text("sec", false) + control(0x9, "ping") +
                                   continuation("ond") + clientFrame({0x2, std::string(300, 'b')}) +
                                   text(std::string(1000, 'c')) + closeWith(1000, "done");
        const auto whole = readAll(stream, 100000);
        QCOMPARE(whole.size(), std::size_t{6});
        for (const std::size_t step : {1, 2, 3, 5, 7, 64, 333}) {
            QCOMPARE(toList(readAll(stream, 100000, step)), toList(whole));
        }
    }

    void unmasksEveryLength() {
        // The key is applied several bytes at a time: every length and tail must come out right.
        std::string payload;
        // Lengths 0 to 299 cross from the 7-bit to the 16-bit form at 126. The letters run from
        // '!' to 'z' and repeat every 90, which is no multiple of 4 or 8, so a misplaced block
        // shows.
        for (int length = 0; length < 300; ++length) {
            const auto events = readAll(text(payload), 100000);
            QCOMPARE(events.size(), std::size_t{1});
            QCOMPARE(events.front(), "text:" + payload);
            payload.push_back(static_cast<char>('!' + length % 90));
        }
    }

    // The last row keeps only 14 bytes: 2 of header, 8 of length and 4 of key.
    void messageSizeLimit_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const std::string& input, const char* expected) {
            QTest::newRow(name) << QByteArray::fromStdString(input) << QString::fromLatin1(expected);
        };
        row("exactly the limit", text(std::string(1024, 'a')), "text");
        row("one byte over", text(std::string(1025, 'a')), "failed:1009");
        row("fragments within", text(std::string(512, 'a'), false) + continuation(std::string(512, 'a')),
            "text");
        // Each frame is within 1024, but together they make 1025: the limit holds for the joined
        // message.
        row("fragments over", text(std::string(512, 'a'), false) + continuation(std::string(513, 'a')),
            "failed:1009");
        // Known from the header alone: nothing of the payload needs to arrive.
        row("declared length only", clientFrame({0x1, std::string(70000, 'a')}).substr(0, 14), "failed:1009");
    }

    void messageSizeLimit() {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        const auto events = readAll(input.toStdString(), 1024);
        QCOMPARE(events.size(), std::size_t{1});
        // Only the start is compared, so "text" accepts a message without spelling out its 1024
        // letters.
        QCOMPARE(QString::fromStdString(events.front()).left(expected.size()), expected);
    }

    // The message comes in two frames so that its payload has to be joined, and can't simply be a
    // stretch of the input.
    void joinedMessageKeepsRoomAfterIt() {
        // The JSON reader reads a little past a message's end.
        WebSocketFrameReader reader(100000);
        std::string input = text("{\"a\":", false) + continuation("1}");
        auto event = reader.next({input.data(), input.size()});
        QCOMPARE(event.kind, WebSocketEvent::Kind::fragment);
        input.erase(0, event.consumed);
        event = reader.next({input.data(), input.size()});
        QCOMPARE(event.kind, WebSocketEvent::Kind::message);
        QCOMPARE(std::string(event.payload), "{\"a\":1}");
        // Room in the joined buffer: checked by reading it (the address sanitizer reports an overrun).
        volatile char last =
            event.payload.data()[event.payload.size() + WebSocketFrameReader::paddingBytes - 1];
        (void)last;
    }

    void serverFrames() {
        // The length 0x0a is 2 bytes of code (4000 is 0x0FA0) and 8 of "replaced". No mask bit is
        // set, as a server's frames are unmasked.
        QCOMPARE(closeFrame(4000, "replaced"), std::string("\x88\x0a\x0f\xa0replaced", 12));
        QCOMPARE(closeFrame(0), std::string("\x88\x00", 2));
        // The literal is split because "d" and "a" are hex digits and would be taken into the
        // escape `\x04`.
        QCOMPARE(controlFrame(0xA, "data"), std::string("\x8a\x04"
                                                        "data",
                                                        6));
        // 127 is 2 bytes of header and the 125 of payload that a control frame may carry.
        QCOMPARE(controlFrame(0x9, std::string(200, 'x')).size(), std::size_t{127}); // cut to a control frame
    }
};

QTEST_APPLESS_MAIN(WebSocketFrameReaderTest)
#include "websocket_frame_reader_test.moc"
