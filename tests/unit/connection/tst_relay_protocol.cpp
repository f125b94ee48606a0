// The relay wire protocol: decoding frames, the first answer, later messages, the client policy object
// and the "relay.send" builder, with the exact failure texts.
#include "tst_relay_protocol.h"
#include "core/providers/relay_protocol.h"
#include "support/enum_text.h"

#include <QTest>

namespace {
// Written in lower case, so the rows that pass the same digits in upper case show whether the case
// survives decoding.
const QString uid = QStringLiteral("3f2a9c4e-1b7d-4e8f-9a6b-0c5d2e7f8a91");

/// A valid client policy object; `change` edits it ("-key" removes a member, "key=json" sets one).
Json policyJson(const QStringList& changes = {}) {
    // The adjacent literals join into one object. Its builds are 1 and 2 and its status is
    // "supported"; each row then breaks or alters just the members it names.
    Json policy = Json::parse(R"({"status":"supported","update_url":"https://example.com/update",)"
                              R"("platform":"linux","minimum_build":1,"minimum_version":"1.0.0",)"
                              R"("latest_build":2,"latest_version":"1.1.0"})");
    // Edits run in list order on the same object, so one row can combine several, such as a bad
    // status together with a removed platform.
    for (const QString& change : changes) {
        if (change.startsWith(QLatin1Char('-'))) {
            policy.erase(toStdString(change.mid(1)));
        } else {
            // Splits at the first '=' only, so a URL value may contain more of them. The right
            // side is parsed as JSON, so strings bring their own quotes: status="old" sets a
            // string, while minimum_build=5.0 sets a floating-point number.
            const auto equals = change.indexOf(QLatin1Char('='));
            policy[toStdString(change.left(equals))] = Json::parse(toStdString(change.mid(equals + 1)));
        }
    }
    return policy;
}

// Text form of the edited policy, used where a row has to embed it in a larger frame or pass it as
// a column.
QString policyText(const QStringList& changes = {}) {
    return compactJson(policyJson(changes));
}

/// Runs `call` and returns the display text of what it threw, or "no failure".
template <class Call> QString failureOf(Call call) {
    // Whatever derives from std::exception is turned into text, so a test can compare failures
    // like ordinary values. The "no failure" result is a marker that callers check for before they
    // use the value set inside `call`.
    try {
        call();
    } catch (const std::exception& failure) {
        return displayTextOf(failure);
    }
    return QStringLiteral("no failure");
}

// Prefix shared by the exact failure texts below; rows marked "*" check this prefix alone.
QString format(const QString& text) {
    return QStringLiteral("FormatException: ") + text;
}

// One text covers a member that is absent, of the wrong type, null or blank. For "id" it gives
// "FormatException: Поле id отсутствует или пустое".
QString missing(const QString& key) {
    return format(QStringLiteral("Поле ") + key + QStringLiteral(" отсутствует или пустое"));
}

// Same wording as missing(), but with the member's path inside client_policy, so a policy failure
// can be told from a failure in the enclosing message.
QString policyMissing(const QString& key) {
    return format(QStringLiteral("Поле client_policy.") + key + QStringLiteral(" отсутствует или пустое"));
}

// Build numbers have their own text, which also covers an absent member: removing minimum_build
// yields this one and not policyMissing().
QString policyBuild(const QString& key) {
    return format(QStringLiteral("Поле client_policy.") + key +
                  QStringLiteral(" должно быть положительным целым числом"));
}
} // namespace

