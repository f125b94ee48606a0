#pragma once

#include "platform_services.h"

#include <QString>

/// Where the application may keep its own files.
class FileLocations : public PlatformService {
public:
    [[nodiscard]] virtual QString applicationDataDirectory() const = 0;
};

/// File locations from QStandardPaths.
class StandardFileLocations : public FileLocations {
public:
    [[nodiscard]] QString applicationDataDirectory() const override;
};
