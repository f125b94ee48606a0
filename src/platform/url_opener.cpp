/*
 * Passes valid http and https links to the desktop's handler and answers false for others.
 */
#include "url_opener.h"

#include <QDesktopServices>

QCoro::Task<bool> DesktopUrlOpener::openUrl(QUrl url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return false;
    co_return QDesktopServices::openUrl(url);
}
