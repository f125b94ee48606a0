/*
 * Asks Qt for the writable application data path without creating it.
 */
#include "file_locations.h"

#include <QStandardPaths>

QString StandardFileLocations::applicationDataDirectory() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
