/*
 * Picks the platform at compile time from Qt's system macros and offers it as a provider.
 */
#include "device_platform_provider.h"

#include "base/failure.h"

#include <QtGlobal>

// Android is tested before Linux because Qt defines Q_OS_LINUX on Android too; the other order
// would report linux there.
DevicePlatform currentDevicePlatform() {
#if defined(Q_OS_ANDROID)
    return DevicePlatform::android;
#elif defined(Q_OS_IOS)
    return DevicePlatform::ios;
#elif defined(Q_OS_MACOS)
    return DevicePlatform::macos;
#elif defined(Q_OS_WIN)
    return DevicePlatform::windows;
#elif defined(Q_OS_WASM)
    return DevicePlatform::web;
#elif defined(Q_OS_LINUX)
    return DevicePlatform::linux;
#else
    throw UnsupportedFailure(QStringLiteral("Текущая платформа не поддерживается сервером версий"));
#endif
}

const Provider<DevicePlatform> devicePlatformProvider{
    QStringLiteral("devicePlatformProvider"),
    [](ProviderRef&) { return std::make_shared<DevicePlatform>(currentDevicePlatform()); }};
