// The UID screen's QR codes as a camera meets them: rendered by the real screen, read back with zbarimg, and
// the UID's code measured for its size, margin and module grid.
#include "app/app_scope.h"
#include "core/service_host.h"
#include "features/receiver/uid_qr_code.h"
#include "support/test_registry.h"

#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>
#include <qrcodegen.hpp>

class TestUidQrCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void encoding_data();
    void encoding();
    void renderedCodeReadsBack_data();
    void renderedCodeReadsBack();

private:
    [[nodiscard]] QImage renderCode(const QString& uid);
    [[nodiscard]] QImage grab(const QString& objectName);
    [[nodiscard]] QString decode(const QImage& image);

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_dir;
};

void TestUidQrCode::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(), "zbarimg is needed");
    TestPlatform::install();
    AppScope::setRegistryPreparation([](Registry& registry) {
        // Snapshots come from the test; nothing connects.
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
    });
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->loadData("import QtQuick\nimport QtQuick.Controls\nimport Quillpost\n"
                       // Wide enough for the phone panel to stand beside the UID card, in view.
                       "ApplicationWindow { width: 1024; height: 900; visible: true\n"
                       "    UidScreen { anchors.fill: parent } }");
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestUidQrCode::cleanupTestCase() {
    m_engine.reset();
}

void TestUidQrCode::encoding_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("version");

    QTest::newRow("uuid") << QStringLiteral("3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d") << 3;
    QTest::newRow("short") << QStringLiteral("a") << 1;
    QTest::newRow("phone link") << QStringLiteral(
                                       "https://localhost:8443/app/?to=3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d")
                                << 4;
    QTest::newRow("empty draws nothing") << QString() << 0;
    QTest::newRow("too long draws nothing") << QString(3000, QLatin1Char('a')) << 0;
}

void TestUidQrCode::encoding() {
    QFETCH(QString, text);
    QFETCH(int, version);
    const auto code = UidQrCode::encode(text);
    if (version == 0) {
        QVERIFY(!code);
        return;
    }
    QVERIFY(code);
    QCOMPARE(code->getVersion(), version);
    QCOMPARE(code->getSize(), 17 + 4 * version);
    // Level L even where a higher level would fit the same version (a UUID fits M at version 3).
    QCOMPARE(code->getErrorCorrectionLevel(), qrcodegen::QrCode::Ecc::LOW);
}

QImage TestUidQrCode::renderCode(const QString& uid) {
    AppScope* scope = AppScope::of(m_window);
    if (!scope)
        return {};
    scope->connection()->publish(connectionStateFor(QStringLiteral("connected"), uid));
    auto* item = m_window->findChild<QQuickItem*>(QStringLiteral("uidQrCode"));
    if (!item || item->property("text").toString() != uid || !item->isVisible())
        return {};
    return grab(QStringLiteral("uidQrCode"));
}

QImage TestUidQrCode::grab(const QString& objectName) {
    auto* item = m_window->findChild<QQuickItem*>(objectName);
    if (!item || !item->isVisible())
        return {};
    // Grabbing lays the window out first, so the item's place is read afterwards.
    const QImage window = m_window->grabWindow();
    const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    const qreal ratio = window.devicePixelRatio();
    return window
        .copy(QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                    qRound(area.height() * ratio)))
        .convertToFormat(QImage::Format_RGB32);
}

QString TestUidQrCode::decode(const QImage& image) {
    const QString file = m_dir.filePath(QStringLiteral("code.png"));
    if (!image.save(file))
        return QStringLiteral("(not saved)");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--nodbus"), QStringLiteral("-q"), QStringLiteral("--raw"), file});
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return QStringLiteral("(not decoded)");
    QString out = QString::fromUtf8(zbar.readAllStandardOutput());
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

void TestUidQrCode::renderedCodeReadsBack_data() {
    QTest::addColumn<QString>("uid");
    // Rows run on one screen, so every row after the first also checks that a new UID redraws the code.
    QTest::newRow("lower case") << QStringLiteral("3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d");
    QTest::newRow("upper case") << QStringLiteral("3F2B8C1E-9A4D-4E7B-8C21-5D6F7A8B9C0D");
    QTest::newRow("mixed case") << QStringLiteral("0a1B2c3D-4e5F-6071-8293-A4b5C6d7E8f9");
}

void TestUidQrCode::renderedCodeReadsBack() {
    QFETCH(QString, uid);
    const QImage image = renderCode(uid);
    QVERIFY2(!image.isNull(), "the screen shows the code of this UID");
    QCOMPARE(image.size(), QSize(240, 240));

    auto* item = m_window->findChild<QQuickItem*>(QStringLiteral("uidQrCode"));
    QCOMPARE(item->property("version").toInt(), 3);
    QCOMPARE(item->property("moduleCount").toInt(), 29);

    // Only black and white: no blended pixels where modules meet.
    const auto dark = [&](int x, int y) { return image.pixel(x, y) == qRgb(0, 0, 0); };
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 240; ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255),
                     qPrintable(QStringLiteral("pixel %1,%2 is #%3").arg(x).arg(y).arg(pixel, 0, 16)));
            const bool inMargin = x < 10 || y < 10 || x >= 230 || y >= 230;
            if (inMargin)
                QVERIFY2(!dark(x, y), qPrintable(QStringLiteral("margin pixel %1,%2 is dark").arg(x).arg(y)));
        }
    }
    // The finder patterns touch the margin at three corners of the 220-pixel symbol.
    QVERIFY(dark(10, 10) && dark(229, 10) && dark(10, 229));
    // A finder's top edge is 7 of 29 modules: 220 * 7 / 29 = 53 pixels.
    int run = 0;
    while (10 + run < 240 && dark(10 + run, 11))
        ++run;
    QVERIFY2(qAbs(run - 53) <= 1, qPrintable(QStringLiteral("finder edge is %1 px").arg(run)));

    QCOMPARE(decode(image), uid);

    // The phone panel's code beside it holds the web form's link for the same UID.
    const QImage phone = grab(QStringLiteral("phoneQrCode"));
    QCOMPARE(phone.size(), QSize(240, 240));
    QCOMPARE(decode(phone), QStringLiteral("https://") + serviceHost() + QStringLiteral("/app/?to=") + uid);
}

QTEST_MAIN(TestUidQrCode)
#include "tst_uid_qr_code.moc"
