// The receiver holder's intake of relay messages and its sequential output queue.
#include "allowed_senders_provider.h"
#include "base/failure.h"
#include "base/text.h"
#include "base/uid_validator.h"
#include "keyboard_text_safety.h"
#include "receiver_output_provider.h"
#include "refusal_replies.h"
#include "taken_message_ids.h"

namespace {
const QString outputFailedPrefix = QStringLiteral("Не удалось вывести QR-код: ");
} // namespace

QString readableOutputError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FormatFailure& refusal) {
        return refusal.message();
    } catch (...) {
        return outputFailedPrefix + displayTextOf(std::current_exception());
    }
}

void ReceiverOutputNotifier::receiveMessage(const RelayMessage& message) {
    if (m_state.isLoadingSettings())
        m_pendingMessages.append(message);
    else
        processMessage(message);
}

void ReceiverOutputNotifier::processMessagesReceivedWhileLoading() {
    const QList<RelayMessage> pending = std::exchange(m_pendingMessages, {});
    for (const RelayMessage& message : pending)
        processMessage(message);
}

void ReceiverOutputNotifier::processMessage(const RelayMessage& message) {
    // An answer about a code this installation sent (it may be a sender too), not a code: no row, no
    // banner.
    if (isRefusalPayload(message.payload))
        return;
    const auto code = qrCodeFromRelayPayload(message.payload);
    if (!code) {
        publish({.lastError = ReceiverOutputState::setTo(
                     QStringLiteral("Сообщение ") + message.id +
                     QStringLiteral(" не содержит непустое поле payload.qr_code"))});
        return;
    }
    if (m_takenMessages->contains(message.from, message.id)) {
        showReceivedAgain(message);
        return;
    }
    // Remembered with its row, whatever becomes of the row: a copy never makes a second one.
    m_takenMessages->remember(message.from, message.id);
    if (!acceptsSender(message.from)) {
        // Shown so the user can allow the sender from the row; the banner stays as it was, so a stream of
        // refused codes does not hide a real error.
        m_entries.prepend(ReceivedQrEntry(nextSerial(), message.id, message.from, *code,
                                          localDateTimeOf(m_clock->now()), ReceiverOutputMode::none,
                                          ReceivedQrStatus::refused),
                          maxEntries);
        answerRefusal(message.from, message.id);
        return;
    }
    OutputSettings settings = currentOutputSettings();
    const bool outputs = settings.mode != ReceiverOutputMode::none;
    const std::optional<QString> refusal = outputs ? outputRefusal(*code) : std::nullopt;
    const ReceivedQrStatus status = !outputs  ? ReceivedQrStatus::received
                                    : refusal ? ReceivedQrStatus::outputFailed
                                              : ReceivedQrStatus::pending;
    ReceivedQrEntry entry(nextSerial(), message.id, message.from, *code, localDateTimeOf(m_clock->now()),
                          settings.mode, status, refusal);

    m_entries.prepend(entry, maxEntries);
    // A refused code shows its reason in the banner, as a failed output does.
    publish({.lastError = ReceiverOutputState::setTo(refusal)});

    if (outputs && !refusal)
        queueOutput(std::move(entry), std::move(settings));
}

bool ReceiverOutputNotifier::acceptsSender(const QString& from) const {
    return !m_allowedSenders || m_allowedSenders->accepts(from);
}

void ReceiverOutputNotifier::showReceivedAgain(const RelayMessage& message) {
    // The row that message made, if the table still holds it; another sender's row with the same id is
    // another message.
    for (int row = 0; row < m_entries.count(); ++row) {
        const ReceivedQrEntry& entry = m_entries.at(row);
        if (entry.id() != message.id || !isSameUid(entry.from(), message.from))
            continue;
        const bool refused = entry.status() == ReceivedQrStatus::refused;
        m_entries.replace(row, entry.receivedAgain());
        // The sender retried an attempt it saw refused (or whose refusal it missed): still refused.
        if (refused)
            answerRefusal(message.from, message.id);
        return;
    }
    // The row is gone (cleared, or pushed out of the table): a sender still not allowed is still refused,
    // so its retry must not read as delivered.
    if (!acceptsSender(message.from))
        answerRefusal(message.from, message.id);
}

void ReceiverOutputNotifier::answerRefusal(const QString& from, const QString& id) const {
    if (m_refusalReplies)
        m_refusalReplies->answer(from, id);
}

std::optional<QString> ReceiverOutputNotifier::outputRefusal(const QString& code) const {
    if (characterCount(code) > maxOutputCodeLength)
        return QStringLiteral("Код длиннее %1 символов").arg(maxOutputCodeLength);
    if (m_outputQueue.waitingCount() >= std::size_t(maxWaitingOutputs))
        return outputFailedPrefix + QStringLiteral("очередь вывода переполнена");
    return std::nullopt;
}

ReceiverOutputNotifier::OutputSettings ReceiverOutputNotifier::currentOutputSettings() const {
    return {m_state.mode(), m_state.selectedSerialPort(), m_state.nativeApiEndpoint(),
            m_state.keyboardCharacterRules(), m_state.appendEnterToKeyboardOutput()};
}

void ReceiverOutputNotifier::queueOutput(ReceivedQrEntry entry, OutputSettings settings) {
    m_outputQueue.append([service = m_outputService, notifier = QPointer<ReceiverOutputNotifier>(this),
                          entry = std::move(entry), settings = std::move(settings)] {
        return sendToSelectedOutput(service, notifier, entry, settings);
    });
}

