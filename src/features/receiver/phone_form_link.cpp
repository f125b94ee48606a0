#include "phone_form_link.h"

#include "core/service_host.h"

#include <QUrl>

PhoneFormLink::PhoneFormLink(QObject* parent)
    : QObject(parent) {}

void PhoneFormLink::setUid(const QString& uid) {
    if (uid == m_uid)
        return;
    m_uid = uid;
    Q_EMIT uidChanged();
}

QString PhoneFormLink::link() const {
    return compose(serviceHost(), m_uid);
}

QString PhoneFormLink::compose(const QString& host, const QString& uid) {
    if (uid.isEmpty())
        return {};
    // Unreserved characters only: a browser's URLSearchParams reads "+" as a space, so it is encoded too.
    return QStringLiteral("https://") + host + QStringLiteral("/app/?to=") +
           QString::fromLatin1(QUrl::toPercentEncoding(uid));
}
