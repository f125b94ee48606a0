/*
 * Supplies the default behaviour of an injector and picks the concrete one. The platform is fixed
 * by the preprocessor, while a build with Wayland support chooses between Wayland and XTest at run
 * time from the session's environment. The default open and confirm finish at once, so an injector
 * with nothing to wait for need not override them.
 */
#include "key_injector.h"

#include "base/failure.h"

#if defined(__APPLE__)
#include "mac_key_injector.h"
#elif defined(_WIN32)
#include "windows_key_injector.h"
#else
#include "x11_key_injector.h"
#if defined(QUILLPOST_WAYLAND)
#include "wayland_key_injector.h"
#endif
#endif

KeyInjector::~KeyInjector() = default;

QCoro::Task<void> KeyInjector::open() {
    co_return;
}

QCoro::Task<void> KeyInjector::confirm() {
    co_return;
}

QCoro::Task<KeyboardPath> KeyInjector::path() {
#if defined(__APPLE__)
    co_return KeyboardPath::macQuartz;
#elif defined(_WIN32)
    co_return KeyboardPath::windowsSendInput;
#else
    co_return KeyboardPath::x11XTest;
#endif
}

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
#if defined(QUILLPOST_WAYLAND)
    // Without the Wayland build option this test is compiled out and XTest is used in any session.
    if (isWaylandSession(qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE")))
        return createWaylandKeyInjector();
#endif
    return std::make_shared<X11KeyInjector>();
#endif
}
