#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// The web form's address that makes a phone the scanner of this receiver: opened in the phone's browser, it
/// registers the browser as a device, selects this receiver and opens the scanner. The UID screen shows it
/// as a QR code and as text beside the UID's own code.
class PhoneFormLink : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The receiver's UID as the relay gave it.
    Q_PROPERTY(QString uid READ uid WRITE setUid NOTIFY uidChanged)
    /// The link on the service host this application was built for; empty while the UID is.
    Q_PROPERTY(QString link READ link NOTIFY uidChanged)

public:
    explicit PhoneFormLink(QObject* parent = nullptr);

    [[nodiscard]] const QString& uid() const { return m_uid; }
    void setUid(const QString& uid);
    [[nodiscard]] QString link() const;

    /// "https://<host>/app/?to=<uid>", or empty for an empty UID. The UID comes from the relay, so every
    /// byte of its UTF-8 outside the URL's unreserved characters is percent-encoded: it stays the one value
    /// of `to`, whatever it holds, and the link stays ASCII. `host` is the build's own setting, taken as is.
    [[nodiscard]] static QString compose(const QString& host, const QString& uid);

Q_SIGNALS:
    void uidChanged();

private:
    QString m_uid;
};
