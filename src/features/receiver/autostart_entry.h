#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// Whether the desktop starts Quillpost when the user logs in: an XDG autostart entry for this program
/// in the user's configuration folder, written or removed on request. `enabled` says whether the entry
/// exists.
class AutostartEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit AutostartEntry(QObject* parent = nullptr);

    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    [[nodiscard]] QString errorText() const { return m_errorText; }

    /// Writes the entry (starting the program that runs now) or removes it. On failure `enabled` keeps
    /// what is on disk and `errorText` says why.
    Q_INVOKABLE void setEnabled(bool enabled);
    /// The same for another program path (the one that runs now, unless a test says otherwise).
    void setEnabledFor(bool enabled, const QString& program);

    /// $XDG_CONFIG_HOME/autostart/<desktop id>.desktop.
    [[nodiscard]] static QString filePath();
    /// The entry that starts `program`; empty when the path holds a control character (a line break would
    /// end the Exec key and begin keys of its own), for which no entry is written.
    [[nodiscard]] static QByteArray entryText(const QString& program);

Q_SIGNALS:
    void enabledChanged();
    void errorTextChanged();

private:
    void refresh();
    void setErrorText(const QString& text);

    bool m_enabled = false;
    QString m_errorText;
};
