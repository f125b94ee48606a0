#pragma once

#include "base/json.h"
#include "base/registry.h"
#include "core/providers/relay_message_inbox.h"
#include "core/relay_payload.h"
#include "received_codes_model.h"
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

class AllowedSendersNotifier;
class PreferencesStore;
class RefusalReplies;
class TakenMessageIds;

/// The receiver's state holder: its settings and error banner, kept as `ReceiverOutputState` snapshots
/// and shown through the properties below, and the received codes table, which it changes row by row.
/// It takes the codes of incoming relay messages into the table and hands them, one at a time and in
/// arrival order, to the output of the selected mode.
///
/// A message is taken in at most once per sender and id, also across restarts (`TakenMessageIds`): one
/// that comes again (a sender's retry after a lost acknowledgement) is not output and adds no row; the
/// row it made counts it. A code refused because its sender is not allowed is answered with a refusal
/// (`RefusalReplies`), and so is every later copy of it while its row stays refused. Refusals that reach
/// this installation are answers about codes it sent, never codes: they are dropped without a word.
///
/// Everything runs on the interface thread. Outputs keep running when the holder is discarded, but their
/// results then change nothing.
class ReceiverOutputNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The output mode screen's controller hands it out")
    Q_PROPERTY(ReceiverOutputModes::ReceiverOutputMode mode READ mode NOTIFY stateChanged)
    Q_PROPERTY(bool isOutputSupported READ isOutputSupported CONSTANT)
    Q_PROPERTY(bool supportsWindowsOnlyActions READ supportsWindowsOnlyActions CONSTANT)
    Q_PROPERTY(bool isLoadingSettings READ isLoadingSettings NOTIFY stateChanged)
    Q_PROPERTY(bool isRefreshingPorts READ isRefreshingPorts NOTIFY stateChanged)
    Q_PROPERTY(QStringList availableSerialPorts READ availableSerialPorts NOTIFY stateChanged)
    Q_PROPERTY(bool hasSelectedSerialPort READ hasSelectedSerialPort NOTIFY stateChanged)
    /// Empty while no port is selected.
    Q_PROPERTY(QString selectedSerialPort READ selectedSerialPort NOTIFY stateChanged)
    Q_PROPERTY(bool appendEnterToKeyboardOutput READ appendEnterToKeyboardOutput NOTIFY stateChanged)
    Q_PROPERTY(QString nativeApiEndpoint READ nativeApiEndpoint NOTIFY stateChanged)
    /// False when a repeat could not go anywhere: mode none, or serial port mode without a port.
    Q_PROPERTY(bool isOutputAvailable READ isOutputAvailable NOTIFY stateChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    /// The received codes, newest first, at most 250.
    Q_PROPERTY(ReceivedCodesModel* entries READ entries CONSTANT)

public:
    /// The table keeps the newest rows up to this count.
    static constexpr int maxEntries = 250;
    /// The longest code that is output, in characters: what the largest QR Code holds. A longer one (the
    /// relay carries up to 64 KiB) becomes a failed row without output.
    static constexpr int maxOutputCodeLength = 7089;
    /// The most codes that wait for their output; beyond it a new code becomes a failed row, so a flood
    /// of codes cannot grow the queue without end.
    static constexpr int maxWaitingOutputs = 1000;

    ReceiverOutputNotifier(std::shared_ptr<ReceiverOutputService> outputService,
                           std::shared_ptr<RelayMessageInbox> messages, DevicePlatform platform,
                           std::shared_ptr<Clock> clock,
                           std::shared_ptr<AllowedSendersNotifier> allowedSenders = nullptr,
                           std::shared_ptr<TakenMessageIds> takenMessages = nullptr,
                           std::shared_ptr<RefusalReplies> refusalReplies = nullptr,
                           QObject* parent = nullptr);
    ~ReceiverOutputNotifier() override;

    /// Subscribes to the messages, shows the messages the inbox kept before (as received, or refused when
    /// their sender is not allowed; without output) and starts restoring the settings without waiting for it.
    void build();
    /// Stops taking messages; a running restore publishes nothing afterwards, output results change nothing.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_isDisposed; }

    /// The settings and the banner.
    [[nodiscard]] const ReceiverOutputState& state() const { return m_state; }
    [[nodiscard]] ReceivedCodesModel* entries() { return &m_entries; }

    [[nodiscard]] ReceiverOutputMode mode() const { return m_state.mode(); }
    [[nodiscard]] bool isOutputSupported() const { return m_state.isOutputSupported(); }
    [[nodiscard]] bool supportsWindowsOnlyActions() const { return m_state.supportsWindowsOnlyActions(); }
    [[nodiscard]] bool isLoadingSettings() const { return m_state.isLoadingSettings(); }
    [[nodiscard]] bool isRefreshingPorts() const { return m_state.isRefreshingPorts(); }
    [[nodiscard]] QStringList availableSerialPorts() const { return m_state.availableSerialPorts(); }
    [[nodiscard]] bool hasSelectedSerialPort() const { return m_state.selectedSerialPort().has_value(); }
    [[nodiscard]] QString selectedSerialPort() const { return m_state.selectedSerialPortText(); }
    [[nodiscard]] bool appendEnterToKeyboardOutput() const { return m_state.appendEnterToKeyboardOutput(); }
    [[nodiscard]] QString nativeApiEndpoint() const { return m_state.nativeApiEndpoint(); }
    [[nodiscard]] bool isOutputAvailable() const { return m_state.isOutputAvailable(); }
    [[nodiscard]] bool hasLastError() const { return m_state.lastError().has_value(); }
    [[nodiscard]] QString lastError() const { return m_state.lastErrorText(); }

    // Settings. The operations that store preferences complete when the writes are done and throw a
    // Failure when one fails (the snapshot published before the write stays).
    QCoro::Task<void> selectMode(ReceiverOutputMode mode);
    QCoro::Task<void> selectSerialPort(std::optional<QString> name);
    QCoro::Task<void> refreshSerialPorts();
    /// Throws a FormatFailure, changing nothing, when a replacement holds a control character.
    QCoro::Task<void> saveKeyboardSettings(QList<KeyboardCharacterRule> rules, bool appendEnter);
    /// Throws the endpoint's FormatFailure, changing nothing, when the text is not a usable endpoint.
    QCoro::Task<void> saveNativeApiEndpoint(QString text);
    /// Empties the table and the banner; queued outputs still run and then find no row.
    void clearEntries();
    void clearError();

    // Intake and output.
    /// Queued while the settings load, processed at once otherwise.
    void receiveMessage(const RelayMessage& message);
    /// Outputs the row with the serial again through the current mode (later, in the output queue). A
    /// refused row is output only through `allowSender`.
    void repeatOutput(qint64 serial);
    /// For the refused row with the serial: outputs its code once through the current mode, as if it had
    /// just arrived, and adds its own sender to the allowed senders (stored last; a failed write throws,
    /// the output still runs). Nothing happens for a row that is not refused.
    QCoro::Task<void> allowSender(qint64 serial);
    /// True when no output is running or waiting.
    [[nodiscard]] bool isOutputQueueIdle() const { return m_outputQueue.isIdle(); }

Q_SIGNALS:
    /// A settings snapshot was published.
    void stateChanged();
    void lastErrorChanged();

private:
    /// The settings one output step uses, taken when the step is queued.
    struct OutputSettings {
        ReceiverOutputMode mode;
        std::optional<QString> serialPort;
        QString nativeApiEndpoint;
        QList<KeyboardCharacterRule> keyboardCharacterRules;
        bool appendEnter;
    };

    void publish(ReceiverOutputState::Changes changes);
    [[nodiscard]] static std::shared_ptr<PreferencesStore> preferences();

    QCoro::Task<void> restoreSettings();
    void processMessagesReceivedWhileLoading();
    void processMessage(const RelayMessage& message);
    /// True when a code from the sender may be output.
    [[nodiscard]] bool acceptsSender(const QString& from) const;
    /// The message came before: its row (if the table still holds it) counts it, and a row still refused
    /// is answered again.
    void showReceivedAgain(const RelayMessage& message);
    void answerRefusal(const QString& from, const QString& id) const;
    [[nodiscard]] OutputSettings currentOutputSettings() const;
    /// Why the code is not output at all (the row's error), or none when it may be queued.
    [[nodiscard]] std::optional<QString> outputRefusal(const QString& code) const;
    void queueOutput(ReceivedQrEntry entry, OutputSettings settings);
    static QCoro::Task<void> sendToSelectedOutput(std::shared_ptr<ReceiverOutputService> service,
                                                  QPointer<ReceiverOutputNotifier> notifier,
                                                  ReceivedQrEntry entry, OutputSettings settings);
    static QCoro::Task<void> runOutput(std::shared_ptr<ReceiverOutputService> service, QString code,
                                       OutputSettings settings);
    void finishOutput(qint64 serial, const std::optional<QString>& error);
    /// Gives the row with the serial the status and error (and output mode, when given); nothing when the
    /// table no longer holds it.
    void updateEntry(qint64 serial, std::optional<QString> error, ReceivedQrStatus status,
                     std::optional<ReceiverOutputMode> outputMode = std::nullopt);
    /// The serial of the next row.
    [[nodiscard]] qint64 nextSerial() { return ++m_lastSerial; }

    std::shared_ptr<ReceiverOutputService> m_outputService;
    std::shared_ptr<RelayMessageInbox> m_messages;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<AllowedSendersNotifier> m_allowedSenders;
    std::shared_ptr<TakenMessageIds> m_takenMessages;
    std::shared_ptr<RefusalReplies> m_refusalReplies;
    ReceiverOutputState m_state;
    ReceivedCodesModel m_entries;
    SequentialQueue m_outputQueue;
    QList<RelayMessage> m_pendingMessages;
    QMetaObject::Connection m_subscription;
    qint64 m_lastSerial = 0;
    bool m_isDisposed = false;
};

/// The text a failed output shows in its row and the banner: a refusal of malformed input gives its
/// message alone, anything else "Не удалось вывести QR-код: " and the failure's description.
[[nodiscard]] QString readableOutputError(const std::exception_ptr& failure);

/// The incoming relay messages the receiver listens to (the connection's inbox).
extern const Provider<RelayMessageInbox> receiverRelayMessagesProvider;
/// The receiver holder, created when the output mode screen is first shown and then kept. Rebuilt from
/// scratch when the output service, the message stream, the device platform or the allowed senders entry is
/// recreated.
extern const Provider<ReceiverOutputNotifier> receiverOutputProvider;
