// Reading client frames: the checks and trimming rules, and the JSON nesting bound.
#include "protocol/relay_messages.h"
#include "protocol/text_rules.h"

#include <QTest>

using namespace quill::relay;

namespace {

const std::string uid = "6f1c1d0e-8a3b-4c5d-9e7f-0a1b2c3d4e5f";

std::string sendFrame(const std::string& id, const std::string& payload = "1") {
    return R"({"type":"relay.send","id":")" + id + R"(","to":")" + uid + R"(","payload":)" + payload + "}";
}

std::string registerFrame(const std::string& client) {
    return R"({"type":"relay.register","client":)" + client + "}";
}

/// "send:<id>", "register:<build>", "authenticate:<token>" or "error:<code>:<id>".
QString summary(const ClientFrame& frame) {
    if (const auto* send = std::get_if<SendRequest>(&frame)) {
        return QString::fromStdString("send:" + send->id + ":" + send->to);
    }
    if (const auto* registration = std::get_if<RegisterRequest>(&frame)) {
        return QStringLiteral("register:%1").arg(registration->client.build);
    }
    if (const auto* authentication = std::get_if<AuthenticateRequest>(&frame)) {
        return QString::fromStdString("authenticate:" + authentication->token);
    }
    const auto& rejected = std::get<RejectedFrame>(frame);
    return QString::fromStdString("error:" + rejected.code + ":" + rejected.id.value_or(""));
}

} // namespace

class RelayMessagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("expected");
        const auto send = [](const std::string& id) { return QByteArray::fromStdString(sendFrame(id)); };
        QTest::newRow("padded type") << QByteArray::fromStdString(
                                            R"({"type":" relay.send\t","id":"a","to":")" + uid + R"("})")
                                     << QString::fromStdString("send:a:" + uid);
        QTest::newRow("id padded with no-break space and BOM")
            << send("\u00a0a b\ufeff") << QString::fromStdString("send:a b:" + uid);
        const auto pairs = QString::fromUtf16(u"\U0001F600").repeated(64).toStdString();
        QTest::newRow("id of 64 surrogate pairs")
            << send(pairs) << QString::fromStdString("send:" + pairs + ":" + uid);
        QTest::newRow("id of 65 surrogate pairs") << send(pairs + "\U0001F600") << "error:invalid_id:";
        QTest::newRow("id of 128 three-byte characters")
            << send(QString(128, QChar(0x0416)).toStdString())
            << QString::fromStdString("send:" + QString(128, QChar(0x0416)).toStdString() + ":" + uid);
        QTest::newRow("id of 129 three-byte characters")
            << send(QString(129, QChar(0x0416)).toStdString()) << "error:invalid_id:";
        QTest::newRow("to upper case kept")
            << QByteArray(R"({"type":"relay.send","id":"u","to":"6F1C1D0E-8A3B-4C5D-9E7F-0A1B2C3D4E5F"})")
            << "send:u:6F1C1D0E-8A3B-4C5D-9E7F-0A1B2C3D4E5F";
        QTest::newRow("to without dashes")
            << QByteArray(R"({"type":"relay.send","id":"u","to":"6f1c1d0e8a3b4c5d9e7f0a1b2c3d4e5f"})")
            << "error:invalid_recipient:u";
        QTest::newRow("build at int64 max")
            << QByteArray::fromStdString(
                   registerFrame(R"({"platform":"web","version":"1","build":9223372036854775807})"))
            << "register:9223372036854775807";
        QTest::newRow("build above int64")
            << QByteArray::fromStdString(
                   registerFrame(R"({"platform":"web","version":"1","build":9223372036854775808})"))
            << "error:invalid_client:";
        QTest::newRow("version of 65 characters")
            << QByteArray::fromStdString(registerFrame(R"({"platform":"web","version":")" +
                                                       std::string(65, 'v') + R"(","build":1})"))
            << "error:invalid_client:";
        QTest::newRow("padded token")
            << QByteArray(R"({"type":"relay.authenticate","auth_token":" t0k ","client":)"
                          R"({"platform":"windows","version":"1","build":3}})")
            << "authenticate:t0k";
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"type\":\"relay.send\",\"id\":\"\xff\"}") << "error:invalid_json:";
        QTest::newRow("number beyond a double")
            << QByteArray::fromStdString(sendFrame("n", "1e400")) << "error:invalid_json:";
        QTest::newRow("nesting at the bound") << QByteArray::fromStdString(sendFrame("d", "[[[1]]]"))
                                              << QString::fromStdString("send:d:" + uid);
        QTest::newRow("nesting over the bound")
            << QByteArray::fromStdString(sendFrame("d", "[[[[1]]]]")) << "error:invalid_json:";
    }

    void readsFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        QCOMPARE(summary(readClientFrame(frame.toStdString(), 4)), expected);
    }

    void forwardedPayloadIsKeptAsSent() {
        const auto frame =
            readClientFrame(sendFrame("p", R"({"z":1,"a":[5.0,1e2,-0,"\u001d"],"m":null})"), 32);
        auto send = std::get<SendRequest>(frame);
        QCOMPARE(QString::fromStdString(messageFrame(send.id, uid, std::move(send.payload))),
                 QString::fromStdString(R"({"type":"relay.message","id":"p","from":")" + uid +
                                        R"(","payload":{"z":1,"a":[5.0,100.0,0,"\u001d"],"m":null}})"));
    }

    void trimsUnicodeWhiteSpaceOnly() {
        QCOMPARE(trimmed("\u2003\u3000 x\u200by \u0085\n"), "x\u200by"); // U+200B is not white space
        QCOMPARE(trimmed(" \t "), "");
        QCOMPARE(utf16Length("a\u0416\U0001F600"), std::size_t(4));
    }
};

QTEST_GUILESS_MAIN(RelayMessagesTest)
#include "relay_messages_test.moc"
