#pragma once

// A real preferences store in a temporary folder for the sender's stores, and a store that lets the event
// loop run while it reads, as a slow disk or a remote store would.
#include "base/failure.h"
#include "platform/platform_services.h"
#include "platform/preferences_store.h"

#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

/// QSettings pointed at a fresh temporary folder; registered as the process's preferences store.
struct TemporarySettingsStore {
    QTemporaryDir dir;
    std::shared_ptr<SettingsPreferencesStore> store = std::make_shared<SettingsPreferencesStore>();

    TemporarySettingsStore() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), store);
    }
};

/// A store in memory whose reads take a while: it reads, then runs the event loop for `pauseMs` before it
/// answers with what it read. Other coroutines run in that pause, between the read and the write of a
/// read-modify-write sequence.
class SlowReadingStore : public MemoryPreferencesStore {
public:
    int pauseMs = 30;
    int reads = 0;
    /// Runs once, inside the pause of the next read.
    std::function<void()> duringNextRead;

    std::optional<QString> getString(const QString& key) override {
        auto value = MemoryPreferencesStore::getString(key);
        pause();
        return value;
    }
    std::optional<QStringList> getStringList(const QString& key) override {
        auto value = MemoryPreferencesStore::getStringList(key);
        pause();
        return value;
    }

private:
    void pause() {
        ++reads;
        if (auto hook = std::exchange(duringNextRead, nullptr))
            QTimer::singleShot(0, hook);
        QEventLoop loop;
        QTimer::singleShot(pauseMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

/// A store whose reads fail until told otherwise.
class SwitchableStore : public MemoryPreferencesStore {
public:
    bool failing = true;
    std::optional<QString> getString(const QString& key) override {
        if (failing)
            throw PlatformFailure(QStringLiteral("disk unavailable"));
        return MemoryPreferencesStore::getString(key);
    }
};
