#pragma once

// A receiver as the screens meet it: the real holder in a registry, the real preferences store writing to
// a temporary folder, a connection that never connects (tests hand it relay messages) and recording
// output back-ends.
#include "base/failure.h"
#include "core/client_version_policy.h"
#include "core/providers/connection_provider.h"
#include "core/providers/device_platform_provider.h"
#include "core/providers/relay_message_inbox.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/receiver_output_service_native.h"
#include "features/receiver/refusal_replies.h"
#include "features/receiver/taken_message_ids.h"
#include "platform/file_locations.h"
#include "platform/preferences_store.h"
#include "support/fake_receiver_output.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

/// The settings store of the application, with reads or writes of chosen keys made to fail.
class FaultyPreferences : public SettingsPreferencesStore {
public:
    QStringList failingReads;
    QStringList failingWrites;

    std::optional<QString> getString(const QString& key) override {
        check(failingReads, key);
        return SettingsPreferencesStore::getString(key);
    }
    std::optional<bool> getBool(const QString& key) override {
        check(failingReads, key);
        return SettingsPreferencesStore::getBool(key);
    }
    void setString(const QString& key, const QString& value) override {
        check(failingWrites, key);
        SettingsPreferencesStore::setString(key, value);
    }
    void setBool(const QString& key, bool value) override {
        check(failingWrites, key);
        SettingsPreferencesStore::setBool(key, value);
    }
    void remove(const QString& key) override {
        check(failingWrites, key);
        SettingsPreferencesStore::remove(key);
    }

private:
    static void check(const QStringList& failing, const QString& key) {
        if (failing.contains(key))
            throw PlatformFailure(QStringLiteral("disk full: ") + key);
    }
};

/// The application's data folder in a folder of the test's.
class FolderLocations : public FileLocations {
public:
    explicit FolderLocations(QString folder)
        : m_folder(std::move(folder)) {}
    [[nodiscard]] QString applicationDataDirectory() const override { return m_folder; }

private:
    QString m_folder;
};

/// A relay message the receiver handed to its connection.
struct SentReply {
    QString id;
    Json payload;
    QString to;
};

struct ReceiverFixture {
    QTemporaryDir folder;
    /// What the receiver sent back through its connection (its refusals), oldest first.
    QList<SentReply> replies;
    /// When set, handing a reply to the connection fails as a dropped connection does.
    bool repliesFail = false;
    std::shared_ptr<FaultyPreferences> preferences = std::make_shared<FaultyPreferences>();
    std::shared_ptr<FakeReceiverOutputService> outputs = std::make_shared<FakeReceiverOutputService>();
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    /// The moment the clock gives next; each reading moves it on by a second.
    QDateTime now = QDateTime(QDate(2024, 5, 17), QTime(7, 4, 9));

    explicit ReceiverFixture(DevicePlatform devicePlatform = DevicePlatform::linux)
        : platform(devicePlatform) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), preferences);
        PlatformServices::registerService(QString::fromLatin1(ServiceName::fileLocations),
                                          std::make_shared<FolderLocations>(dataFolder()));
        prepare();
    }
    ~ReceiverFixture() { registry.reset(); }

    DevicePlatform platform;

    /// The application's data folder of this installation.
    [[nodiscard]] QString dataFolder() const { return folder.filePath(QStringLiteral("data")); }
    /// The file of the taken message ids.
    [[nodiscard]] QString takenFile() const {
        return dataFolder() + QStringLiteral("/receiver_taken_message_ids_v1.json");
    }

    /// The application closed and started again over the same files: a new registry, no holder yet.
    void restart() {
        registry.reset();
        registry = std::make_unique<Registry>();
        prepare();
    }

    void prepare() {
        registry->overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
        registry->overrideWithValue<ReceiverOutputService>(receiverOutputServiceProvider, outputs);
        registry->overrideWithValue(devicePlatformProvider, std::make_shared<DevicePlatform>(platform));
        registry->overrideWithValue(clockProvider, std::make_shared<Clock>([this] {
                                        const QDateTime current = now;
                                        now = now.addSecs(1);
                                        return Instant(
                                            std::chrono::milliseconds(current.toMSecsSinceEpoch()));
                                    }));
        registry->overrideWithValue(refusalRepliesProvider,
                                    std::make_shared<RefusalReplies>(
                                        [this](const QString& id, const Json& payload, const QString& to) {
                                            if (repliesFail)
                                                throw ConnectionException(QStringLiteral("not connected"));
                                            replies.append({id, payload, to});
                                        }));
    }

    /// The connection and its inbox, as the root layout creates them at start.
    ConnectionNotifier& connection() {
        registry->read(relayMessageInboxProvider);
        return *registry->read(connectionProvider);
    }
    /// A message from the relay, as the connection hands it on.
    void deliver(const QString& id, std::optional<Json> payload,
                 const QString& from = QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64")) {
        Q_EMIT connection().messageReceived(RelayMessage{id, from, std::move(payload)});
    }
    void deliverCode(const QString& id, const QString& code) { deliver(id, relayPayloadOf(code)); }

    /// The holder, created on first use as the screen does.
    ReceiverOutputNotifier& receiver() { return *registry->read(receiverOutputProvider); }
    /// The holder once its settings are restored.
    ReceiverOutputNotifier& restored() {
        ReceiverOutputNotifier& holder = receiver();
        if (!QTest::qWaitFor([&] { return !holder.state().isLoadingSettings(); }, 5000))
            qWarning("the receiver settings were not restored");
        return holder;
    }
    /// Waits until every queued output has finished.
    bool outputsDone() {
        return QTest::qWaitFor([this] { return receiver().isOutputQueueIdle(); }, 5000);
    }

    [[nodiscard]] std::optional<QString> stored(const QString& key) const {
        return preferences->getString(key);
    }
};

/// The statuses of the table, newest first, by name.
inline QStringList statusesOf(ReceiverOutputNotifier& receiver) {
    QStringList statuses;
    for (const ReceivedQrEntry& entry : receiver.entries()->rows())
        statuses << QString::fromLatin1(
            QMetaEnum::fromType<ReceivedQrStatus>().valueToKey(int(entry.status())));
    return statuses;
}

/// The receiver's serial of the newest row that came with the message id; -1 when none did.
inline qint64 serialOf(ReceiverOutputNotifier& receiver, const QString& id) {
    for (const ReceivedQrEntry& entry : receiver.entries()->rows()) {
        if (entry.id() == id)
            return entry.serial();
    }
    return -1;
}

/// The codes of the table, newest first.
inline QStringList codesOf(ReceiverOutputNotifier& receiver) {
    QStringList codes;
    for (const ReceivedQrEntry& entry : receiver.entries()->rows())
        codes << entry.qrCode();
    return codes;
}
