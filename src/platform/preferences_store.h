#pragma once

#include "platform_services.h"

#include <QStringList>
#include <QVariantMap>
#include <optional>

/// String-keyed store of user settings: texts, truth values and lists of texts.
/// Operations throw a Failure when the store cannot be read or written.
class PreferencesStore : public PlatformService {
public:
    [[nodiscard]] virtual std::optional<QString> getString(const QString& key) = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    [[nodiscard]] virtual std::optional<bool> getBool(const QString& key) = 0;
    virtual void setBool(const QString& key, bool value) = 0;
    [[nodiscard]] virtual std::optional<QStringList> getStringList(const QString& key) = 0;
    virtual void setStringList(const QString& key, const QStringList& value) = 0;
    virtual void remove(const QString& key) = 0;
};

/// Preferences kept with QSettings in the platform's native place for the application, in a file only
/// its user may read (made so when the store is made, and when the file is first written).
class SettingsPreferencesStore : public PreferencesStore {
public:
    SettingsPreferencesStore();
    std::optional<QString> getString(const QString& key) override;
    void setString(const QString& key, const QString& value) override;
    std::optional<bool> getBool(const QString& key) override;
    void setBool(const QString& key, bool value) override;
    std::optional<QStringList> getStringList(const QString& key) override;
    void setStringList(const QString& key, const QStringList& value) override;
    void remove(const QString& key) override;
};

/// Preferences in memory only; for tests and for runs without a writable settings place.
class MemoryPreferencesStore : public PreferencesStore {
public:
    std::optional<QString> getString(const QString& key) override;
    void setString(const QString& key, const QString& value) override;
    std::optional<bool> getBool(const QString& key) override;
    void setBool(const QString& key, bool value) override;
    std::optional<QStringList> getStringList(const QString& key) override;
    void setStringList(const QString& key, const QStringList& value) override;
    void remove(const QString& key) override;

private:
    QVariantMap m_values;
};
