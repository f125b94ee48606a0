#include "scanner_controller.h"

#include "base/failure.h"
#include "base/object_guard.h"
#include "base/text.h"
#include "base/uid_validator.h"
#include "core/providers/connection_provider.h"
#include "recent_target_uids_provider.h"
#include "sent_code_history_provider.h"
#include "target_uid_provider.h"

const Provider<Duration> deliverySuccessNoticeDurationProvider =
    durationProvider(QStringLiteral("deliverySuccessNoticeDurationProvider"), std::chrono::seconds(2));

namespace {
/// Records one attempt; a failure to record never changes the outcome of the delivery.
QCoro::Task<void> recordAttempt(std::shared_ptr<SentCodeHistoryRepository> history, QString targetUid,
                                QString code, SentCodeHistoryStatus status, std::optional<QString> error) {
    try {
        co_await history->rememberAttempt(targetUid, code, status, error);
    } catch (...) {
    }
}
} // namespace

ScannerController::ScannerController(QObject* parent)
    : ScreenController(parent) {
    m_successTimer.setSingleShot(true);
    connect(&m_successTimer, &QTimer::timeout, this, [this] {
        if (m_isSuccessVisible)
            setDeliveryState(m_isSending, false, m_errorText);
    });
}

ScannerController::~ScannerController() = default;

void ScannerController::attach(Registry& registry) {
    m_target = registry.read(targetUidProvider);
    connect(m_target.get(), &TargetUidNotifier::stateChanged, this, &ScannerController::targetChanged);
    m_clock = registry.read(clockProvider);
    m_successTimer.setInterval(*registry.read(deliverySuccessNoticeDurationProvider));
    m_historyWatch = std::make_unique<AsyncValueWatch<QList<SentCodeHistoryEntry>>>(
        registry, sentCodeHistoryProvider, this, [this] { updateHistory(); });
    updateHistory();
    Q_EMIT targetChanged();
}

void ScannerController::setCode(const QString& code) {
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT codeChanged();
}

bool ScannerController::hasTarget() const {
    return m_target && m_target->state().has_value();
}

QString ScannerController::targetUid() const {
    return m_target ? m_target->state().value_or(QString()) : QString();
}

AsyncValuePhase ScannerController::historyPhase() const {
    return m_historyWatch ? m_historyWatch->phase() : AsyncValuePhase::loading;
}

QString ScannerController::createMessageId() {
    const qint64 micros =
        m_clock ? m_clock->now().time_since_epoch().count() : Clock::systemNow().time_since_epoch().count();
    return QStringLiteral("scan-") + QString::number(micros, 36) + QLatin1Char('-') +
           QString::number(m_messageCounter++);
}

QCoro::Task<void> ScannerController::deliverCode(QString code, bool clearInputOnSuccess) {
    // The busy check and setting the flag below happen in the same step: two deliveries cannot both pass.
    if (m_isSending)
        throw StateFailure(QStringLiteral("Предыдущий код ещё отправляется"));
    Registry* const services = registry();
    if (!services)
        throw StateFailure(QStringLiteral("Экран ещё не готов"));
    const std::optional<QString> target = services->read(targetUidProvider)->state();
    if (!target || !isValidUid(*target))
        throw FormatFailure(QStringLiteral("Сначала выберите корректный UID получателя"));
    const auto connection = services->read(connectionProvider);
    const auto recentTargets = services->read(recentTargetUidsRepositoryProvider);
    const auto history = services->read(sentCodeHistoryRepositoryProvider);
    const QString id = createMessageId();
    m_successTimer.stop();
    setDeliveryState(true, false, std::nullopt);

    // From here on the screen may close at any wait: the delivery, its record and the recent receivers
    // still complete; only the screen's own state is left alone.
    const ObjectGuard alive(this);
    std::exception_ptr failure;
    try {
        Json payload = Json::object();
        payload["qr_code"] = toStdString(code);
        co_await connection->sendRelayMessageAndWait(id, std::move(payload), *target);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        co_await recordAttempt(history, *target, code, SentCodeHistoryStatus::failed, displayTextOf(failure));
        if (alive) {
            services->invalidate(sentCodeHistoryProvider);
            setSending(false);
        }
        std::rethrow_exception(failure);
    }

    co_await recordAttempt(history, *target, code, SentCodeHistoryStatus::delivered, std::nullopt);
    if (alive)
        services->invalidate(sentCodeHistoryProvider);
    try {
        co_await recentTargets->remember(*target);
    } catch (...) {
    }
    if (!alive)
        co_return;
    services->invalidate(recentTargetUidsProvider);
    if (clearInputOnSuccess)
        setCode(QString());
    setSending(false);
}