void RelayProtocolTest::decodeMessage_data() {
    // Kind 0 leaves the frame default-constructed, which stands for a frame that is neither text
    // nor bytes.
    QTest::addColumn<int>("kind"); // 0 unsupported, 1 text, 2 bytes
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("failure"); // empty: decodes; "*": any format failure

    QTest::newRow("text object") << 1 << QByteArray(R"({"type":"relay.ready"})") << QString();
    // The bytes d0 af are one two-byte UTF-8 character, so this binary frame is valid.
    QTest::newRow("utf8 bytes") << 2 << QByteArray("{\"type\":\"\xd0\xaf\"}") << QString();
    // Here the lead byte d0 is followed by the closing quote instead of a continuation byte.
    // Decoding has to fail rather than substitute a replacement character.
    QTest::newRow("malformed utf8 bytes") << 2 << QByteArray("{\"type\":\"\xd0\"}") << QStringLiteral("*");
    // c0 af is a two-byte spelling of '/', which UTF-8 forbids because the character fits in one
    // byte.
    QTest::newRow("overlong utf8 bytes") << 2 << QByteArray("{\"t\":\"\xc0\xaf\"}") << QStringLiteral("*");
    QTest::newRow("unsupported frame")
        << 0 << QByteArray() << format(QStringLiteral("Сервер прислал неподдерживаемый ответ"));
    QTest::newRow("syntax error") << 1 << QByteArray("{\"type\":") << QStringLiteral("*");
    // A complete object followed by more text is refused, so the parser may not stop at the first
    // closing brace.
    QTest::newRow("trailing garbage") << 1 << QByteArray("{} x") << QStringLiteral("*");
    // Arrays and strings are valid JSON, so they get past the parser and fail on the separate
    // demand for an object, with a fixed text instead of a parser message.
    QTest::newRow("array") << 1 << QByteArray("[1]")
                           << format(QStringLiteral("Ответ сервера должен быть JSON-объектом"));
    QTest::newRow("string") << 2 << QByteArray("\"x\"")
                            << format(QStringLiteral("Ответ сервера должен быть JSON-объектом"));
}

void RelayProtocolTest::decodeMessage() {
    QFETCH(int, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, failure);
    // Stays in its default state for kind 0; the two branches below assign a QString or a
    // QByteArray, and that type selects the decoding path.
    RelayFrame frame;
    if (kind == 1)
        frame = QString::fromUtf8(content);
    else if (kind == 2)
        frame = content;
    // The leading :: is required: inside this class the plain name finds the test slot and hides
    // the free function. The result is dropped because only success or failure is compared here.
    const QString actual = failureOf([&] { (void)::decodeMessage(frame); });
    // An empty expectation means success, "*" accepts any text with the format prefix, since
    // parser details are not fixed, and anything else must match exactly.
    if (failure.isEmpty())
        QCOMPARE(actual, QStringLiteral("no failure"));
    else if (failure == QLatin1String("*"))
        QVERIFY2(actual.startsWith(QLatin1String("FormatException: ")), qPrintable(actual));
    else
        QCOMPARE(actual, failure);
}

void RelayProtocolTest::requiredMembers_data() {
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("asUid");
    QTest::addColumn<QString>("expected"); // value, or the failure text

    QTest::newRow("trimmed") << QByteArray(R"({"id":" \t m1 \u00a0"})") << "id" << false << "m1";
    // U+FEFF is not whitespace to QChar::isSpace, so QString::trimmed alone would leave it in
    // front of "m1".
    QTest::newRow("bom trimmed") << QByteArray(R"({"id":"\ufeffm1"})") << "id" << false << "m1";
    QTest::newRow("missing") << QByteArray(R"({})") << "id" << false << missing("id");
    QTest::newRow("number") << QByteArray(R"({"id":5})") << "id" << false << missing("id");
    QTest::newRow("null") << QByteArray(R"({"id":null})") << "id" << false << missing("id");
    QTest::newRow("blank") << QByteArray(R"({"id":"  \n"})") << "id" << false << missing("id");
    // The uid is checked after trimming and returned as sent; lowering its case would break this
    // row.
    QTest::newRow("uid upper case kept") << QByteArray(R"({"uid":"  3F2A9C4E-1B7D-4E8F-9A6B-0C5D2E7F8A91 "})")
                                         << "uid" << true << "3F2A9C4E-1B7D-4E8F-9A6B-0C5D2E7F8A91";
    // QUuid can parse the braced form, but the protocol refuses it, so a successful QUuid parse is
    // not a sufficient check.
    QTest::newRow("uid braces") << QByteArray(R"({"uid":"{3f2a9c4e-1b7d-4e8f-9a6b-0c5d2e7f8a91}"})") << "uid"
                                << true << format("uid не является корректным UUID");
    // The last group has 11 digits instead of 12. The key is "from", which shows that the failure
    // names the requested member and not a fixed "uid".
    QTest::newRow("uid short") << QByteArray(R"({"from":"3f2a9c4e-1b7d-4e8f-9a6b-0c5d2e7f8a9"})") << "from"
                               << true << format("from не является корректным UUID");
    QTest::newRow("uid missing") << QByteArray(R"({})") << "uid" << true << missing("uid");
}

