// The web form's tree is read whole or not at all: bounded in files and bytes, refused if it is no folder.
#include "http/web_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quill::relay;

namespace {

bool writeFile(const QString& path, qsizetype size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

/// The reason WebFiles::load gives for refusing the tree, or "loaded".
QString outcome(const QString& root, const WebFileLimits& limits) {
    try {
        (void)WebFiles::load(root.toStdString(), limits);
        return QStringLiteral("loaded");
    } catch (const std::runtime_error& e) {
        return QString::fromStdString(e.what());
    }
}

} // namespace

class WebFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void limits_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("bytesEach");
        QTest::addColumn<QString>("expected");
        // The limits below: 4 files, 1 MiB; compressed copies count as files and bytes of their own.
        QTest::newRow("at the limits") << 4 << (1 << 18) << "loaded";
        QTest::newRow("one file too many") << 5 << 1 << "more than 4 files";
        QTest::newRow("one byte too many") << 4 << (1 << 18) + 1 << "more than 1 MiB";
        QTest::newRow("one large file") << 1 << (1 << 20) + 1 << "more than 1 MiB";
    }

    void limits() {
        QFETCH(int, files);
        QFETCH(int, bytesEach);
        QFETCH(QString, expected);
        QTemporaryDir root;
        for (int i = 0; i < files; ++i) {
            // Spread over folders and as compressed copies, which count as much as any file.
            const auto name =
                i % 2 ? QStringLiteral("assets/%1.js").arg(i) : QStringLiteral("%1.js.gz").arg(i - 1);
            QVERIFY(writeFile(root.filePath(name), bytesEach));
        }
        const auto result = outcome(root.path(), WebFileLimits{4, std::size_t{1} << 20, 16});
        QVERIFY2(result.endsWith(expected), qPrintable(result));
    }

    void refusesWhatIsNoFolder() {
        QTemporaryDir parent;
        QVERIFY(writeFile(parent.filePath("file"), 1));
        QVERIFY(outcome(parent.filePath("file"), {}).endsWith("is not a folder"));
        QVERIFY(outcome(parent.filePath("absent"), {}).contains("No such file or directory"));
    }
};

QTEST_GUILESS_MAIN(WebFilesTest)
#include "web_files_test.moc"
