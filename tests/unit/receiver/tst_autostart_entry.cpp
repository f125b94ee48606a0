// The autostart switch's entry: written where the desktop looks for it, valid for desktop-file-validate
// whatever the program's path holds, removed again, and what the switch shows follows the file.
#include "features/receiver/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class AutostartEntryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

    /// desktop-file-validate's complaints about the entry, empty when it has none.
    static QString validate(const QString& path) {
        QProcess validator;
        validator.setProcessChannelMode(QProcess::MergedChannels);
        validator.start(QStringLiteral("desktop-file-validate"), {path});
        if (!validator.waitForFinished(30000))
            return QStringLiteral("desktop-file-validate did not run: ") + validator.errorString();
        const QString output = QString::fromUtf8(validator.readAll()).trimmed();
        return validator.exitCode() == 0 && output.isEmpty() ? QString() : output;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        QCOMPARE(AutostartEntry::filePath(),
                 m_config.path() + QStringLiteral("/autostart/org.quillpost.Quillpost.desktop"));
    }
    void cleanup() { QFile::remove(AutostartEntry::filePath()); }

    void switchWritesAndRemovesTheEntry() {
        AutostartEntry entry;
        QVERIFY(!entry.isEnabled());
        QSignalSpy changes(&entry, &AutostartEntry::enabledChanged);
        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(entry.errorText(), QString());
        QFile written(AutostartEntry::filePath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), AutostartEntry::entryText(QCoreApplication::applicationFilePath()));
        QCOMPARE(validate(AutostartEntry::filePath()), QString());

        // A new switch (the screen opened again) shows what is on disk.
        QVERIFY(AutostartEntry().isEnabled());
        entry.setEnabled(false);
        QVERIFY(!entry.isEnabled());
        QVERIFY(!QFile::exists(AutostartEntry::filePath()));
        QVERIFY(!AutostartEntry().isEnabled());
        entry.setEnabled(false); // nothing to remove is no failure
        QCOMPARE(entry.errorText(), QString());
        QCOMPARE(changes.count(), 2);
    }

    void execStartsTheProgramWhateverItsPath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/quill_post"
                               << "Exec=\"/usr/bin/quill_post\"";
        QTest::newRow("space") << "/opt/Quill Post/quill_post"
                               << "Exec=\"/opt/Quill Post/quill_post\"";
        QTest::newRow("reserved") << "/home/a\"b`c$d/quill_post"
                                  << "Exec=\"/home/a\\\\\"b\\\\`c\\\\$d/quill_post\"";
        QTest::newRow("backslash") << "/home/a\\b/quill_post"
                                   << "Exec=\"/home/a\\\\\\\\b/quill_post\"";
        QTest::newRow("field code sign") << "/home/100%u/quill_post"
                                         << "Exec=\"/home/100%%u/quill_post\"";
        QTest::newRow("cyrillic") << "/home/пользователь/quill_post"
                                  << "Exec=\"/home/пользователь/quill_post\"";
    }

    void execStartsTheProgramWhateverItsPath() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        const QByteArray text = AutostartEntry::entryText(program);
        QVERIFY2(QString::fromUtf8(text).split(u'\n').contains(exec), text.constData());
        const QString path = m_config.filePath(QStringLiteral("org.quillpost.Quillpost.desktop"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QCOMPARE(validate(path), QString());
    }

    // The folder cannot be made: the switch stays off and says why.
    void failureIsShownAndTheSwitchFollowsTheDisk() {
        const QString folder = m_config.filePath(QStringLiteral("autostart"));
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AutostartEntry entry;
        entry.setEnabled(true);
        QVERIFY(!entry.isEnabled());
        QVERIFY2(entry.errorText().startsWith(QStringLiteral("Не удалось изменить автозапуск: ")),
                 qPrintable(entry.errorText()));
        QVERIFY(QFile::remove(folder));
        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        QCOMPARE(entry.errorText(), QString());
    }
};

QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "tst_autostart_entry.moc"
