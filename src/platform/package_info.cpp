/*
 * Returns version texts fixed at build time by two macros.
 */
#include "package_info.h"

QString BuildPackageInfo::versionName() const {
    return QStringLiteral(QUILLPOST_VERSION);
}

QString BuildPackageInfo::buildNumber() const {
    return QStringLiteral(QUILLPOST_BUILD_NUMBER);
}
