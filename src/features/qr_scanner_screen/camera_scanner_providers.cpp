/*
 * Supplies what the camera pages read from the registry: the scanner service, the clock of the
 * repeat rule and the time the success mark stays. The scanner is looked up among the platform
 * services first, while the clock and the duration are made in place.
 */
#include "camera_scanner_providers.h"

SteadyClock::~SteadyClock() = default;

std::chrono::steady_clock::time_point SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

const Provider<CameraCodeScanner> cameraCodeScannerProvider{
    QStringLiteral("cameraCodeScannerProvider"), [](ProviderRef&) {
        // The host leaves the platform's scanner to this module, so that its libraries load with the camera.
        return PlatformServices::findOrRegister<CameraCodeScanner>(
            QString::fromLatin1(ServiceName::cameraCodeScanner),
            [] { return std::make_shared<CameraCodeScanner>(); });
    }};

const Provider<SteadyClock> scanClockProvider{QStringLiteral("scanClockProvider"),
                                              [](ProviderRef&) { return std::make_shared<SteadyClock>(); }};

const Provider<Duration> scanSuccessMarkDurationProvider =
    durationProvider(QStringLiteral("scanSuccessMarkDurationProvider"), std::chrono::milliseconds(1500));
