#pragma once

#include "key_injector.h"

#include <cstdint>

/// The three macOS functions the injector calls: Quartz's CGEventCreateKeyboardEvent and CGEventPost,
/// and Core Foundation's CFRelease, as plain function pointers. They are bound by name at run time, so
/// the injector builds on every platform; elsewhere the lookup finds nothing.
struct MacKeyFunctions {
    /// (event source, always null; virtual key code; 1 down, 0 up) -> event
    using CreateKeyboardEvent = void* (*)(void* source, std::uint16_t virtualKey, std::uint8_t keyDown);
    /// (event tap; event)
    using PostEvent = void (*)(std::uint32_t tap, void* event);
    /// (Core Foundation object)
    using ReleaseObject = void (*)(const void* object);

    CreateKeyboardEvent createKeyboardEvent = nullptr;
    PostEvent postEvent = nullptr;
    ReleaseObject release = nullptr;

    [[nodiscard]] bool isComplete() const { return createKeyboardEvent && postEvent && release; }
    /// Looks the three functions up in the running process.
    [[nodiscard]] static MacKeyFunctions initMacFunctions();
};

/// Key events on macOS: each event is created with a null source and the key's virtual key code, posted to
/// the HID event tap and released. Modifiers take effect through their own events; the typed character is
/// whatever the key means in the active layout.
class MacKeyInjector : public KeyInjector {
public:
    /// Binds the system functions by name.
    MacKeyInjector();
    /// Uses the given functions (tests pass fakes).
    explicit MacKeyInjector(MacKeyFunctions functions);

    void sendKey(Key key, bool down) override;
    /// Command+V.
    [[nodiscard]] KeyShortcut pasteShortcut() const override;

    /// Creates, posts and releases one keyboard event.
    void sendMacKey(std::uint16_t virtualKey, bool down);

    /// The tap events are posted to: the HID event tap.
    static constexpr std::uint32_t hidEventTap = 0;

private:
    MacKeyFunctions m_functions;
};
