#pragma once

#include "keyboard_character_mapping.h"
#include "received_qr_entry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

enum class DevicePlatform;

/// The endpoint used until the user sets another one.
inline constexpr auto defaultReceiverNativeApiEndpoint = "http://127.0.0.1:17681/scan";

/// Immutable snapshot of the receiver's settings and its error banner; every change of them is a new
/// snapshot made with `copyWith`. The two platform flags are fixed when the first snapshot is made and
/// carried into every later one. The received codes are not part of it: the holder changes their table
/// row by row (`ReceiverOutputNotifier::entries`).
class ReceiverOutputState {
public:
    /// The first snapshot: the platform's flags, the default rules for it, everything else initial.
    [[nodiscard]] static ReceiverOutputState initial(DevicePlatform platform);

    [[nodiscard]] ReceiverOutputMode mode() const { return m_mode; }
    [[nodiscard]] bool isOutputSupported() const { return m_isOutputSupported; }
    [[nodiscard]] bool isLoadingSettings() const { return m_isLoadingSettings; }
    [[nodiscard]] bool isRefreshingPorts() const { return m_isRefreshingPorts; }
    [[nodiscard]] const QStringList& availableSerialPorts() const { return m_availableSerialPorts; }
    [[nodiscard]] bool supportsWindowsOnlyActions() const { return m_supportsWindowsOnlyActions; }
    [[nodiscard]] const QList<KeyboardCharacterRule>& keyboardCharacterRules() const {
        return m_keyboardCharacterRules;
    }
    [[nodiscard]] bool appendEnterToKeyboardOutput() const { return m_appendEnterToKeyboardOutput; }
    [[nodiscard]] const QString& nativeApiEndpoint() const { return m_nativeApiEndpoint; }
    [[nodiscard]] const std::optional<QString>& selectedSerialPort() const { return m_selectedSerialPort; }
    [[nodiscard]] QString selectedSerialPortText() const { return m_selectedSerialPort.value_or(QString()); }
    [[nodiscard]] const std::optional<QString>& lastError() const { return m_lastError; }
    [[nodiscard]] QString lastErrorText() const { return m_lastError.value_or(QString()); }
    /// False when a repeat could not go anywhere: mode none, or serial port mode without a port.
    [[nodiscard]] bool isOutputAvailable() const;

    /// What `copyWith` changes; an unset field keeps the current value. The two optional fields tell
    /// keeping (unset) from setting absent (set to an empty optional).
    struct Changes {
        std::optional<ReceiverOutputMode> mode = {};
        std::optional<bool> isLoadingSettings = {};
        std::optional<bool> isRefreshingPorts = {};
        std::optional<QStringList> availableSerialPorts = {};
        std::optional<QList<KeyboardCharacterRule>> keyboardCharacterRules = {};
        std::optional<bool> appendEnterToKeyboardOutput = {};
        std::optional<QString> nativeApiEndpoint = {};
        std::optional<std::optional<QString>> selectedSerialPort = {};
        std::optional<std::optional<QString>> lastError = {};

        /// True when anything besides the banner changes.
        [[nodiscard]] bool changesSettings() const {
            return mode || isLoadingSettings || isRefreshingPorts || availableSerialPorts ||
                   keyboardCharacterRules || appendEnterToKeyboardOutput || nativeApiEndpoint ||
                   selectedSerialPort;
        }
    };
    /// For an optional text field of `Changes`: set it to `text`, which may be absent.
    [[nodiscard]] static std::optional<std::optional<QString>> setTo(std::optional<QString> text) {
        return std::optional<std::optional<QString>>(std::in_place, std::move(text));
    }
    /// For an optional text field of `Changes`: set it to absent.
    [[nodiscard]] static std::optional<std::optional<QString>> setAbsent() { return setTo(std::nullopt); }

    /// A new snapshot with the given changes; the platform flags cannot change.
    [[nodiscard]] ReceiverOutputState copyWith(Changes changes) const;

private:
    ReceiverOutputState();

    ReceiverOutputMode m_mode = ReceiverOutputMode::none;
    bool m_isOutputSupported = false;
    bool m_isLoadingSettings = true;
    bool m_isRefreshingPorts = false;
    QStringList m_availableSerialPorts;
    bool m_supportsWindowsOnlyActions = false;
    QList<KeyboardCharacterRule> m_keyboardCharacterRules;
    bool m_appendEnterToKeyboardOutput = false;
    QString m_nativeApiEndpoint;
    std::optional<QString> m_selectedSerialPort;
    std::optional<QString> m_lastError;
};