void RelayProtocolTest::requiredMembers() {
    QFETCH(QByteArray, object);
    QFETCH(QString, key);
    QFETCH(bool, asUid);
    QFETCH(QString, expected);
    const Json json = Json::parse(object.toStdString());
    QString actual;
    // `actual` is assigned only when the call returns, so after a failure it is still empty and
    // the failure text is compared in its place. That lets one column hold either result.
    const QString failure =
        failureOf([&] { actual = asUid ? requiredUid(json, key) : requiredString(json, key); });
    QCOMPARE(failure == QLatin1String("no failure") ? actual : failure, expected);
}

void RelayProtocolTest::clientPolicy_data() {
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("failure"); // empty: accepted

    QTest::newRow("valid") << policyText() << QString();
    QTest::newRow("not an object") << "[]" << format("client_policy должен быть JSON-объектом");
    // JSON null is treated like any other non-object and not as a missing policy.
    QTest::newRow("null") << "null" << format("client_policy должен быть JSON-объектом");
    QTest::newRow("status missing") << policyText({"-status"}) << policyMissing("status");
    QTest::newRow("status blank") << policyText({R"(status="  ")"}) << policyMissing("status");
    // Padding around the status is removed before it is matched, so this decodes.
    QTest::newRow("status padded") << policyText({R"(status=" update_available ")"}) << QString();
    // Matching is case-sensitive: " Supported " is trimmed to "Supported", which differs from
    // "supported". The failure quotes the trimmed text.
    QTest::newRow("status case") << policyText({R"(status=" Supported ")"})
                                 << format("Неизвестный статус client_policy: Supported");
    // Status, URL and platform are all wrong here, and only the status is reported. Reordering the
    // checks would change the text.
    QTest::newRow("first failing check decides")
        << policyText({R"(status="old")", R"(update_url="ftp://x")", "-platform"})
        << format("Неизвестный статус client_policy: old");
    QTest::newRow("url missing") << policyText({"-update_url"}) << policyMissing("update_url");
    QTest::newRow("url ftp") << policyText({R"(update_url="ftp://example.com/x")"})
                             << format("client_policy.update_url некорректен");
    // Three slashes leave the host empty, so a valid scheme alone is not enough.
    QTest::newRow("url without host")
        << policyText({R"(update_url="https:///update")"}) << format("client_policy.update_url некорректен");
    QTest::newRow("url without scheme") << policyText({R"(update_url="example.com/update")"})
                                        << format("client_policy.update_url некорректен");
    // The scheme is compared without regard to case, unlike the status.
    QTest::newRow("url upper-case scheme")
        << policyText({R"(update_url="HTTPS://Example.com/u")"}) << QString();
    QTest::newRow("url http padded") << policyText({R"(update_url=" http://example.com ")"}) << QString();
    QTest::newRow("platform missing") << policyText({"-platform"}) << policyMissing("platform");
    // The platform has to be present and non-blank, but its value is not checked against a list.
    QTest::newRow("platform other") << policyText({R"(platform="web")"}) << QString();
    QTest::newRow("minimum 0") << policyText({"minimum_build=0"}) << policyBuild("minimum_build");
    QTest::newRow("minimum -1") << policyText({"minimum_build=-1"}) << policyBuild("minimum_build");
    // 5.0 and, in the next row, 5e0 equal the integer 5, but JSON parsing stores both as
    // floating-point numbers. The type is what counts, so both are refused.
    QTest::newRow("minimum 5.0") << policyText({"minimum_build=5.0"}) << policyBuild("minimum_build");
    QTest::newRow("minimum 5e0") << policyText({"minimum_build=5e0"}) << policyBuild("minimum_build");
    QTest::newRow("minimum string") << policyText({R"(minimum_build="5")"}) << policyBuild("minimum_build");
    QTest::newRow("minimum missing") << policyText({"-minimum_build"}) << policyBuild("minimum_build");
    // This is 2^63, one more than the largest int64. It has to be refused and not wrapped to a
    // negative number; the next row takes the largest value that fits.
    QTest::newRow("minimum beyond int64")
        << policyText({"minimum_build=9223372036854775808"}) << policyBuild("minimum_build");
    QTest::newRow("minimum int64 max") << policyText({"minimum_build=9223372036854775807"}) << QString();
    QTest::newRow("minimum version blank")
        << policyText({R"(minimum_version=" ")"}) << policyMissing("minimum_version");
    QTest::newRow("latest 0") << policyText({"latest_build=0"}) << policyBuild("latest_build");
    QTest::newRow("latest version missing")
        << policyText({"-latest_version"}) << policyMissing("latest_version");
    // The two builds are checked separately and not against each other: minimum 9 with latest 2
    // decodes.
    QTest::newRow("latest below minimum") << policyText({"minimum_build=9", "latest_build=2"}) << QString();
}

void RelayProtocolTest::clientPolicy() {
    QFETCH(QString, policy);
    QFETCH(QString, failure);
    ClientPolicy decoded;
    // Parsing also happens inside the guarded call, so a row with broken JSON would show up as an
    // unexpected failure text.
    const QString actual =
        failureOf([&] { decoded = clientPolicyFromJson(Json::parse(toStdString(policy))); });
    QCOMPARE(actual, failure.isEmpty() ? QStringLiteral("no failure") : failure);
}

void RelayProtocolTest::clientPolicyFields() {
    // The status, URL and minimum version are padded here, so the comparisons below also prove
    // that the stored values are the trimmed ones.
    const ClientPolicy policy = clientPolicyFromJson(policyJson(
        {R"(status=" update_required ")", R"(update_url=" HTTPS://example.com/get ")", "minimum_build=5",
         R"(minimum_version=" 2.0 ")", "latest_build=7", R"(latest_version="2.1")"}));
    QCOMPARE(policy.status, ClientPolicyStatus::updateRequired);
    // QUrl lowers the scheme, so "HTTPS" in the input is read back as "https".
    QCOMPARE(policy.updateUrl.scheme(), QStringLiteral("https"));
    QCOMPARE(policy.updateUrl.host(), QStringLiteral("example.com"));
    QCOMPARE(policy.minimumBuild, 5);
    QCOMPARE(policy.minimumVersion, QStringLiteral("2.0"));
    QCOMPARE(policy.latestBuild, 7);
    QCOMPARE(policy.latestVersion, QStringLiteral("2.1"));
}

void RelayProtocolTest::firstMessages() {
    const ClientMetadata metadata{QStringLiteral("linux"), QStringLiteral("1.2.3"), 42};
    // Without a stored token the first message registers. The frames are compared as text, so the
    // order of members is part of the expectation as well as their values.
    QCOMPARE(firstRelayMessage(std::nullopt, metadata),
             QString::fromUtf8(
                 R"({"type":"relay.register","client":{"platform":"linux","version":"1.2.3","build":42}})"));
    // With a token the message authenticates. The quote inside tok"en has to come out as \" or the
    // frame would not be valid JSON.
    QCOMPARE(firstRelayMessage(QStringLiteral("tok\"en"), metadata),
             QStringLiteral("{\"type\":\"relay.authenticate\",\"auth_token\":\"tok\\\"en\","
                            R"("client":{"platform":"linux","version":"1.2.3","build":42}})"));
}

void RelayProtocolTest::handshake_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("binary");
    // What the client sent first decides which answer is legal: relay.identity after a
    // registration, relay.ready after an authentication.
    QTest::addColumn<bool>("sentRegister");
    QTest::addColumn<QString>(
        "outcome"); // "identity uid token", "update <status>", "rejected <text>", or a failure
    const QString policy = policyText();
    const QString required = policyText({R"(status="update_required")"});

    // Both uid and auth_token are padded in the frame, while the outcome holds them trimmed: " t1
    // " becomes "t1".
    QTest::newRow("identity") << R"({"type":"relay.identity","uid":" )" + uid +
                                     R"( ","auth_token":" t1 ","client_policy":)" + policy + "}"
                              << false << true << "identity " + uid + " t1";
    QTest::newRow("identity as bytes") << R"({"type":"relay.identity","uid":")" + uid +
                                              R"(","auth_token":"t1","client_policy":)" + policy + "}"
                                       << true << true << "identity " + uid + " t1";
    // A registration has to bring back a token, so its absence is a failure, while the ready rows
    // below succeed without one.
    QTest::newRow("identity without token")
        << R"({"type":"relay.identity","uid":")" + uid + R"(","client_policy":)" + policy + "}" << false
        << true << missing("auth_token");
    QTest::newRow("ready without token")
        << R"({"type":"relay.ready","uid":")" + uid + R"(","client_policy":)" + policy + "}" << false << false
        << "identity " + uid + " -";
    // A token in relay.ready is dropped, so the caller gets no token from it; "-" in the outcome
    // stands for the empty optional.
    QTest::newRow("ready ignores token")
        << R"({"type":"relay.ready","uid":")" + uid + R"(","auth_token":"x","client_policy":)" + policy + "}"
        << false << false << "identity " + uid + " -";
    QTest::newRow("ready padded type")
        << R"({"type":"  relay.ready  ","uid":")" + uid + R"(","client_policy":)" + policy + "}" << false
        << false << "identity " + uid + " -";
    // Of the statuses in these rows, only update_required stops a ready or identity answer; an
    // available update still yields the identity.
    QTest::newRow("update available accepted")
        << R"({"type":"relay.ready","uid":")" + uid + R"(","client_policy":)" +
               policyText({R"(status="update_available")"}) + "}"
        << false << false << "identity " + uid + " -";
    QTest::newRow("ready after register")
        << R"({"type":"relay.ready","uid":")" + uid + R"(","client_policy":)" + policy + "}" << false << true
        << format("Ожидалось сообщение relay.identity, получено relay.ready");
    // The received type is quoted after trimming, unlike in later messages, where an unknown type
    // is quoted as received.
    QTest::newRow("identity after authenticate")
        << R"({"type":" relay.identity ","uid":")" + uid + R"(","client_policy":)" + policy + "}" << false
        << false << format("Ожидалось сообщение relay.ready, получено relay.identity");
    QTest::newRow("later message first")
        << R"({"type":"relay.delivered","id":"m"})" << false << false
        << format("Ожидалось сообщение relay.ready, получено relay.delivered");
    // There is neither a uid nor a token, yet the result is the update demand: the policy is
    // evaluated first, so an outdated client learns why it is refused instead of seeing a format
    // failure.
    QTest::newRow("identity requires update without uid")
        << R"({"type":"relay.identity","client_policy":)" + required + "}" << false << true
        << "update updateRequired";
    // The uid is missing as well, but the empty policy is reported, which fixes the same order for
    // a policy that fails to decode.
    QTest::newRow("policy checked before uid")
        << R"({"type":"relay.identity","client_policy":{}})" << false << true << policyMissing("status");
    QTest::newRow("policy missing") << R"({"type":"relay.ready","uid":")" + uid + R"("})" << false << false
                                    << format("client_policy должен быть JSON-объектом");
    QTest::newRow("uid missing") << R"({"type":"relay.ready","client_policy":)" + policy + "}" << false
                                 << false << missing("uid");
    QTest::newRow("uid invalid") << R"({"type":"relay.ready","uid":"abc","client_policy":)" + policy + "}"
                                 << false << false << format("uid не является корректным UUID");
    // The message type alone forces the update outcome. The policy inside says "supported", and
    // that status is passed on unchanged.
    QTest::newRow("update required message")
        << R"({"type":"relay.update_required","client_policy":)" + policy + "}" << false << false
        << "update supported";
    QTest::newRow("update required invalid policy")
        << R"({"type":"relay.update_required","client_policy":"x"})" << false << true
        << format("client_policy должен быть JSON-объектом");
    // Code and message are each trimmed and then joined with ": " in the display text.
    QTest::newRow("rejected") << R"({"type":"relay.error","error":{"code":" authentication_failed ",)"
                                 R"("message":" Неверный токен "}})"
                              << false << false << "rejected authentication_failed: Неверный токен";
    QTest::newRow("error without object") << R"({"type":"relay.error","error":"boom"})" << false << false
                                          << format("relay.error не содержит объект error");
    QTest::newRow("error without code")
        << R"({"type":"relay.error","error":{"message":"m"}})" << false << false << missing("code");
    QTest::newRow("type missing") << R"({"uid":"x"})" << false << false << missing("type");
    QTest::newRow("not json") << "relay.ready" << false << false << "*";
}

void RelayProtocolTest::handshake() {
    QFETCH(QString, frame);
    QFETCH(bool, binary);
    QFETCH(bool, sentRegister);
    QFETCH(QString, outcome);
    QString actual;
    try {
        // Success returns an identity, while the other outcomes arrive as exceptions. Each catch
        // adds its own prefix, so a row fails if the right text comes from the wrong kind of
        // exception.
        const RelayIdentity identity =
            readHandshakeResponse(binary ? RelayFrame(frame.toUtf8()) : RelayFrame(frame), sentRegister);
        actual = QStringLiteral("identity ") + identity.uid + QLatin1Char(' ') +
                 identity.authToken.value_or(QStringLiteral("-"));
    } catch (const UpdateRequired& update) {
        actual = QStringLiteral("update ") + enumName(update.policy().status);
    } catch (const HandshakeRejected& rejected) {
        actual = QStringLiteral("rejected ") + rejected.displayText();
        // The exception has to show the same text as the relay error it carries.
        QCOMPARE(rejected.displayText(), rejected.error().displayText());
    } catch (const FormatFailure& failure) {
        actual = failure.displayText();
    }
    if (outcome == QLatin1String("*"))
        QVERIFY2(actual.startsWith(QLatin1String("FormatException: ")), qPrintable(actual));
    else
        QCOMPARE(actual, outcome);
}

void RelayProtocolTest::laterMessages_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("expected");

    // The id and sender are trimmed, but the payload is passed through untouched, so " x " keeps
    // its spaces. The unknown member "extra" is ignored.
    QTest::newRow("message") << QByteArray(
                                    R"({"type":"relay.message","id":" m1 ","from":" 3F2A9C4E-1B7D-4E8F-)"
                                    R"(9A6B-0C5D2E7F8A91 ","payload":{"qr_code":" x "},"extra":1})")
                             << R"(message m1 3F2A9C4E-1B7D-4E8F-9A6B-0C5D2E7F8A91 {"qr_code":" x "})";
    // An absent payload and an explicit null, in the next row, stay distinct: the first leaves the
    // optional empty, the second holds a JSON null.
    QTest::newRow("message without payload")
        << QByteArray(R"({"type":"relay.message","id":"m1","from":")" + uid.toUtf8() + R"("})")
        << "message m1 " + uid + " absent";
    QTest::newRow("message with null payload")
        << QByteArray(R"({"type":"relay.message","id":"m1","from":")" + uid.toUtf8() + R"(","payload":null})")
        << "message m1 " + uid + " null";
    // After the handshake a bad frame does not throw. It becomes an error value with the code
    // invalid_server_message and the format failure as its message; "-" means that no id is
    // attached.
    QTest::newRow("message from not a uid")
        << QByteArray(R"({"type":"relay.message","id":"m1","from":"someone","payload":1})")
        << "error - invalid_server_message: " + format("from не является корректным UUID");
    QTest::newRow("message without id")
        << QByteArray(R"({"type":"relay.message","from":")" + uid.toUtf8() + R"("})")
        << "error - invalid_server_message: " + missing("id");
    QTest::newRow("delivered") << QByteArray(R"({"type":"relay.delivered","id":" m7 "})") << "delivered m7";
    QTest::newRow("delivered blank id") << QByteArray(R"({"type":"relay.delivered","id":" "})")
                                        << "error - invalid_server_message: " + missing("id");
    QTest::newRow("error with id") << QByteArray(R"({"type":"relay.error","id":" m2 ","error":{"code":)"
                                                 R"("receiver_offline","message":"Получатель не в сети"}})")
                                   << "error m2 receiver_offline: Получатель не в сети";
    // An unusable id does not spoil the error itself: blank here and numeric in the next row, it
    // is treated as absent, and code and message still get through.
    QTest::newRow("error with blank id")
        << QByteArray(R"({"type":"relay.error","id":"  ","error":{"code":"c","message":"m"}})")
        << "error - c: m";
    QTest::newRow("error with numeric id")
        << QByteArray(R"({"type":"relay.error","id":5,"error":{"code":"c","message":"m"}})")
        << "error - c: m";
    QTest::newRow("error object is a string")
        << QByteArray(R"({"type":"relay.error","error":"boom"})")
        << "error - invalid_server_message: " + format("relay.error не содержит объект error");
    // Handshake answers are no longer expected at this stage, so relay.ready is reported like an
    // unknown type.
    QTest::newRow("identity now") << QByteArray(R"({"type":"relay.ready"})")
                                  << "error - unexpected_message: Неизвестный тип сообщения: relay.ready";
    // The type is quoted untrimmed, hence the two spaces after the colon and the one at the end.
    QTest::newRow("unknown type as received")
        << QByteArray(R"({"type":" relay.other "})")
        << "error - unexpected_message: Неизвестный тип сообщения:  relay.other ";
    QTest::newRow("no type") << QByteArray(R"({"id":"m"})")
                             << "error - invalid_server_message: " + missing("type");
    QTest::newRow("array") << QByteArray("[]")
                           << "error - invalid_server_message: " +
                                  format("Ответ сервера должен быть JSON-объектом");
    // The byte ff cannot occur in UTF-8, so this fails before any JSON is read. The trailing "*"
    // leaves the rest of the failure text open.
    QTest::newRow("malformed utf8") << QByteArray("{\"type\":\"\xff\"}")
                                    << "error - invalid_server_message: *";
    QTest::newRow("syntax error") << QByteArray("{") << "error - invalid_server_message: *";
}

