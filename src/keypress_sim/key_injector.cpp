#include "key_injector.h"

#include "base/failure.h"

#if defined(__APPLE__)
#include "mac_key_injector.h"
#elif defined(_WIN32)
#include "windows_key_injector.h"
#else
#include "x11_key_injector.h"
#endif

KeyInjector::~KeyInjector() = default;

void KeyInjector::sendCharacter(char32_t, bool) {
    throw UnsupportedFailure(
        QStringLiteral("Прямая передача управляющего символа доступна только на Windows"));
}

std::shared_ptr<KeyInjector> createPlatformKeyInjector() {
#if defined(__APPLE__)
    return std::make_shared<MacKeyInjector>();
#elif defined(_WIN32)
    return std::make_shared<WindowsKeyInjector>();
#else
    return std::make_shared<X11KeyInjector>();
#endif
}
