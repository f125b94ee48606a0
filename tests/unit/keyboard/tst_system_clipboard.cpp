// The system clipboard's snapshot and restore: every format comes back byte for byte, a Qt image comes
// back as an image, and an empty snapshot empties the clipboard.
#include "platform/clipboard.h"
#include "support/run_sync.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>

// Drives SystemClipboard against the clipboard Qt itself uses: a test puts that clipboard in a
// known state, takes a snapshot, overwrites it with the text "code", restores, and reads the
// result back. The snapshot has to come before setText, or it would hold "code" itself. runSync
// completes setText and restore before the next step looks at the clipboard.
class SystemClipboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFormatComesBack() {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), QByteArrayLiteral("plain"));
        data->setData(QStringLiteral("text/html"), QByteArrayLiteral("<b>rich</b>"));
        // The explicit length keeps the zero byte inside the data: 4 bytes up to G, the zero, then
        // 5 letters make 10. A length taken from the C string would stop at 4.
        data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\0bytes", 10));
        // The clipboard takes ownership of the data here, so the test must not delete it.
        QGuiApplication::clipboard()->setMimeData(data);

        SystemClipboard clipboard;
        const ClipboardSnapshot snapshot = clipboard.snapshot();
        runSync(clipboard.setText(QStringLiteral("code")));
        QCOMPARE(clipboard.text(), QStringLiteral("code"));
        runSync(clipboard.restore(snapshot));

        const QMimeData* restored = QGuiApplication::clipboard()->mimeData();
        QVERIFY(restored);
        QCOMPARE(restored->data(QStringLiteral("text/plain")), QByteArrayLiteral("plain"));
        QCOMPARE(restored->data(QStringLiteral("text/html")), QByteArrayLiteral("<b>rich</b>"));
        QCOMPARE(restored->data(QStringLiteral("image/png")), QByteArray("\x89PNG\0bytes", 10));
    }

    void qtImageComesBack() {
        QImage image(4, 3, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QGuiApplication::clipboard()->setImage(image);

        SystemClipboard clipboard;
        const ClipboardSnapshot snapshot = clipboard.snapshot();
        QVERIFY(!snapshot.isEmpty());
        runSync(clipboard.setText(QStringLiteral("code")));
        runSync(clipboard.restore(snapshot));

        // An image alone offers no text, so nullopt also proves that "code" is gone.
        QCOMPARE(clipboard.text(), std::nullopt);
        const QImage restored = QGuiApplication::clipboard()->image();
        QCOMPARE(restored.size(), image.size());
        QCOMPARE(restored.pixelColor(1, 1), QColor(Qt::blue));
    }

    void emptySnapshotEmptiesClipboard() {
        QGuiApplication::clipboard()->clear();
        SystemClipboard clipboard;
        const ClipboardSnapshot snapshot = clipboard.snapshot();
        QVERIFY(snapshot.isEmpty());
        runSync(clipboard.setText(QStringLiteral("code")));
        runSync(clipboard.restore(snapshot));
        QCOMPARE(clipboard.text(), std::nullopt);
    }
};

QTEST_MAIN(SystemClipboardTest)
#include "tst_system_clipboard.moc"
