/*
 * Supplies tests and the render tool with platform services held in memory and with ready-made
 * connection states. install() registers the services globally and returns shared handles to the
 * same objects, so a caller can seed preferences, read the opened links or change the opener's
 * result afterwards. connectionStateFor() is independent of that and builds a plain value from
 * text names.
 */
#include "test_registry.h"

#include "platform/platform_services.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"
#include "support/enum_text.h"

namespace {
class RecordingUrlOpener : public UrlOpener {
public:
    RecordingUrlOpener(std::shared_ptr<QStringList> links, std::shared_ptr<bool> succeeds)
        : m_links(std::move(links))
        , m_succeeds(std::move(succeeds)) {}
    QCoro::Task<bool> openUrl(QUrl url) override {
        // Recorded before the result is read, so a link whose opening is reported as failed is
        // listed too.
        m_links->append(url.toString());
        co_return *m_succeeds;
    }

private:
    std::shared_ptr<QStringList> m_links;
    // Shared with the test and read at each call, so a change takes effect from the next link on.
    std::shared_ptr<bool> m_succeeds;
};

ClientPolicyStatus statusFromName(const QString& name) {
    return enumFromName<ClientPolicyStatus>(name).value_or(ClientPolicyStatus::supported);
}

// Unknown names become connecting instead of an error.
ConnectionPhase phaseFromName(const QString& name) {
    return enumFromName<ConnectionPhase>(name).value_or(ConnectionPhase::connecting);
}
} // namespace

TestPlatform TestPlatform::install() {
    TestPlatform platform;
    platform.preferences = std::make_shared<MemoryPreferencesStore>();
    platform.openedLinks = std::make_shared<QStringList>();
    platform.urlOpenerSucceeds = std::make_shared<bool>(true);
    PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), platform.preferences);
    PlatformServices::registerService(
        QString::fromLatin1(ServiceName::urlOpener),
        std::make_shared<RecordingUrlOpener>(platform.openedLinks, platform.urlOpenerSucceeds));
    return platform;
}

// Only connected carries the uid; connecting and the other remaining phases keep just the phase
// and attempt 1.
ConnectionState connectionStateFor(const QString& phase, const QString& uid, const QString& policyStatus) {
    ConnectionState state;
    state.phase = phaseFromName(phase);
    state.attempt = 1;
    const ClientMetadata metadata{QStringLiteral("linux"), QStringLiteral("1.0.0"), 1};
    ClientPolicy policy;
    policy.status = statusFromName(policyStatus);
    policy.minimumBuild = 1;
    policy.minimumVersion = QStringLiteral("1.0.0");
    policy.latestBuild = 2;
    policy.latestVersion = QStringLiteral("1.1.0");
    policy.updateUrl = QUrl(QStringLiteral("https://example.com/update"));
    if (state.phase == ConnectionPhase::connected) {
        state.attempt = 0;
        state.uid = uid;
        state.metadata = metadata;
        state.policy = policy;
    } else if (state.phase == ConnectionPhase::updateRequired) {
        state.attempt = 0;
        state.metadata = metadata;
        // Raises the minimum above the client's own 1.0.0, build 1, so the numbers agree with the
        // phase. The policy status stays what the caller asked for.
        policy.minimumBuild = 2;
        policy.minimumVersion = QStringLiteral("1.1.0");
        state.policy = policy;
    }
    return state;
}
