/*
 * Joins a connection holder to a FakeRelay by overriding what the holder reads from the registry.
 * Constructing a Harness installs the overrides, a test may then adjust them, and start() creates
 * the holder and begins recording its state changes as text. Both stores write to one log, so a
 * test can check the order of operations across them. The loaders read the Harness fields when
 * they are called, so a changed field affects the next request.
 */
#pragma once

// Fakes and the holder set-up shared by the connection tests: token storage and preferences that log
// what is done to them, scripted metadata and policy loaders, and a connector that trusts the test CA.
#include "core/client_version_policy.h"
#include "core/providers/auth_token_storage.h"
#include "core/providers/connection_provider.h"
#include "core/providers/web_socket_connection.h"
#include "fake_relay.h"
#include "platform/platform_services.h"
#include "platform/preferences_store.h"
#include "support/enum_text.h"
#include "support/memory_token_storage.h"

#include <QStringList>

using namespace std::chrono_literals;

// Writes the log entry first and then passes the change on, so stored values still behave
// normally. setString("a", "b") logs "prefs.set a=b"; reads are not logged here.
class LoggingPreferences : public MemoryPreferencesStore {
public:
    explicit LoggingPreferences(QStringList* log)
        : m_log(log) {}
    void setString(const QString& key, const QString& value) override {
        *m_log << QStringLiteral("prefs.set %1=%2").arg(key, value);
        MemoryPreferencesStore::setString(key, value);
    }
    void remove(const QString& key) override {
        *m_log << QStringLiteral("prefs.remove ") + key;
        MemoryPreferencesStore::remove(key);
    }

private:
    // Borrowed, so the list must outlive the last write to this store.
    QStringList* m_log;
};

// Parameters are taken by value because a coroutine keeps its own copies, while references could
// dangle once it suspends. The exception is thrown inside the coroutine, so it reaches whoever
// awaits the task.
inline QCoro::Task<ClientPolicy> answerPolicy(std::optional<ClientPolicy> policy, QString failure) {
    if (!policy)
        throw ClientPolicyException(failure);
    co_return *policy;
}

// An empty optional plays the part of metadata that cannot be read, and fails the task like
// answerPolicy does.
inline QCoro::Task<ClientMetadata> answerMetadata(std::optional<ClientMetadata> metadata) {
    if (!metadata)
        throw FormatFailure(QStringLiteral("Версия приложения не указана"));
    co_return *metadata;
}

// Gives one comparable line per state. For attempt 2 with the error "lost", error attempt 2, no
// maximum and a retry due, the phase name is followed by " 2 [lost 2/-1 retry]"; -1 stands for a
// missing number.
inline QString describe(const ConnectionState& state) {
    QString text = enumName(state.phase) + QLatin1Char(' ') + QString::number(state.attempt);
    if (state.error)
        text += QStringLiteral(" [%1 %2/%3 %4]")
                    .arg(state.error->message())
                    .arg(state.error->attempt().value_or(-1))
                    .arg(state.error->maxAttempts().value_or(-1))
                    .arg(state.error->willRetry() ? "retry" : "final");
    return text;
}

// Expects a JSON object; one without "type" gives an empty string.
inline QString typeOf(const QString& frame) {
    return fromStdString(Json::parse(toStdString(frame)).value("type", ""));
}
/// One connection holder with its fakes; the registry is prepared before the holder is created.
struct Harness {
    // The lambdas below capture this, so a Harness must stay at the address where it was built.
    explicit Harness(FakeRelay& relay, const QSslConfiguration& tls)
        : relay(relay) {
        tokens = std::make_shared<MemoryTokenStorage>(&log);
        preferences = std::make_shared<LoggingPreferences>(&log);
        PlatformServices::registerService(QString::fromLatin1(ServiceName::preferences), preferences);
        registry.overrideWithValue<AuthTokenStorage>(authTokenStorageProvider, tokens);
        registry.overrideWith(webSocketConnectorProvider, [this, tls](ProviderRef&) {
            return std::make_shared<WebSocketConnector>([this, tls](QUrl url) {
                requestedUrls << url;
                // Only the path of the requested address is used; host and port are replaced by
                // the relay's. The address as requested is kept in requestedUrls. The member is
                // written this->relay because the constructor parameter has the same name.
                return QtWebSocketConnection::open(this->relay.url(url.path()), tls);
            });
        });
        registry.overrideWith(clientMetadataLoaderProvider, [this](ProviderRef&) {
            return std::make_shared<ClientMetadataLoader>([this] { return answerMetadata(metadata); });
        });
        registry.overrideWith(clientPolicyLoaderProvider, [this](ProviderRef&) {
            return std::make_shared<ClientPolicyLoader>([this](ClientMetadata) {
                // Counted before the answer is made, so failed policy requests are included.
                ++policyRequests;
                return answerPolicy(httpPolicy, QStringLiteral("Проверка версии завершилась с HTTP 500"));
            });
        });
        // A short retry delay keeps tests with several attempts quick.
        setDuration(connectionRetryDelayProvider, 100ms);
        setDuration(socketOpenTimeoutProvider, 5s);
        setDuration(firstAnswerTimeoutProvider, 3s);
        setDuration(deliveryAckTimeoutProvider, 3s);
        setDuration(cleanupStepTimeoutProvider, 500ms);
        // The same default object that FakeRelay sends, so both policy sources agree until a test
        // changes one.
        httpPolicy = clientPolicyFromJson(policyObject());
    }

    void setDuration(const Provider<Duration>& provider, Duration value) {
        registry.overrideWithValue(provider, std::make_shared<Duration>(value));
    }

    ConnectionNotifier* start() {
        holder = registry.read(connectionProvider);
        // Connected after the holder is created, so states emitted during creation are not in
        // snapshots. The holder is also the context object, which ends the connection when it is
        // destroyed.
        QObject::connect(holder.get(), &ConnectionNotifier::stateChanged, holder.get(),
                         [this] { snapshots << describe(holder->state()); });
        return holder.get();
    }

    FakeRelay& relay;
    Registry registry;
    QStringList log;
    std::shared_ptr<MemoryTokenStorage> tokens;
    std::shared_ptr<LoggingPreferences> preferences;
    std::optional<ClientMetadata> metadata =
        ClientMetadata{QStringLiteral("linux"), QStringLiteral("1.2.3"), 7};
    std::optional<ClientPolicy> httpPolicy;
    int policyRequests = 0;
    QList<QUrl> requestedUrls;
    QStringList snapshots;
    // Declared last, so this reference is dropped first, while the lists its handler writes to
    // still exist.
    std::shared_ptr<ConnectionNotifier> holder;
};
