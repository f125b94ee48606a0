/*
 * Prepares the application before the root layout runs: it fills in the platform services the host
 * left out, loads the icon font and hands back a new Registry. The registrations run first, each
 * inside its own exception guard, so a service that fails is logged and the start goes on. Each
 * default sits in a closure and is built only when that closure runs.
 */
#include "entry_point.h"

#include "core/service_host.h"
#include "platform/file_locations.h"
#include "platform/preferences_store.h"
#include "platform/url_opener.h"

#include <QFontDatabase>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEntry, "quillpost.entry")

namespace {
template <class Default> ServiceRegistration registerDefault(const char* name) {
    return {QString::fromLatin1(name), [name] {
                // Looked up when the registration runs, not when the list is built, so a service
                // registered in between still wins.
                if (!PlatformServices::contains(QString::fromLatin1(name)))
                    PlatformServices::registerService(QString::fromLatin1(name), std::make_shared<Default>());
            }};
}

void loadIconFont() {
    // The static loads the font once per process, however often this runs. A negative id is Qt's
    // sign that loading failed.
    static const int id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/quillpost/fonts/MaterialIcons-Regular.ttf"));
    if (id < 0)
        qCWarning(lcEntry) << "icon font not available; icons fall back to the system's Material Icons font";
}
} // namespace

QStringList registerServicesInOrder(const QList<ServiceRegistration>& registrations) {
    QStringList failed;
    for (const ServiceRegistration& registration : registrations) {
        try {
            registration.registerService();
        } catch (const std::exception& e) {
            qCWarning(lcEntry).noquote() << "could not register" << registration.name << ":" << e.what();
            failed << registration.name;
        } catch (...) {
            // Something thrown that is not a std::exception has no text to log, but it must not
            // stop the remaining registrations either.
            qCWarning(lcEntry).noquote() << "could not register" << registration.name;
            failed << registration.name;
        }
    }
    return failed;
}

QList<ServiceRegistration> applicationServiceRegistrations() {
    return {registerDefault<StandardFileLocations>(ServiceName::fileLocations),
            registerDefault<SettingsPreferencesStore>(ServiceName::preferences),
            registerDefault<DesktopUrlOpener>(ServiceName::urlOpener)};
}

std::unique_ptr<Registry> startApplication() {
    registerServicesInOrder(applicationServiceRegistrations());
    installExtraTrustedCertificates();
    loadIconFont();
    return std::make_unique<Registry>();
}
