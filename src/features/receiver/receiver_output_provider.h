#pragma once

#include "base/json.h"
#include "base/registry.h"
#include "core/providers/relay_message_inbox.h"
#include "receiver_output_contract.h"
#include "receiver_output_state.h"
#include "sequential_queue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

/// The receiver's state holder: settings, the received codes table and the error banner, published as
/// `ReceiverOutputState` snapshots. It takes the codes of incoming relay messages into the table and hands
/// them, one at a time and in arrival order, to the output of the selected mode.
///
/// Everything runs on the interface thread. Outputs keep running when the holder is discarded, but their
/// results then change nothing.
class ReceiverOutputNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The output mode screen reads it from the registry")
    Q_PROPERTY(ReceiverOutputState state READ state NOTIFY stateChanged)

public:
    /// The table keeps the newest rows up to this count.
    static constexpr int maxEntries = 250;

    ReceiverOutputNotifier(std::shared_ptr<ReceiverOutputService> outputService,
                           std::shared_ptr<RelayMessageInbox> messages, DevicePlatform platform,
                           std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~ReceiverOutputNotifier() override;

    /// Subscribes to the messages, shows the messages the inbox kept before (as received, without output)
    /// and starts restoring the settings without waiting for it.
    void build();
    /// Stops taking messages; a running restore publishes nothing afterwards, output results change nothing.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_isDisposed; }

    [[nodiscard]] const ReceiverOutputState& state() const { return m_state; }

    // Settings. The operations that store preferences complete when the writes are done and throw a
    // Failure when one fails (the snapshot published before the write stays).
    QCoro::Task<void> selectMode(ReceiverOutputMode mode);
    QCoro::Task<void> selectSerialPort(std::optional<QString> name);
    QCoro::Task<void> refreshSerialPorts();
    QCoro::Task<void> saveKeyboardSettings(QList<KeyboardCharacterRule> rules, bool appendEnter);
    /// Throws the endpoint's FormatFailure, changing nothing, when the text is not a usable endpoint.
    QCoro::Task<void> saveNativeApiEndpoint(QString text);
    /// Empties the table and the banner; queued outputs still run and then find no row.
    void clearEntries();
    void clearError();

    // Intake and output.
    /// Queued while the settings load, processed at once otherwise.
    void receiveMessage(const RelayMessage& message);
    /// Outputs the row again through the current mode (later, in the output queue).
    void repeatOutput(const QString& id);
    /// True when no output is running or waiting.
    [[nodiscard]] bool isOutputQueueIdle() const { return m_outputQueue.isIdle(); }

Q_SIGNALS:
    void stateChanged();

private:
    /// The settings one output step uses, taken when the step is queued.
    struct OutputSettings {
        ReceiverOutputMode mode;
        std::optional<QString> serialPort;
        QString nativeApiEndpoint;
        QList<KeyboardCharacterRule> keyboardCharacterRules;
        bool appendEnter;
    };

    void publish(ReceiverOutputState next);
    void publish(ReceiverOutputState::Changes changes);
    [[nodiscard]] static std::shared_ptr<PreferencesStore> preferences();

    QCoro::Task<void> restoreSettings();
    void processMessagesReceivedWhileLoading();
    void processMessage(const RelayMessage& message);
    [[nodiscard]] OutputSettings currentOutputSettings() const;
    void queueOutput(ReceivedQrEntry entry, OutputSettings settings);
    static QCoro::Task<void> sendToSelectedOutput(std::shared_ptr<ReceiverOutputService> service,
                                                  QPointer<ReceiverOutputNotifier> notifier,
                                                  ReceivedQrEntry entry, OutputSettings settings);
    static QCoro::Task<void> runOutput(std::shared_ptr<ReceiverOutputService> service, QString code,
                                       OutputSettings settings);
    void finishOutput(const QString& id, const std::optional<QString>& error);
    void updateEntry(const QString& id, std::optional<QString> error, ReceivedQrStatus status);

    std::shared_ptr<ReceiverOutputService> m_outputService;
    std::shared_ptr<RelayMessageInbox> m_messages;
    std::shared_ptr<Clock> m_clock;
    ReceiverOutputState m_state;
    SequentialQueue m_outputQueue;
    QList<RelayMessage> m_pendingMessages;
    QMetaObject::Connection m_subscription;
    bool m_isDisposed = false;
};

/// The code a relay payload carries: its "qr_code" member when that is a text that is not blank after
/// trimming, exactly as received (untrimmed); none otherwise.
[[nodiscard]] std::optional<QString> qrCodeFromRelayPayload(const std::optional<Json>& payload);

/// The text a failed output shows in its row and the banner: a refusal of malformed input gives its
/// message alone, anything else "Не удалось вывести QR-код: " and the failure's description.
[[nodiscard]] QString readableOutputError(const std::exception_ptr& failure);

/// The incoming relay messages the receiver listens to (the connection's inbox).
extern const Provider<RelayMessageInbox> receiverRelayMessagesProvider;
/// The receiver holder, created when the output mode screen is first shown and then kept. Rebuilt from
/// scratch when the output service, the message stream or the device platform entry is recreated.
extern const Provider<ReceiverOutputNotifier> receiverOutputProvider;
