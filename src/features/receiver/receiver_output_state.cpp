/*
 * Builds the first settings snapshot for a platform and derives later ones by copying the current
 * snapshot and overwriting the fields that were set. Since the copy starts from the whole object,
 * the platform flags travel along unchanged.
 */
#include "receiver_output_state.h"

#include "core/client_version_policy.h"

ReceiverOutputState::ReceiverOutputState()
    : m_keyboardCharacterRules(defaultKeyboardCharacterRules(false))
    , m_nativeApiEndpoint(QString::fromLatin1(defaultReceiverNativeApiEndpoint)) {}

ReceiverOutputState ReceiverOutputState::initial(DevicePlatform platform) {
    ReceiverOutputState state;
    // Any platform other than these three leaves output unsupported.
    state.m_isOutputSupported = platform == DevicePlatform::windows || platform == DevicePlatform::linux ||
                                platform == DevicePlatform::macos;
    state.m_supportsWindowsOnlyActions = platform == DevicePlatform::windows;
    state.m_keyboardCharacterRules = defaultKeyboardCharacterRules(state.m_supportsWindowsOnlyActions);
    return state;
}

// Tests whether a port is present, not its text: a selected but empty name still counts as
// available. Modes other than none and serial port need nothing further here.
bool ReceiverOutputState::isOutputAvailable() const {
    return m_mode != ReceiverOutputMode::none &&
           !(m_mode == ReceiverOutputMode::serialPort && !m_selectedSerialPort);
}

ReceiverOutputState ReceiverOutputState::copyWith(Changes changes) const {
    ReceiverOutputState next = *this;
    if (changes.mode)
        next.m_mode = *changes.mode;
    if (changes.isLoadingSettings)
        next.m_isLoadingSettings = *changes.isLoadingSettings;
    if (changes.isRefreshingPorts)
        next.m_isRefreshingPorts = *changes.isRefreshingPorts;
    if (changes.availableSerialPorts)
        next.m_availableSerialPorts = std::move(*changes.availableSerialPorts);
    if (changes.keyboardCharacterRules)
        next.m_keyboardCharacterRules = std::move(*changes.keyboardCharacterRules);
    if (changes.appendEnterToKeyboardOutput)
        next.m_appendEnterToKeyboardOutput = *changes.appendEnterToKeyboardOutput;
    if (changes.nativeApiEndpoint)
        next.m_nativeApiEndpoint = std::move(*changes.nativeApiEndpoint);
    // Only the outer optional is tested. With `setAbsent()` it is set and holds an empty inner
    // one, so the port is cleared; left unset, the old port stays.
    if (changes.selectedSerialPort)
        next.m_selectedSerialPort = std::move(*changes.selectedSerialPort);
    if (changes.lastError)
        next.m_lastError = std::move(*changes.lastError);
    return next;
}
