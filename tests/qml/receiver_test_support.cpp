/*
 * Keeps one process-wide scene for the receiver tests: recording outputs, a device platform that
 * can be switched, and preferences whose writes can be made to fail. prepareRegistry injects these
 * objects and remembers the registry, and the other methods then change the same objects in place,
 * so the application sees each change without a new override. Methods that need the registry or
 * the preference layer do nothing, or return an empty or false result, before that call. reset
 * brings the scene back to its starting point between tests.
 */
#include "receiver_test_support.h"

#include "app/app_scope.h"
#include "base/failure.h"
#include "core/client_version_policy.h"
#include "core/providers/device_platform_provider.h"
#include "core/relay_payload.h"
#include "features/receiver/allowed_senders_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/receiver_output_service_native.h"
#include "features/receiver/taken_message_ids.h"
#include "platform/preferences_store.h"
#include "support/fake_receiver_output.h"

namespace {
/// The test platform's preferences, seen through a layer that makes writes of chosen keys fail.
class FaultyPreferences : public PreferencesStore {
public:
    explicit FaultyPreferences(std::shared_ptr<PreferencesStore> inner)
        : inner(std::move(inner)) {}

    // Public so that reset and setPreference can write past the failure check.
    std::shared_ptr<PreferencesStore> inner;
    QStringList failingWrites;

    std::optional<QString> getString(const QString& key) override { return inner->getString(key); }
    void setString(const QString& key, const QString& value) override {
        check(key);
        inner->setString(key, value);
    }
    std::optional<bool> getBool(const QString& key) override { return inner->getBool(key); }
    void setBool(const QString& key, bool value) override {
        check(key);
        inner->setBool(key, value);
    }
    std::optional<QStringList> getStringList(const QString& key) override {
        return inner->getStringList(key);
    }
    void setStringList(const QString& key, const QStringList& value) override {
        check(key);
        inner->setStringList(key, value);
    }
    void remove(const QString& key) override {
        check(key);
        inner->remove(key);
    }

private:
    // Runs before the inner write, so a failing write leaves the stored value as it was. Reads do
    // not pass through here and keep working for the same key.
    void check(const QString& key) const {
        if (failingWrites.contains(key))
            throw PlatformFailure(QStringLiteral("disk full"));
    }
};

// What reset removes from the store. A receiver setting whose key is not listed here would carry
// over from one test to the next.
const QStringList receiverKeys{QStringLiteral("receiver_output_mode"),
                               QStringLiteral("receiver_serial_port"),
                               QStringLiteral("receiver_keyboard_character_rules_v2"),
                               QStringLiteral("receiver_keyboard_character_rules_v1"),
                               QStringLiteral("receiver_keyboard_append_enter_v1"),
                               QStringLiteral("receiver_native_api_endpoint_v1"),
                               QStringLiteral("receiver_allowed_senders_only_v1"),
                               QStringLiteral("receiver_allowed_senders_v1")};

struct Scene {
    // The registry holds this same pointer, so reset assigns through it; replacing the pointer
    // would leave the application with the old object. The platform below works the same way.
    std::shared_ptr<FakeReceiverOutputService> outputs = std::make_shared<FakeReceiverOutputService>();
    std::shared_ptr<DevicePlatform> platform = std::make_shared<DevicePlatform>(DevicePlatform::linux);
    std::shared_ptr<FaultyPreferences> preferences;
    // Not owned. It is the registry prepared last and has to be alive whenever a method uses it.
    Registry* registry = nullptr;
};

Scene& scene() {
    static Scene current;
    return current;
}
} // namespace

void ReceiverTestSupport::prepareRegistry(Registry& registry) {
    scene().registry = &registry;
    // The layer is put on once per process. On a second pass the service lookup would return the
    // layer itself, and it would be wrapped again.
    if (!scene().preferences) {
        const QString name = QString::fromLatin1(ServiceName::preferences);
        scene().preferences =
            std::make_shared<FaultyPreferences>(PlatformServices::get<PreferencesStore>(name));
        PlatformServices::registerService(name, scene().preferences);
    }
    registry.overrideWithValue<ReceiverOutputService>(receiverOutputServiceProvider, scene().outputs);
    registry.overrideWithValue(devicePlatformProvider, scene().platform);
    // Every test starts with a receiver that has taken nothing in, whatever ids the tests before used.
    registry.overrideWith(takenMessageIdsProvider,
                          [](ProviderRef&) { return std::make_shared<TakenMessageIds>(); });
}

// The holders are discarded first, then the platform, outputs and preferences are set back, so a
// receiver created afterwards starts from the new scene. A platform name other than "windows" or
// "web" gives Linux.
void ReceiverTestSupport::reset(const QString& platform) {
    Scene& current = scene();
    if (current.registry) {
        current.registry->invalidate(receiverOutputProvider);
        current.registry->invalidate(allowedSendersProvider);
        current.registry->invalidate(takenMessageIdsProvider);
    }
    *current.platform = platform == QLatin1String("windows") ? DevicePlatform::windows
                        : platform == QLatin1String("web")   ? DevicePlatform::web
                                                             : DevicePlatform::linux;
    *current.outputs = FakeReceiverOutputService();
    if (current.preferences) {
        current.preferences->failingWrites.clear();
        for (const QString& key : receiverKeys)
            current.preferences->inner->remove(key);
    }
    // Takes out and drops messages the inbox still keeps, which would otherwise reach the next
    // test's receiver.
    if (current.registry)
        (void)current.registry->read(relayMessageInboxProvider)->takeKeptMessages();
}

void ReceiverTestSupport::setPorts(const QStringList& ports) {
    scene().outputs->ports = ports;
}

// Writes to the inner store, so a test can seed a value even under a key that failWrites has
// named.
void ReceiverTestSupport::setPreference(const QString& key, const QString& value) {
    if (scene().preferences)
        scene().preferences->inner->setString(key, value);
}

QString ReceiverTestSupport::preference(const QString& key) const {
    return scene().preferences ? scene().preferences->getString(key).value_or(QString()) : QString();
}

void ReceiverTestSupport::failWrites(const QString& key) {
    if (scene().preferences)
        scene().preferences->failingWrites << key;
}

// One failure is kept per code; a second call for the same code replaces the message.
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

void ReceiverTestSupport::deliver(const QString& id, const QString& code, const QString& from) {
    if (!scene().registry)
        return;
    auto connection = scene().registry->read(connectionProvider);
    // Read only for its effect: the inbox has to exist before the signal below is emitted, as a
    // signal reaches only those already connected.
    scene().registry->read(relayMessageInboxProvider);
    // A null code and an empty one differ: null sends {}, while "" sends a payload with an empty
    // code. For the sender, null and empty both mean the fixed one.
    Q_EMIT connection->messageReceived(
        {id, from.isEmpty() ? QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64") : from,
         code.isNull() ? Json::object() : relayPayloadOf(code)});
}

// The contains() test comes before read(), so polling this from a test does not itself create the
// receiver.
bool ReceiverTestSupport::isReceiverRestored() const {
    return scene().registry && scene().registry->contains(receiverOutputProvider) &&
           !scene().registry->read(receiverOutputProvider)->state().isLoadingSettings();
}