void RelayProtocolTest::laterMessages() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, expected);
    // Later frames arrive as bytes here, so malformed UTF-8 is tested too.
    const ServerMessage message = handleServerMessage(RelayFrame(frame));
    QString actual;
    // The arg() overload with three strings replaces all markers in one pass, so a "%1" inside a
    // payload would not be expanded again.
    if (const auto* received = std::get_if<RelayMessage>(&message))
        actual = QStringLiteral("message %1 %2 %3")
                     .arg(received->id, received->from,
                          received->payload ? compactJson(*received->payload) : QStringLiteral("absent"));
    else if (const auto* delivery = std::get_if<RelayDelivery>(&message))
        actual = QStringLiteral("delivered ") + delivery->id;
    else {
        // The last alternative is read with std::get, which throws if the variant should hold
        // something else.
        const auto& error = std::get<RelayBackendError>(message);
        actual =
            QStringLiteral("error %1 %2").arg(error.id().value_or(QStringLiteral("-")), error.displayText());
    }
    // The "*" is cut off and the format prefix added, so "error - invalid_server_message: *"
    // requires the text to continue with "FormatException: ".
    if (expected.endsWith(QLatin1Char('*')))
        QVERIFY2(actual.startsWith(expected.chopped(1) + QStringLiteral("FormatException: ")),
                 qPrintable(actual));
    else
        QCOMPARE(actual, expected);
}

