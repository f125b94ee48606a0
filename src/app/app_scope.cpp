#include "app_scope.h"

#include "app_durations.h"
#include "core/providers/relay_message_inbox.h"
#include "core/service_host.h"
#include "entry_point.h"
#include "features/sender/sent_code_refusals.h"

#include <QHash>

namespace {
QHash<const QQmlEngine*, AppScope*>& scopes() {
    static QHash<const QQmlEngine*, AppScope*> byEngine;
    return byEngine;
}
std::function<void(Registry&)>& preparation() {
    static std::function<void(Registry&)> prepare;
    return prepare;
}
} // namespace

AppScope::AppScope(QQmlEngine* engine, std::unique_ptr<Registry> registry)
    : m_engine(engine)
    , m_registry(std::move(registry)) {}

AppScope::~AppScope() {
    scopes().remove(m_engine);
    // Holders go before the scope that hands them out.
    m_registry->disposeAll();
}

AppScope* AppScope::create(QQmlEngine* engine, QJSEngine*) {
    auto registry = startApplication();
    if (preparation())
        preparation()(*registry);
    auto* scope = new AppScope(engine, std::move(registry));
    scopes().insert(engine, scope);
    return scope;
}

AppScope* AppScope::of(const QObject* qmlObject) {
    QQmlEngine* engine = qmlEngine(qmlObject);
    if (!engine)
        return nullptr;
    if (AppScope* scope = scopes().value(engine))
        return scope;
    // The first object that asks makes the scope, as its first use in QML would: a screen controller may
    // complete before any binding has touched AppScope, and a page may never name AppScope at all.
    static const int typeId = qmlTypeId("Quillpost", 1, 0, "AppScope");
    return typeId >= 0 ? engine->singletonInstance<AppScope*>(typeId) : nullptr;
}

void AppScope::setRegistryPreparation(std::function<void(Registry&)> prepare) {
    preparation() = std::move(prepare);
}

Router* AppScope::router() {
    return m_registry->read(routerProvider).get();
}

ConnectionNotifier* AppScope::connection() {
    auto connection = m_registry->read(connectionProvider);
    // Incoming codes are kept from the moment the connection exists, before any receiver screen listens.
    m_registry->read(relayMessageInboxProvider);
    // A sender hears its receivers' refusals while connected, whichever screen is shown.
    m_registry->read(sentCodeRefusalsProvider);
    return connection.get();
}

QString AppScope::serviceHostName() const {
    return serviceHost();
}

QUrl AppScope::siteLink() const {
    return siteUri();
}

QUrl AppScope::privacyLink() const {
    return privacyUri();
}

int AppScope::noticeDurationMs() {
    return int(m_registry->read(noticeDurationProvider)->count());
}

void AppScope::showNotice(const QString& text) {
    Q_EMIT noticeRequested(text, noticeDurationMs());
}
