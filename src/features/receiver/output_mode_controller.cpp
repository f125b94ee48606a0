#include "output_mode_controller.h"

#include "base/enum_names.h"
#include "base/failure.h"
#include "base/object_guard.h"
#include "core/providers/clipboard_provider.h"
#include "receiver_output_provider.h"

namespace {
const QString settingsNotSaved = QStringLiteral("Не удалось сохранить настройки: ");
} // namespace

OutputModeController::OutputModeController(QObject* parent)
    : ScreenController(parent) {}

OutputModeController::~OutputModeController() = default;

void OutputModeController::attach(Registry& registry) {
    m_notifier = registry.read(receiverOutputProvider);
    m_clipboard = registry.read(clipboardProvider);
    connect(m_notifier.get(), &ReceiverOutputNotifier::stateChanged, this, &OutputModeController::follow);
    follow();
}

void OutputModeController::follow() {
    const ReceiverOutputState& next = m_notifier->state();
    // Most snapshots only touch the table; the rest of the screen need not re-read them.
    const bool settingsChanged = !(m_state.copyWith({.entries = next.entries()}) == next);
    m_state = next;
    m_entries.setEntries(next.entries());
    if (settingsChanged)
        Q_EMIT stateChanged();
}

void OutputModeController::selectMode(int mode) {
    const auto modes = enumValues<ReceiverOutputMode>();
    if (m_notifier && modes.contains(static_cast<ReceiverOutputMode>(mode)))
        reportFailureOf(settingsNotSaved, m_notifier->selectMode(static_cast<ReceiverOutputMode>(mode)));
}

void OutputModeController::selectSerialPort(const QString& name) {
    if (m_notifier)
        reportFailureOf(settingsNotSaved, m_notifier->selectSerialPort(name));
}

void OutputModeController::refreshSerialPorts() {
    if (m_notifier)
        reportFailureOf(settingsNotSaved, m_notifier->refreshSerialPorts());
}

void OutputModeController::clearEntries() {
    if (m_notifier)
        m_notifier->clearEntries();
}

void OutputModeController::clearError() {
    if (m_notifier)
        m_notifier->clearError();
}

void OutputModeController::repeatOutput(const QString& id) {
    if (m_notifier)
        m_notifier->repeatOutput(id);
}

void OutputModeController::copyCode(const QString& code) {
    if (m_clipboard)
        reportFailureOf(QStringLiteral("Не удалось скопировать QR-код: "), m_clipboard->setText(code));
}

QCoro::Task<void> OutputModeController::reportFailureOf(QString prefix, QCoro::Task<void> operation) {
    const ObjectGuard alive(this);
    try {
        co_await alive(std::move(operation));
    } catch (const ObjectGone&) {
    } catch (const std::exception& failure) {
        Q_EMIT noticeRequested(wrapDisplayText(prefix, failure));
    }
}
