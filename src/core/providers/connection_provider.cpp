#include "connection_provider.h"

ConnectionNotifier::ConnectionNotifier(Registry& registry, QObject* parent)
    : QObject(parent)
    , m_registry(registry) {}

ConnectionNotifier::~ConnectionNotifier() = default;

void ConnectionNotifier::build() {}

void ConnectionNotifier::retryNow() {}

void ConnectionNotifier::dispose() {
    m_isDisposed = true;
}

void ConnectionNotifier::publish(ConnectionState state) {
    if (m_isDisposed)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

const Provider<ConnectionNotifier> connectionProvider{
    QStringLiteral("connectionProvider"), [](ProviderRef& ref) {
        auto notifier = std::make_shared<ConnectionNotifier>(ref.registry());
        ref.onDispose([weak = std::weak_ptr(notifier)] {
            if (auto n = weak.lock())
                n->dispose();
        });
        notifier->build();
        return notifier;
    }};
