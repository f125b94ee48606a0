/*
 * Connects a QML screen to the shared receiver holder, the allowed senders and the clipboard. All
 * three are read from the registry in attach, which classBegin triggers when it finds a scope;
 * until then the pointers are null, so the actions check them first. Actions that return a task go
 * through reportFailureOf, which turns a failure into a notice. The settings card sets its own
 * folding once, after the stored settings are in.
 */
#include "output_mode_controller.h"

#include "allowed_senders_provider.h"
#include "app/app_scope.h"
#include "base/failure.h"
#include "base/object_guard.h"
#include "core/providers/clipboard_provider.h"
#include "receiver_output_provider.h"

const Provider<Duration> receivedCodesTablePaceProvider =
    durationProvider(QStringLiteral("receivedCodesTablePaceProvider"), std::chrono::milliseconds(250));
const Provider<Duration> receivedCodesHeldCountPaceProvider =
    durationProvider(QStringLiteral("receivedCodesHeldCountPaceProvider"), std::chrono::milliseconds(500));

namespace {
const QString settingsNotSaved = QStringLiteral("Не удалось сохранить настройки: ");
} // namespace

OutputModeController::OutputModeController(QObject* parent)
    : ScreenController(parent) {}

OutputModeController::~OutputModeController() = default;

void OutputModeController::classBegin() {
    // QML calls classBegin before it sets properties or evaluates bindings, so the first binding
    // already finds the holder. Without a scope nothing is attached here.
    if (AppScope* scope = AppScope::of(this))
        attachTo(scope->registry());
}

void OutputModeController::attach(Registry& registry) {
    m_notifier = registry.read(receiverOutputProvider);
    m_allowedSenders = registry.read(allowedSendersProvider);
    m_clipboard = registry.read(clipboardProvider);
    m_shownEntries = std::make_unique<PacedListModel>(m_notifier->entries(),
                                                      *registry.read(receivedCodesTablePaceProvider));
    m_shownEntries->setHeldInterval(*registry.read(receivedCodesHeldCountPaceProvider));
    Q_EMIT attached();
    // Connecting before the direct call below covers both cases: settings already loaded fold the
    // card at once, and settings still loading fold it on a later stateChanged.
    m_awaitingSettings = connect(m_notifier.get(), &ReceiverOutputNotifier::stateChanged, this,
                                 &OutputModeController::foldOnceLoaded);
    foldOnceLoaded();
}

void OutputModeController::foldOnceLoaded() {
    if (!m_notifier || m_notifier->isLoadingSettings() || !m_awaitingSettings)
        return;
    disconnect(m_awaitingSettings);
    // The connection doubles as the once-only flag: with it cleared, later calls return early and
    // cannot undo the user's own folding.
    m_awaitingSettings = {};
    setSettingsFolded(m_notifier->isOutputAvailable());
}

void OutputModeController::setSettingsFolded(bool folded) {
    if (folded == m_settingsFolded)
        return;
    m_settingsFolded = folded;
    Q_EMIT settingsFoldedChanged();
}

void OutputModeController::selectMode(ReceiverOutputMode mode) {
    if (m_notifier && receiverOutputModeNames().contains(mode))
        reportFailureOf(settingsNotSaved, m_notifier->selectMode(mode));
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
    // attach makes m_shownEntries right after it sets m_notifier, so this check covers both.
    if (!m_notifier)
        return;
    m_notifier->clearEntries();
    // The user's own action shows at once, whatever arrived just before it.
    m_shownEntries->flush();
}

void OutputModeController::clearError() {
    if (m_notifier)
        m_notifier->clearError();
}

void OutputModeController::repeatOutput(qint64 serial) {
    if (m_notifier)
        m_notifier->repeatOutput(serial);
}

void OutputModeController::setOnlyAllowedSenders(bool on) {
    if (m_allowedSenders)
        reportFailureOf(settingsNotSaved, m_allowedSenders->setOnlyAllowedSenders(on));
}

void OutputModeController::allowSender(qint64 serial) {
    if (m_notifier)
        reportFailureOf(settingsNotSaved, m_notifier->allowSender(serial));
}

void OutputModeController::copyCode(const QString& code) {
    if (m_clipboard)
        reportFailureOf(QStringLiteral("Не удалось скопировать QR-код: "), m_clipboard->setText(code));
}

// The parameters are taken by value because callers drop the returned task: the coroutine may
// resume after their arguments are gone.
QCoro::Task<void> OutputModeController::reportFailureOf(QString prefix, QCoro::Task<void> operation) {
    const ObjectGuard alive(this);
    try {
        co_await alive(std::move(operation));
    } catch (const ObjectGone&) {
    } catch (const std::exception& failure) {
        Q_EMIT noticeRequested(wrapDisplayText(prefix, failure));
    }
}
