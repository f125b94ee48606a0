// The phone panel's link: built from the service host and the UID alone, and a UID from the relay, whatever
// it holds, stays the one value of "to" in an ASCII link on that host.
#include "core/service_host.h"
#include "features/receiver/phone_form_link.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

class PhoneFormLinkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void composedFromHostAndUid_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("link");

        const QString local = QStringLiteral("localhost:8443");
        QTest::newRow("uuid") << local << QStringLiteral("3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d")
                              << QStringLiteral(
                                     "https://localhost:8443/app/?to=3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d");
        QTest::newRow("letter case kept")
            << local << QStringLiteral("3F2B8C1E-9A4D-4E7B-8C21-5D6F7A8B9C0D")
            << QStringLiteral("https://localhost:8443/app/?to=3F2B8C1E-9A4D-4E7B-8C21-5D6F7A8B9C0D");
        QTest::newRow("host without port")
            << QStringLiteral("quillpost.example.com")
            << QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")
            << QStringLiteral("https://quillpost.example.com/app/?to=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
        // What a hostile relay could put in the UID to add parameters, move the fragment or the path, or
        // name another host.
        QTest::newRow("second parameter")
            << local << QStringLiteral("a&to=b&x=1")
            << QStringLiteral("https://localhost:8443/app/?to=a%26to%3Db%26x%3D1");
        QTest::newRow("fragment") << local << QStringLiteral("a#b")
                                  << QStringLiteral("https://localhost:8443/app/?to=a%23b");
        QTest::newRow("space and plus")
            << local << QStringLiteral("a b+c") << QStringLiteral("https://localhost:8443/app/?to=a%20b%2Bc");
        QTest::newRow("path and query")
            << local << QStringLiteral("../../x?y=1")
            << QStringLiteral("https://localhost:8443/app/?to=..%2F..%2Fx%3Fy%3D1");
        QTest::newRow("other host") << local << QStringLiteral("@evil.example/")
                                    << QStringLiteral("https://localhost:8443/app/?to=%40evil.example%2F");
        QTest::newRow("markup") << local << QStringLiteral("<b>x</b>")
                                << QStringLiteral("https://localhost:8443/app/?to=%3Cb%3Ex%3C%2Fb%3E");
        QTest::newRow("line end") << local << QStringLiteral("a\r\nb")
                                  << QStringLiteral("https://localhost:8443/app/?to=a%0D%0Ab");
        QTest::newRow("not ascii") << local << QStringLiteral("Ёж")
                                   << QStringLiteral("https://localhost:8443/app/?to=%D0%81%D0%B6");
        QTest::newRow("percent") << local << QStringLiteral("%41")
                                 << QStringLiteral("https://localhost:8443/app/?to=%2541");
    }

    void composedFromHostAndUid() {
        QFETCH(QString, host);
        QFETCH(QString, uid);
        QFETCH(QString, link);
        const QString composed = PhoneFormLink::compose(host, uid);
        QCOMPARE(composed, link);

        // Read back as a browser reads it: that host, the form's path, one parameter, the UID as it was.
        QVERIFY(std::all_of(composed.begin(), composed.end(), [](QChar c) { return c.unicode() < 0x80; }));
        const QUrl url(composed, QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.authority(), host);
        QCOMPARE(url.path(), QStringLiteral("/app/"));
        QVERIFY(!url.hasFragment());
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded), uid);
    }

    void emptyUidHasNoLink() {
        QCOMPARE(PhoneFormLink::compose(QStringLiteral("localhost:8443"), QString()), QString());
        PhoneFormLink element;
        QCOMPARE(element.link(), QString());
    }

    // The element the screen uses takes the host this application was built for.
    void elementUsesTheBuildsServiceHost() {
        PhoneFormLink element;
        QSignalSpy changed(&element, &PhoneFormLink::uidChanged);
        const QString uid = QStringLiteral("3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d");
        element.setUid(uid);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(element.link(),
                 QStringLiteral("https://") + serviceHost() + QStringLiteral("/app/?to=") + uid);
        element.setUid(uid);
        QCOMPARE(changed.size(), 1);
        element.setUid(QString());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(element.link(), QString());
    }
};

QTEST_GUILESS_MAIN(PhoneFormLinkTest)
#include "tst_phone_form_link.moc"
