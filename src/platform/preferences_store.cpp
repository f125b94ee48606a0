#include "preferences_store.h"

#include "base/failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <memory>

namespace {
// A value of another type under the key counts as absent, as a typed store would report it.
std::optional<QString> stringOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}
std::optional<bool> boolOf(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // QSettings' INI form reads truth values back as the texts "true" and "false".
    if (value.typeId() == QMetaType::QString && (value.toString() == "true" || value.toString() == "false"))
        return value.toString() == "true";
    return std::nullopt;
}
std::optional<QStringList> listOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList list;
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list << item.toString();
        }
        return list;
    }
    return std::nullopt;
}

// The application names its organisation; a bare process (tools, tests) would otherwise get a settings
// file QSettings refuses to report as written.
std::unique_ptr<QSettings> openSettings() {
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       organization.isEmpty() ? QStringLiteral("Quillpost") : organization,
                                       application.isEmpty() ? QStringLiteral("Quillpost") : application);
}

// The file holds the allowed senders, the recent receivers, the 1С endpoint and the portal's token: only
// its user may read it. QSettings writes through QSaveFile, which keeps the mode of the file it replaces
// but makes a new one with the umask's (0644); so the file is made 0600 before its first write, and a
// looser one is tightened. Its folder is left as the user has it. Elsewhere the system keeps the file.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions othersAny = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

void tightenExisting(const QString& path) {
    const QFile::Permissions now = QFile::permissions(path);
    if (QFileInfo::exists(path) && (now & othersAny))
        QFile::setPermissions(path, now & ~othersAny);
}

void makePrivate(const QString& path) {
    if (QFileInfo::exists(path)) {
        tightenExisting(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Another process making it first is no failure: its mode is checked at the next start.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        file.close();
}
#else
void tightenExisting(const QString&) {}
void makePrivate(const QString&) {}
#endif

void syncOrThrow(QSettings& settings) {
    makePrivate(settings.fileName());
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PlatformFailure(QStringLiteral("Не удалось записать настройки: ") + settings.fileName());
}
} // namespace

SettingsPreferencesStore::SettingsPreferencesStore() {
    tightenExisting(openSettings()->fileName());
}

std::optional<QString> SettingsPreferencesStore::getString(const QString& key) {
    return stringOf(openSettings()->value(key));
}

void SettingsPreferencesStore::setString(const QString& key, const QString& value) {
    const auto settings = openSettings();
    settings->setValue(key, value);
    syncOrThrow(*settings);
}

std::optional<bool> SettingsPreferencesStore::getBool(const QString& key) {
    return boolOf(openSettings()->value(key));
}

void SettingsPreferencesStore::setBool(const QString& key, bool value) {
    const auto settings = openSettings();
    settings->setValue(key, value);
    syncOrThrow(*settings);
}

std::optional<QStringList> SettingsPreferencesStore::getStringList(const QString& key) {
    const auto settings = openSettings();
    const QVariant value = settings->value(key);
    // The INI form writes a list of one item as that item alone, and an empty list as an invalid value:
    // read both back as the lists they were.
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    if (!value.isValid() && settings->contains(key))
        return QStringList();
    return listOf(value);
}

void SettingsPreferencesStore::setStringList(const QString& key, const QStringList& value) {
    const auto settings = openSettings();
    settings->setValue(key, value);
    syncOrThrow(*settings);
}

void SettingsPreferencesStore::remove(const QString& key) {
    const auto settings = openSettings();
    settings->remove(key);
    syncOrThrow(*settings);
}

std::optional<QString> MemoryPreferencesStore::getString(const QString& key) {
    return stringOf(m_values.value(key));
}
void MemoryPreferencesStore::setString(const QString& key, const QString& value) {
    m_values[key] = value;
}
std::optional<bool> MemoryPreferencesStore::getBool(const QString& key) {
    return boolOf(m_values.value(key));
}
void MemoryPreferencesStore::setBool(const QString& key, bool value) {
    m_values[key] = value;
}
std::optional<QStringList> MemoryPreferencesStore::getStringList(const QString& key) {
    return listOf(m_values.value(key));
}
void MemoryPreferencesStore::setStringList(const QString& key, const QStringList& value) {
    m_values[key] = value;
}
void MemoryPreferencesStore::remove(const QString& key) {
    m_values.remove(key);
}
