/*
 * Connects the Quick tests to the running application. prepareProcess has to come first: it
 * installs the test platform and a hook that puts test doubles into a registry as it is prepared.
 * After that, some methods act on the AppScope found from this object and skip the scope's part
 * when there is none, while others read or change the process-wide platform and clipboard
 * directly.
 */
#include "qml_test_support.h"

#include "app/app_durations.h"
#include "app/app_scope.h"
#include "core/providers/clipboard_provider.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/sent_code_history_provider.h"
#include "features/sender/target_uid_provider.h"
#include "platform/preferences_store.h"
#include "receiver_test_support.h"

namespace {
// Installed on the first call and reused afterwards; prepareProcess makes that call early so the
// test services are in place before the application asks for them.
TestPlatform& platform() {
    static TestPlatform installed = TestPlatform::install();
    return installed;
}

class MemoryClipboard : public Clipboard {
public:
    std::optional<QString> text() override { return m_text; }
    QCoro::Task<void> setText(QString text) override {
        m_text = text;
        co_return;
    }

private:
    std::optional<QString> m_text;
};

// One object for every prepared registry, so clipboardText can read it without looking for a
// scope.
std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
} // namespace

void QmlTestSupport::prepareProcess() {
    platform();
    AppScope::setRegistryPreparation([](Registry& registry) {
        // The connection holder never connects here; tests publish its snapshots.
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
        registry.overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        registry.overrideWithValue(copiedFeedbackDurationProvider, std::make_shared<Duration>(300));
        registry.overrideWithValue(noticeDurationProvider, std::make_shared<Duration>(300));
        // This also stores the registry's address, so the receiver helpers act on the registry
        // prepared last.
        ReceiverTestSupport::prepareRegistry(registry);
    });
}

static AppScope* scopeOf(QObject* object) {
    AppScope* scope = AppScope::of(object);
    return scope;
}

void QmlTestSupport::setConnection(const QString& phase, const QString& uid, const QString& policyStatus) {
    if (AppScope* scope = scopeOf(this))
        scope->connection()->publish(connectionStateFor(phase, uid, policyStatus));
}

namespace {
// Starts from the state connectionStateFor builds and lays the named fields over it, so the order
// matters. For example, {"attempt": 3} alone gives a "connecting" state with a "supported" policy
// status requested and attempt 3.
ConnectionState stateFrom(const QVariantMap& fields) {
    // Keeps a missing key apart from zero: without "errorAttempt" the error has no attempt number,
    // with 0 it has the number 0.
    const auto optionalInt = [&](const QString& key) -> std::optional<int> {
        return fields.contains(key) ? std::optional<int>(fields.value(key).toInt()) : std::nullopt;
    };
    ConnectionState state = connectionStateFor(
        fields.value(QStringLiteral("phase"), QStringLiteral("connecting")).toString(),
        fields.value(QStringLiteral("uid")).toString(),
        fields.value(QStringLiteral("policyStatus"), QStringLiteral("supported")).toString());
    if (fields.contains(QStringLiteral("attempt")))
        state.attempt = fields.value(QStringLiteral("attempt")).toLongLong();
    // Set again after connectionStateFor, so a given uid is in the snapshot whatever the phase did
    // with it.
    if (fields.contains(QStringLiteral("uid")))
        state.uid = fields.value(QStringLiteral("uid")).toString();
    // Needs the phase settled above: the last argument is true only while waiting for an automatic
    // retry.
    if (fields.contains(QStringLiteral("errorMessage")))
        state.error = std::make_shared<const ConnectionException>(
            fields.value(QStringLiteral("errorMessage")).toString(),
            optionalInt(QStringLiteral("errorAttempt")), optionalInt(QStringLiteral("errorMaxAttempts")),
            state.phase == ConnectionPhase::waitingForAutomaticRetry);
    state.tokenWithoutKeyring = fields.value(QStringLiteral("tokenWithoutKeyring"), false).toBool();
    // Only an explicit false has an effect; true cannot add metadata that the phase came without.
    if (!fields.value(QStringLiteral("withMetadata"), true).toBool())
        state.metadata.reset();
    if (!fields.value(QStringLiteral("withPolicy"), true).toBool())
        state.policy.reset();
    return state;
}
} // namespace

void QmlTestSupport::publishState(const QVariantMap& fields) {
    if (AppScope* scope = scopeOf(this))
        scope->connection()->publish(stateFrom(fields));
}

void QmlTestSupport::setUrlOpenerSucceeds(bool succeeds) {
    *platform().urlOpenerSucceeds = succeeds;
}

QStringList QmlTestSupport::openedLinks() const {
    return *platform().openedLinks;
}

QString QmlTestSupport::clipboardText() const {
    return clipboard->text().value_or(QString());
}

void QmlTestSupport::resetRouter() {
    if (AppScope* scope = scopeOf(this))
        scope->router()->go(QStringLiteral("/start"));
}

void QmlTestSupport::selectTarget(const QString& uid) {
    AppScope* scope = scopeOf(this);
    if (!scope)
        return;
    // No target is expressed by discarding the provider's current value, not by selecting an empty
    // uid.
    if (uid.isEmpty())
        scope->registry().invalidate(targetUidProvider);
    else
        scope->registry().read(targetUidProvider)->select(uid);
}

void QmlTestSupport::setPreference(const QString& key, const QVariant& value) {
    // The string test comes first because a QString also converts to a QStringList: "a" would
    // otherwise be stored as a list of one text.
    if (value.typeId() == QMetaType::QString)
        platform().preferences->setString(key, value.toString());
    else if (value.canConvert<QStringList>() && value.typeId() != QMetaType::UnknownType)
        platform().preferences->setStringList(key, value.toStringList());
    else
        platform().preferences->remove(key);
    if (AppScope* scope = scopeOf(this)) {
        // contains() keeps read() from creating a holder that nothing has used yet.
        if (scope->registry().contains(recentTargetUidsProvider))
            scope->registry().read(recentTargetUidsProvider)->reload();
        if (scope->registry().contains(sentCodeHistoryProvider))
            scope->registry().read(sentCodeHistoryProvider)->reload();
    }
}