void RelayProtocolTest::textAndBytesDecodeAlike() {
    // A text frame is read from its UTF-16 code units, a binary one from its UTF-8 bytes.
    const QString text = QStringLiteral("{\"type\":\"relay.message\",\"id\":\"m\",\"from\":\"") + uid +
                         QStringLiteral("\",\"payload\":{\"qr_code\":\"Код 😀\\u001d\"}}");
    // The emoji takes two UTF-16 units in the text frame and four bytes in the binary one, so an
    // error in either conversion would make the payloads differ.
    const auto fromText = std::get<RelayMessage>(handleServerMessage(RelayFrame(text)));
    const auto fromBytes = std::get<RelayMessage>(handleServerMessage(RelayFrame(text.toUtf8())));
    QCOMPARE(compactJson(*fromText.payload), compactJson(*fromBytes.payload));
    QCOMPARE(QString::fromStdString(fromText.payload->at("qr_code").get<std::string>()),
             QStringLiteral("Код 😀\x1d"));
}

void RelayProtocolTest::unsupportedLaterFrame() {
    // A default-constructed frame yields the same text as in decodeMessage, now wrapped in an
    // error value.
    const auto error = std::get<RelayBackendError>(handleServerMessage(RelayFrame()));
    QCOMPARE(
        error.displayText(),
        QStringLiteral("invalid_server_message: FormatException: Сервер прислал неподдерживаемый ответ"));
}

