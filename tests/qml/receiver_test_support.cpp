#include "receiver_test_support.h"

#include "app/app_scope.h"
#include "base/failure.h"
#include "core/client_version_policy.h"
#include "core/providers/device_platform_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/receiver_output_service_native.h"
#include "platform/preferences_store.h"
#include "support/fake_receiver_output.h"

namespace {
/// Preferences in memory whose writes of chosen keys fail.
class FaultyMemoryPreferences : public MemoryPreferencesStore {
public:
    QStringList failingWrites;
    QStringList keys;
    void setString(const QString& key, const QString& value) override {
        check(key);
        MemoryPreferencesStore::setString(key, value);
    }
    void setBool(const QString& key, bool value) override {
        check(key);
        MemoryPreferencesStore::setBool(key, value);
    }
    void remove(const QString& key) override {
        check(key);
        MemoryPreferencesStore::remove(key);
    }

private:
    void check(const QString& key) {
        if (failingWrites.contains(key))
            throw PlatformFailure(QStringLiteral("disk full"));
        keys << key;
    }
};

struct Scene {
    std::shared_ptr<FakeReceiverOutputService> outputs = std::make_shared<FakeReceiverOutputService>();
    std::shared_ptr<DevicePlatform> platform = std::make_shared<DevicePlatform>(DevicePlatform::linux);
    std::shared_ptr<FaultyMemoryPreferences> preferences = std::make_shared<FaultyMemoryPreferences>();
    Registry* registry = nullptr;
};

Scene& scene() {
    static Scene current;
    return current;
}
} // namespace

void ReceiverTestSupport::prepareRegistry(Registry& registry) {
    scene().registry = &registry;
    registry.overrideWithValue<ReceiverOutputService>(receiverOutputServiceProvider, scene().outputs);
    registry.overrideWithValue(devicePlatformProvider, scene().platform);
}

void ReceiverTestSupport::reset(const QString& platform) {
    Scene& current = scene();
    if (current.registry)
        current.registry->invalidate(receiverOutputProvider);
    *current.platform = platform == QLatin1String("windows") ? DevicePlatform::windows
                        : platform == QLatin1String("web")   ? DevicePlatform::web
                                                             : DevicePlatform::linux;
    *current.outputs = FakeReceiverOutputService();
    current.preferences = std::make_shared<FaultyMemoryPreferences>();
    PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), current.preferences);
    if (current.registry)
        (void)current.registry->read(relayMessageInboxProvider)->takeKeptMessages();
}

void ReceiverTestSupport::setPorts(const QStringList& ports) {
    scene().outputs->ports = ports;
}

void ReceiverTestSupport::setPreference(const QString& key, const QString& value) {
    scene().preferences->MemoryPreferencesStore::setString(key, value);
}

QString ReceiverTestSupport::preference(const QString& key) const {
    return scene().preferences->getString(key).value_or(QString());
}

void ReceiverTestSupport::failWrites(const QString& key) {
    scene().preferences->failingWrites << key;
}

void ReceiverTestSupport::failOutput(const QString& code, const QString& message) {
    scene().outputs->failures.insert(code, std::make_exception_ptr(StateFailure(message)));
}

void ReceiverTestSupport::holdOutput(const QString& code) {
    scene().outputs->held << code;
}

void ReceiverTestSupport::releaseOutput(const QString& code) {
    scene().outputs->release(code);
}

QStringList ReceiverTestSupport::outputs() const {
    return scene().outputs->codes();
}

void ReceiverTestSupport::deliver(const QString& id, const QString& code) {
    if (!scene().registry)
        return;
    auto connection = scene().registry->read(connectionProvider);
    scene().registry->read(relayMessageInboxProvider);
    Q_EMIT connection->messageReceived(
        {id, QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64"),
         code.isNull() ? Json::object() : Json{{"qr_code", toStdString(code)}}});
}

bool ReceiverTestSupport::isReceiverRestored() const {
    return scene().registry && scene().registry->contains(receiverOutputProvider) &&
           !scene().registry->read(receiverOutputProvider)->state().isLoadingSettings();
}