QCoro::Task<void> ReceiverOutputNotifier::sendToSelectedOutput(std::shared_ptr<ReceiverOutputService> service,
                                                               QPointer<ReceiverOutputNotifier> notifier,
                                                               ReceivedQrEntry entry,
                                                               OutputSettings settings) {
    // The output itself always runs to its end; only the table update depends on the holder.
    std::optional<QString> error;
    try {
        co_await runOutput(std::move(service), entry.qrCode(), std::move(settings));
    } catch (...) {
        error = readableOutputError(std::current_exception());
    }
    if (notifier)
        notifier->finishOutput(entry.serial(), error);
}

QCoro::Task<void> ReceiverOutputNotifier::runOutput(std::shared_ptr<ReceiverOutputService> service,
                                                    QString code, OutputSettings settings) {
    switch (settings.mode) {
    case ReceiverOutputMode::nativeApi:
        co_await service->sendToNativeApi(settings.nativeApiEndpoint, code);
        break;
    case ReceiverOutputMode::serialPort:
        if (!settings.serialPort)
            throw FormatFailure(QStringLiteral("Не выбран последовательный порт"));
        co_await service->writeToSerialPort(*settings.serialPort, code);
        break;
    case ReceiverOutputMode::keyboard:
        // The characters without a rule that are unsafe to type never reach the focused window, neither
        // from the code nor from a replacement the rules put in.
        co_await service->emulateKeyboard(buildKeyboardOutputSegments(
            withoutUnsafeCharacters(code).text, withSafeReplacements(settings.keyboardCharacterRules),
            settings.appendEnter));
        break;
    case ReceiverOutputMode::none:
        break;
    }
}

void ReceiverOutputNotifier::finishOutput(qint64 serial, const std::optional<QString>& error) {
    if (m_isDisposed)
        return;
    updateEntry(serial, error, error ? ReceivedQrStatus::outputFailed : ReceivedQrStatus::outputCompleted);
    if (error)
        publish({.lastError = ReceiverOutputState::setTo(error)});
}

void ReceiverOutputNotifier::updateEntry(qint64 serial, std::optional<QString> error, ReceivedQrStatus status,
                                         std::optional<ReceiverOutputMode> outputMode) {
    if (m_isDisposed)
        return;
    // Only the row itself: another row with the same message id may be another sender's code.
    if (const int row = m_entries.rowOfSerial(serial); row >= 0)
        m_entries.replace(row, m_entries.at(row).copyWith(status, std::move(error), outputMode));
}

void ReceiverOutputNotifier::repeatOutput(qint64 serial) {
    const ReceiverOutputMode mode = m_state.mode();
    if (mode == ReceiverOutputMode::none) {
        publish({.lastError = ReceiverOutputState::setTo(QStringLiteral(
                     "Выберите клавиатуру, COM-порт или 1С Native API для повторного вывода"))});
        return;
    }
    if (mode == ReceiverOutputMode::serialPort && !m_state.selectedSerialPort()) {
        publish({.lastError = ReceiverOutputState::setTo(QStringLiteral("Выберите последовательный порт"))});
        return;
    }
    const int row = m_entries.rowOfSerial(serial);
    if (row < 0)
        return;
    const ReceivedQrEntry& entry = m_entries.at(row);
    if (entry.status() == ReceivedQrStatus::pending || entry.status() == ReceivedQrStatus::refused)
        return;
    if (const auto refusal = outputRefusal(entry.qrCode())) {
        updateEntry(serial, refusal, ReceivedQrStatus::outputFailed, mode);
        publish({.lastError = ReceiverOutputState::setTo(refusal)});
        return;
    }
    const ReceivedQrEntry repeated = entry.copyWith(ReceivedQrStatus::pending, std::nullopt, mode);
    m_entries.replace(row, repeated);
    publish({.lastError = ReceiverOutputState::setAbsent()});
    queueOutput(repeated, currentOutputSettings());
}

QCoro::Task<void> ReceiverOutputNotifier::allowSender(qint64 serial) {
    const int row = m_entries.rowOfSerial(serial);
    if (row < 0 || m_isDisposed || m_entries.at(row).status() != ReceivedQrStatus::refused)
        co_return;
    const ReceivedQrEntry& entry = m_entries.at(row);
    // The row's own sender: the code output is the one the user pressed the button beside.
    const QString from = entry.from();
    // The row leaves "refused" before anything waits, so a second press finds nothing to output.
    OutputSettings settings = currentOutputSettings();
    const bool outputs = settings.mode != ReceiverOutputMode::none;
    // An allowed code meets the same bounds as any other on its way out.
    const std::optional<QString> refusal = outputs ? outputRefusal(entry.qrCode()) : std::nullopt;
    const ReceivedQrStatus status = !outputs  ? ReceivedQrStatus::received
                                    : refusal ? ReceivedQrStatus::outputFailed
                                              : ReceivedQrStatus::pending;
    const ReceivedQrEntry allowed = entry.copyWith(status, refusal, settings.mode);
    m_entries.replace(row, allowed);
    publish({.lastError = ReceiverOutputState::setTo(refusal)});
    if (outputs && !refusal)
        queueOutput(allowed, std::move(settings));
    if (const auto uid = DeviceUid::parse(from); uid && m_allowedSenders)
        co_await m_allowedSenders->addSender(*uid);
}
