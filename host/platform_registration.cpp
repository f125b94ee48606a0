#include "platform_registration.h"

#include "platform/package_info.h"
#include "platform/platform_services.h"
#include "platform/preferences_store.h"
#include "platform/secure_store.h"
#include "platform/serial_ports.h"
#include "platform/url_opener.h"
#include "serial_ports_libserialport.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHost, "quillpost.host")

namespace {
template <class Make> void tryRegister(const char* name, Make make) {
    try {
        PlatformServices::registerService(QString::fromLatin1(name), make());
    } catch (const std::exception& e) {
        qCWarning(lcHost) << "could not register" << name << ":" << e.what();
    }
}
} // namespace

void registerPlatformServices() {
#if defined(Q_OS_LINUX)
    // The camera code scanner is built and tested on the GStreamer back-end of Qt Multimedia; the choice is
    // read when the camera is first used, and a user's own choice stands.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
#endif
    tryRegister(ServiceName::serialPorts, [] { return std::make_shared<LibSerialPorts>(); });
    tryRegister(ServiceName::secureStore,
                [] { return std::make_shared<KeychainSecureStore>(QStringLiteral("Quillpost")); });
    // The camera scanner and the libraries behind it (Qt Multimedia, GStreamer, ZXing) load with the camera
    // module when a camera page first opens; until then the host only holds the scanner's place.
    tryRegister(ServiceName::cameraCodeScanner, [] { return std::make_shared<DeferredPlatformService>(); });
    tryRegister(ServiceName::packageInfo, [] { return std::make_shared<BuildPackageInfo>(); });
    tryRegister(ServiceName::preferences, [] { return std::make_shared<SettingsPreferencesStore>(); });
    tryRegister(ServiceName::urlOpener, [] { return std::make_shared<DesktopUrlOpener>(); });
}
