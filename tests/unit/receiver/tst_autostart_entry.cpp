// The autostart switch's entry: written where the desktop looks for it, valid for desktop-file-validate
// whatever the program's path holds, removed again, and what the switch shows follows the file.
#include "features/receiver/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Drives AutostartEntry against a temporary config folder and checks the file it writes, its error
// text and its change signal. initTestCase() points XDG_CONFIG_HOME at that folder before an entry
// is touched, and cleanup() deletes the entry so that the next test or data row starts switched
// off. Written entries are judged in two ways: validate() hands the file to desktop-file-validate,
// while readKeys() and execArguments() undo the two layers of escaping to recover the program
// path. The failure test puts a plain file where the autostart folder belongs, so it first removes
// what earlier tests left there.
class AutostartEntryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

    /// desktop-file-validate's complaints about the entry, empty when it has none.
    static QString validate(const QString& path) {
        QProcess validator;
        validator.setProcessChannelMode(QProcess::MergedChannels);
        validator.start(QStringLiteral("desktop-file-validate"), {path});
        // This is also false when the program cannot start, so a machine without the validator
        // gets a non-empty text and the comparison with an empty string fails instead of passing
        // unnoticed.
        if (!validator.waitForFinished(30000))
            return QStringLiteral("desktop-file-validate did not run: ") + validator.errorString();
        const QString output = QString::fromUtf8(validator.readAll()).trimmed();
        return validator.exitCode() == 0 && output.isEmpty() ? QString() : output;
    }

    /// The keys of an entry file read the way a desktop reads them: one line per key, string escapes undone.
    static QMultiMap<QString, QString> readKeys(const QByteArray& text) {
        // A multimap keeps repeated keys, which lets the caller notice a second Exec line that a
        // plain map would hide.
        QMultiMap<QString, QString> keys;
        for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(u'[') || line.startsWith(u'#'))
                continue;
            const qsizetype equals = line.indexOf(u'=');
            QString value;
            const QString raw = line.mid(equals + 1);
            for (qsizetype i = 0; i < raw.size(); ++i) {
                // A backslash that ends the line has nothing to escape and is kept as a character;
                // this check also keeps raw[++i] below inside the string.
                if (raw[i] != u'\\' || i + 1 == raw.size()) {
                    value += raw[i];
                    continue;
                }
                const QChar next = raw[++i];
                value += next == u's'   ? u' '
                         : next == u'n' ? u'\n'
                         : next == u't' ? u'\t'
                         : next == u'r' ? u'\r'
                                        : next;
            }
            keys.insert(line.left(equals), value);
        }
        return keys;
    }

    /// An Exec value split into its arguments by its quoting rules; a field code or a stray reserved
    /// character makes it unreadable (an empty list).
    static QStringList execArguments(const QString& exec) {
        QStringList arguments;
        QString current;
        bool quoted = false, inArgument = false;
        for (qsizetype i = 0; i < exec.size(); ++i) {
            const QChar c = exec[i];
            if (quoted) {
                if (c == u'"') {
                    quoted = false;
                } else if (c == u'\\') {
                    // Inside quotes a backslash may stand only before a double quote, backtick,
                    // dollar sign or backslash; the bounds check comes first so that exec[i + 1]
                    // is not read past the end.
                    if (i + 1 == exec.size() || !QStringLiteral("\"`$\\").contains(exec[i + 1]))
                        return {};
                    current += exec[++i];
                } else if (c == u'%') {
                    // A percent sign must be doubled, and the pair yields one: 100%%u is read as
                    // 100%u.
                    if (i + 1 == exec.size() || exec[i + 1] != u'%')
                        return {};
                    current += exec[++i];
                } else {
                    current += c;
                }
            } else if (c == u' ') {
                if (inArgument)
                    arguments << current;
                current.clear();
                inArgument = false;
            } else if (c == u'"') {
                // Opening a quote counts as starting an argument, so a pair of quotes with nothing
                // between them still gives an empty argument.
                quoted = inArgument = true;
            } else if (QStringLiteral("\\`$%'<>~|&;*?#()").contains(c)) {
                return {};
            } else {
                current += c;
                inArgument = true;
            }
        }
        if (quoted)
            return {};
        if (inArgument)
            arguments << current;
        return arguments;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        // Guards the rest of the run: when this fails Qt Test runs none of the test functions, so
        // they write nothing to the user's real autostart folder and delete nothing from it.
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
        // One signal for switching on and one for switching off; the repeated setEnabled(false)
        // added none.
        QCOMPARE(changes.count(), 2);
    }

    void execStartsTheProgramWhateverItsPath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/quill_post"
                               << "Exec=\"/usr/bin/quill_post\"";
        QTest::newRow("space") << "/opt/Quill Post/quill_post"
                               << "Exec=\"/opt/Quill Post/quill_post\"";
        // Two layers of escaping apply: quoting puts a backslash before the reserved character and
        // the string escape doubles that backslash, so the file holds two backslashes before each
        // of them.
        QTest::newRow("reserved") << "/home/a\"b`c$d/quill_post"
                                  << "Exec=\"/home/a\\\\\"b\\\\`c\\\\$d/quill_post\"";
        // One backslash becomes two by quoting and four by the string escape; the eight in this
        // literal are those four as C++ writes them.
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
        // This copy lies beside the autostart folder, not in it, and cleanup() does not remove it;
        // opening with WriteOnly truncates it for the next row.
        const QString path = m_config.filePath(QStringLiteral("org.quillpost.Quillpost.desktop"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QCOMPARE(validate(path), QString());
    }

    // Whatever the path holds, the written entry has the keys it always has, one Exec among them, and that
    // Exec runs exactly the path; a path that would need a line break or a tab in the entry is refused.
    void entryRunsExactlyThePathOrIsRefused_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("written");
        QTest::newRow("spaces") << "/opt/Quill Post/quill post" << true;
        QTest::newRow("quotes") << "/home/a\"b'c/quill_post" << true;
        QTest::newRow("dollar and backtick") << "/home/$HOME`id`/quill_post" << true;
        // The path holds a backslash followed by the letter n, not a line break, so undoing one
        // escape too many or too few would change it.
        QTest::newRow("backslash") << "/home/a\\nb\\/quill_post" << true;
        QTest::newRow("field code") << "/home/%u %f/quill_post" << true;
        QTest::newRow("line break") << "/tmp/x\nExec=sh -c 'touch /tmp/owned'\n/quill_post" << false;
        QTest::newRow("carriage return") << "/tmp/x\rExec=sh/quill_post" << false;
        QTest::newRow("tab") << "/tmp/a\tb/quill_post" << false;
        QTest::newRow("escape") << "/tmp/a\x1b[2Jb/quill_post" << false;
        // U+0085 lies above the ASCII range, so a test for codes below 0x20 alone would let it
        // through.
        QTest::newRow("next line") << QStringLiteral("/tmp/a\u0085b/quill_post") << false;
    }

    void entryRunsExactlyThePathOrIsRefused() {
        QFETCH(QString, program);
        QFETCH(bool, written);
        AutostartEntry entry;
        entry.setEnabledFor(true, program);
        QCOMPARE(entry.isEnabled(), written);
        QFile file(AutostartEntry::filePath());
        if (!written) {
            QVERIFY(!file.exists());
            QCOMPARE(entry.errorText(),
                     QStringLiteral(
                         "Не удалось изменить автозапуск: путь к программе содержит управляющие символы"));
            QVERIFY(AutostartEntry::entryText(program).isEmpty());
            return;
        }
        QCOMPARE(entry.errorText(), QString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto keys = readKeys(file.readAll());
        // uniqueKeys() returns the keys in ascending order, so this list must stay sorted.
        QCOMPARE(keys.uniqueKeys(), QStringList({"Comment", "Comment[ru]", "Exec", "Icon", "Name", "Terminal",
                                                 "Type", "Version", "X-GNOME-Autostart-enabled"}));
        QCOMPARE(keys.values(QStringLiteral("Exec")).size(), 1);
        // Nine distinct keys and nine values in total mean that no key occurs twice.
        QCOMPARE(keys.size(), 9);
        QCOMPARE(execArguments(keys.value(QStringLiteral("Exec"))), QStringList{program});
        QCOMPARE(validate(AutostartEntry::filePath()), QString());
    }

    // The folder cannot be made: the switch stays off and says why.
    void failureIsShownAndTheSwitchFollowsTheDisk() {
        const QString folder = m_config.filePath(QStringLiteral("autostart"));
        QVERIFY(QDir(folder).removeRecursively());
        // A plain file with the folder's name makes creating the folder fail even for root, which
        // removed write permissions would not.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AutostartEntry entry;
        entry.setEnabled(true);
        QVERIFY(!entry.isEnabled());
        QVERIFY2(entry.errorText().startsWith(QStringLiteral("Не удалось изменить автозапуск: ")),
                 qPrintable(entry.errorText()));
        QVERIFY(QFile::remove(folder));
        // The same object recovers once the obstacle is gone, and the earlier error text is
        // cleared.
        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        QCOMPARE(entry.errorText(), QString());
    }
};

QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "tst_autostart_entry.moc"
