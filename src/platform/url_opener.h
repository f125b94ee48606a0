#pragma once

#include "platform_services.h"

#include <QCoroTask>
#include <QUrl>

/// Opens http and https links in the system's browser and reports whether it did.
class UrlOpener : public PlatformService {
public:
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

/// URL opener through QDesktopServices; refuses anything but http and https.
class DesktopUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> openUrl(QUrl url) override;
};