void RelayProtocolTest::deepNestingIsRefusedNotOverflowed() {
    // Places `depth` nested arrays inside the message object, which itself adds one more level.
    const auto nested = [](int depth) {
        return QByteArray(R"({"type":"relay.message","id":"m","from":")") + uid.toUtf8() + R"(","payload":)" +
               QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    };
    // 200000 levels are far beyond the limit of 512 and have to end in an ordinary error value,
    // not in an exhausted stack.
    const auto refused = std::get<RelayBackendError>(handleServerMessage(RelayFrame(nested(200000))));
    QCOMPARE(refused.displayText(),
             QStringLiteral("invalid_server_message: FormatException: JSON вложен глубже 512 уровней"));
    // 500 arrays plus the outer object make 501 levels, which stays below the limit.
    const auto accepted = std::get<RelayMessage>(handleServerMessage(RelayFrame(nested(500))));
    QVERIFY(accepted.payload && accepted.payload->is_array());
}

void RelayProtocolTest::relaySend_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expected"); // the frame, or the failure

    // Ends with two braces, one for the payload and one for the whole frame. The spaces around
    // "code" have to survive, although id and recipient are trimmed.
    const QString payload = R"("payload":{"qr_code":" code "}})";
    QTest::newRow("plain") << "m1" << uid
                           << R"({"type":"relay.send","id":"m1","to":")" + uid + R"(",)" + payload;
    QTest::newRow("trimmed, case kept")
        << " m1\t"
        << "  3F2A9C4E-1B7D-4E8F-9A6B-0C5D2E7F8A91 "
        << R"({"type":"relay.send","id":"m1","to":"3F2A9C4E-1B7D-4E8F-9A6B-0C5D2E7F8A91",)" + payload;
    QTest::newRow("id of 128") << QString(128, QLatin1Char('a')) << uid
                               << R"({"type":"relay.send","id":")" + QString(128, QLatin1Char('a')) +
                                      R"(","to":")" + uid + R"(",)" + payload;
    // The length is counted in UTF-16 units: 64 emoji of two units each make exactly 128. "ok"
    // asks only that building succeeds.
    QTest::newRow("id of 128 utf16 units") << QStringLiteral("😀").repeated(64) << uid << "ok";
    QTest::newRow("id of 129") << QString(129, QLatin1Char('a')) << uid
                               << format("id должен содержать от 1 до 128 символов");
    // 65 emoji make 130 units and are refused; a count of code points would give 65 and let them
    // pass.
    QTest::newRow("id of 65 emoji") << QStringLiteral("😀").repeated(65) << uid
                                    << format("id должен содержать от 1 до 128 символов");
    QTest::newRow("empty id") << "" << uid << format("id должен содержать от 1 до 128 символов");
    // The length is checked after trimming, so three spaces count as an empty id.
    QTest::newRow("spaces id") << "   " << uid << format("id должен содержать от 1 до 128 символов");
    QTest::newRow("bad uid") << "m1"
                             << "not-a-uid" << format("UID получателя имеет неверный формат");
    // Both arguments are invalid and the id is the one reported.
    QTest::newRow("id checked first") << ""
                                      << "not-a-uid" << format("id должен содержать от 1 до 128 символов");
}

void RelayProtocolTest::relaySend() {
    QFETCH(QString, id);
    QFETCH(QString, to);
    QFETCH(QString, expected);
    QString frame;
    // As with requiredMembers, `frame` is only meaningful when no failure was returned.
    const QString failure = failureOf([&] { frame = buildRelaySend(id, Json{{"qr_code", " code "}}, to); });
    if (expected == QLatin1String("ok"))
        QCOMPARE(failure, QStringLiteral("no failure"));
    else
        QCOMPARE(failure == QLatin1String("no failure") ? frame : failure, expected);
}

void RelayProtocolTest::relaySendKeepsPayloadOrder() {
    // The keys are not in alphabetical order, so a JSON type that sorts members would emit a, m, z
    // and fail. The number 1.0 must not shrink to 1, and the null member must not be dropped.
    const Json payload = Json::parse(R"({"z":1,"a":[1.0,2],"m":null})");
    QCOMPARE(buildRelaySend(QStringLiteral("m"), payload, uid),
             R"({"type":"relay.send","id":"m","to":")" + uid +
                 R"(","payload":{"z":1,"a":[1.0,2],"m":null}})");
}

// Runs the slots with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RelayProtocolTest)
