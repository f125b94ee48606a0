#pragma once

#include "platform_services.h"

#include <QString>

/// Version name and build number of the installed application, as texts (the build number is
/// checked by its reader).
class PackageInfo : public PlatformService {
public:
    [[nodiscard]] virtual QString versionName() const = 0;
    [[nodiscard]] virtual QString buildNumber() const = 0;
};

/// Package information fixed when the application was built.
class BuildPackageInfo : public PackageInfo {
public:
    [[nodiscard]] QString versionName() const override;
    [[nodiscard]] QString buildNumber() const override;
};

/// Package information with given values (tests, other packaging).
class FixedPackageInfo : public PackageInfo {
public:
    FixedPackageInfo(QString versionName, QString buildNumber)
        : m_versionName(std::move(versionName))
        , m_buildNumber(std::move(buildNumber)) {}
    [[nodiscard]] QString versionName() const override { return m_versionName; }
    [[nodiscard]] QString buildNumber() const override { return m_buildNumber; }

private:
    QString m_versionName;
    QString m_buildNumber;
};
