/*
 * Turns start at login on and off by writing or deleting one desktop entry file, and takes the
 * existence of that file as the whole state. A change builds the entry text, with the program path
 * escaped for the Exec key, then writes or removes the file and records an error text, and at last
 * looks at the disk again. Because of that final look, the published flag follows the disk even
 * when the change failed.
 */
#include "autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace {
bool holdsControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

/// The program as one argument of a desktop entry's Exec key: quoted, with the characters the quoting
/// reserves escaped, then escaped again as a string value, and the field-code sign doubled.
QString execArgument(const QString& program) {
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Runs after the loop so that it also doubles the backslashes the loop has just added: `$`
    // becomes `\$` and then `\\$`, while one backslash in the path ends up as four.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return u'"' + quoted + u'"';
}
} // namespace

AutostartEntry::AutostartEntry(QObject* parent)
    : QObject(parent) {
    refresh();
}

QString AutostartEntry::filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/" QUILLPOST_DESKTOP_ID ".desktop");
}

QByteArray AutostartEntry::entryText(const QString& program) {
    if (holdsControlCharacter(program))
        return {};
    // A single arg call fills %1 and its result is not scanned again, so percent signs in the path
    // stay as execArgument left them.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.4\n"
                          "Name=Quillpost\n"
                          "Comment=Receive codes read from barcodes into any program\n"
                          "Comment[ru]=Приём считанных штрихкодов в любую программу\n"
                          "Icon=" QUILLPOST_DESKTOP_ID "\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(program))
        .toUtf8();
}

void AutostartEntry::setEnabled(bool enabled) {
    setEnabledFor(enabled, QCoreApplication::applicationFilePath());
}

void AutostartEntry::setEnabledFor(bool enabled, const QString& program) {
    const QString path = filePath();
    QString failure;
    if (enabled) {
        const QString folder = QFileInfo(path).absolutePath();
        const QByteArray text = entryText(program);
        // QSaveFile writes to a temporary file and replaces the target at commit, so a failed
        // write leaves an existing entry as it was. Building it here touches nothing on disk,
        // which is why the folder can still be created below, before open.
        QSaveFile file(path);
        if (text.isEmpty())
            failure = QStringLiteral("путь к программе содержит управляющие символы");
        else if (!QDir().mkpath(folder))
            failure = QStringLiteral("папка %1 не создаётся").arg(folder);
        else if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit())
            failure = file.errorString();
    } else if (QFile file(path); file.exists() && !file.remove()) {
        failure = file.errorString();
    }
    // Success passes an empty text, which clears the message of an earlier failure.
    setErrorText(failure.isEmpty() ? QString()
                                   : QStringLiteral("Не удалось изменить автозапуск: ") + failure);
    refresh();
}

void AutostartEntry::refresh() {
    const bool exists = QFileInfo::exists(filePath());
    // The signal goes out only on a real change, so switching to the state already on disk
    // notifies nobody.
    if (exists != m_enabled) {
        m_enabled = exists;
        Q_EMIT enabledChanged();
    }
}

void AutostartEntry::setErrorText(const QString& text) {
    if (text != m_errorText) {
        m_errorText = text;
        Q_EMIT errorTextChanged();
    }
}