QCoro::Task<void> ScannerController::send() {
    if (m_isSending || !validateCode())
        co_return;
    const ObjectGuard alive(this);
    try {
        co_await alive(deliverCode(trimmed(m_code), true));
    } catch (const ObjectGone&) {
        co_return;
    } catch (...) {
        setErrorText(displayTextOf(std::current_exception()));
        co_return;
    }
    showDeliverySuccess();
}

QCoro::Task<void> ScannerController::repeatHistoryEntry(SentCodeHistoryEntry entry) {
    if (m_isSending)
        co_return;
    m_historyRows.setRepeatingSentAt(entry.sentAt);
    const ObjectGuard alive(this);
    try {
        co_await alive(deliverCode(entry.value, false));
        showDeliverySuccess();
    } catch (const ObjectGone&) {
        co_return;
    } catch (...) {
        setErrorText(displayTextOf(std::current_exception()));
    }
    m_historyRows.setRepeatingSentAt(std::nullopt);
}

QCoro::Task<void> ScannerController::sendScannedCodeAutomatically(QString code) {
    co_await deliverCode(trimmed(code), true);
}

void ScannerController::showDeliverySuccess() {
    m_successTimer.stop();
    setDeliveryState(m_isSending, true, m_errorText);
    m_successTimer.start();
}

bool ScannerController::validateCode() {
    const bool valid = !isBlank(m_code);
    setCodeError(valid ? QString() : QStringLiteral("Введите или отсканируйте код"));
    return valid;
}

void ScannerController::requestSend() {
    send();
}

void ScannerController::requestRepeat(int row) {
    if (row >= 0 && row < m_historyRows.rowCount())
        repeatHistoryEntry(m_historyRows.rows().at(row));
}

void ScannerController::applyCameraResult(bool hasCode, const QString& code) {
    if (!hasCode)
        return;
    setCode(code);
    validateCode();
    m_successTimer.stop();
    setDeliveryState(m_isSending, false, std::nullopt);
}

void ScannerController::retryHistory() {
    if (registry())
        registry()->invalidate(sentCodeHistoryProvider);
}

void ScannerController::setDeliveryState(bool isSending, bool isSuccessVisible,
                                         std::optional<QString> errorText) {
    if (m_isSending == isSending && m_isSuccessVisible == isSuccessVisible && m_errorText == errorText)
        return;
    m_isSending = isSending;
    m_isSuccessVisible = isSuccessVisible;
    m_errorText = std::move(errorText);
    Q_EMIT deliveryStateChanged();
}

void ScannerController::setSending(bool isSending) {
    setDeliveryState(isSending, m_isSuccessVisible, m_errorText);
}

void ScannerController::setErrorText(const QString& text) {
    setDeliveryState(m_isSending, m_isSuccessVisible, text);
}

void ScannerController::setCodeError(const QString& error) {
    if (m_codeError == error)
        return;
    m_codeError = error;
    Q_EMIT codeErrorChanged();
}

void ScannerController::updateHistory() {
    if (!m_historyWatch)
        return; // still being made; `attach` shows the first value
    if (m_historyWatch->phase() == AsyncValuePhase::data)
        m_historyRows.setRows(m_historyWatch->value().value_or(QList<SentCodeHistoryEntry>()));
    else if (m_historyWatch->phase() == AsyncValuePhase::failed)
        m_historyRows.setRows({});
    Q_EMIT historyChanged();
}
