#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

/// Opens a link with the URL opener for a screen. `failed` fires when it could not be opened and the
/// screen that asked still exists (the screen then shows its own notice).
class UrlOpenAction : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;
    Q_INVOKABLE void open(const QUrl& url);

Q_SIGNALS:
    void failed();
};

/// The UID footer's copy button: copies the UID, then reads "copied" for a while. Each press keeps its
/// own wait, and each wait's end clears the flag.
class UidCopyAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    using QObject::QObject;
    [[nodiscard]] bool copied() const { return m_copied; }
    Q_INVOKABLE void copyUid(const QString& uid);

Q_SIGNALS:
    void copiedChanged();

private:
    void setCopied(bool copied);
    bool m_copied = false;
};
