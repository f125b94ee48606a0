/*
 * One process-wide table maps names to services, and a single mutex guards each access to it.
 * Lookups copy the shared pointer out under the lock, so a service stays alive for its caller even
 * if it is replaced or unregistered meanwhile.
 */
#include "platform_services.h"

#include "base/failure.h"

#include <QMutex>
#include <stdexcept>
#include <utility>
#include <vector>

PlatformService::~PlatformService() = default;

namespace {
struct Table {
    QMutex mutex;
    std::vector<std::pair<QString, std::shared_ptr<PlatformService>>> services;
};
Table& table() {
    // Built on first use, so services can be registered even while other static objects are being
    // initialised.
    static Table instance;
    return instance;
}
} // namespace

void PlatformServices::registerService(const QString& name, std::shared_ptr<PlatformService> service) {
    if (name.isEmpty() || !service)
        throw std::invalid_argument("a platform service needs a name and an implementation");
    // QMutex is not recursive: code that runs under this lock must not call back into the table.
    QMutexLocker lock(&table().mutex);
    for (auto& entry : table().services) {
        if (entry.first == name) {
            // Replaced in place, so the name keeps its position in registeredNames.
            entry.second = std::move(service);
            return;
        }
    }
    table().services.emplace_back(name, std::move(service));
}

void PlatformServices::unregisterService(const QString& name) {
    QMutexLocker lock(&table().mutex);
    std::erase_if(table().services, [&](const auto& entry) { return entry.first == name; });
}

bool PlatformServices::contains(const QString& name) {
    return findErased(name) != nullptr;
}

bool PlatformServices::isVacant(const QString& name) {
    const auto service = findErased(name);
    // A deferred service counts as vacant although contains reports true for it.
    return !service || std::dynamic_pointer_cast<DeferredPlatformService>(service);
}

QStringList PlatformServices::registeredNames() {
    QMutexLocker lock(&table().mutex);
    QStringList names;
    for (const auto& entry : table().services)
        names << entry.first;
    return names;
}

std::shared_ptr<PlatformService> PlatformServices::findErased(const QString& name) {
    QMutexLocker lock(&table().mutex);
    for (const auto& entry : table().services)
        if (entry.first == name)
            return entry.second;
    return nullptr;
}

void PlatformServices::throwMissing(const QString& name) {
    throw StateFailure(QStringLiteral("Платформенная служба не зарегистрирована: ") + name);
}
