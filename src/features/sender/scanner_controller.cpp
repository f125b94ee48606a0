#include "scanner_controller.h"

#include "base/failure.h"
#include "base/object_guard.h"
#include "base/text.h"
#include "base/uid_validator.h"
#include "core/providers/connection_provider.h"
#include "core/relay_payload.h"
#include "recent_target_uids_provider.h"
#include "sent_code_history_provider.h"
#include "sent_code_refusals.h"
#include "target_uid_provider.h"

const Provider<Duration> deliverySuccessNoticeDurationProvider =
    durationProvider(QStringLiteral("deliverySuccessNoticeDurationProvider"), std::chrono::seconds(2));

namespace {
/// Records one attempt and gives the entry written; a failure to record never changes the outcome of the
/// delivery.
QCoro::Task<std::optional<SentCodeHistoryEntry>>
recordAttempt(std::shared_ptr<SentCodeHistoryRepository> history, DeviceUid targetUid, QString code,
              SentCodeHistoryStatus status, std::optional<QString> error, QString messageId) {
    try {
        co_return co_await history->rememberAttempt(targetUid, code, status, error, messageId);
    } catch (...) {
        co_return std::nullopt;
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

ScannerController::~ScannerController() {
    if (!m_history)
        return;
    if (m_markedRepeat)
        m_history->entries()->setRepeatingSentAt(std::nullopt);
    // Each scanner screen reads the history afresh: the last one to close lets the registry discard it
    // (at the registry's end it is discarded already).
    if (m_history->removeWatcher() == 0 && !m_history->isDiscarded())
        registry()->invalidate(sentCodeHistoryProvider);
}

void ScannerController::attach(Registry& registry) {
    m_target = registry.read(targetUidProvider);
    connect(m_target.get(), &TargetUidNotifier::stateChanged, this, &ScannerController::targetChanged);
    m_clock = registry.read(clockProvider);
    m_successTimer.setInterval(*registry.read(deliverySuccessNoticeDurationProvider));
    m_history = registry.read(sentCodeHistoryProvider);
    m_history->addWatcher();
    connect(m_history.get(), &AsyncList::phaseChanged, this, &ScannerController::historyChanged);
    connect(m_history->entries(), &ListModelBase::countChanged, this, &ScannerController::historyChanged);
    Q_EMIT historyChanged();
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

SentCodeHistoryModel* ScannerController::history() const {
    return m_history ? m_history->entries() : nullptr;
}

AsyncValuePhase ScannerController::historyPhase() const {
    return m_history ? m_history->phase() : AsyncValuePhase::loading;
}

int ScannerController::historyCount() const {
    return m_history ? m_history->entries()->count() : 0;
}

QString ScannerController::createMessageId() {
    const qint64 micros =
        m_clock ? m_clock->now().time_since_epoch().count() : Clock::systemNow().time_since_epoch().count();
    return QStringLiteral("scan-") + QString::number(micros, 36) + QLatin1Char('-') +
           QString::number(m_messageCounter++);
}

QCoro::Task<void> ScannerController::deliverCode(QString code, bool clearInputOnSuccess,
                                                 std::optional<QString> messageId) {
    // The busy check and setting the flag below happen in the same step: two deliveries cannot both pass.
    if (m_isSending)
        throw StateFailure(QStringLiteral("Предыдущий код ещё отправляется"));
    Registry* const services = registry();
    if (!services)
        throw StateFailure(QStringLiteral("Экран ещё не готов"));
    // The receiver is checked here, once; everything after takes it as checked.
    const std::optional<DeviceUid> target =
        DeviceUid::parse(services->read(targetUidProvider)->state().value_or(QString()));
    if (!target)
        throw FormatFailure(QStringLiteral("Сначала выберите корректный UID получателя"));
    const auto connection = services->read(connectionProvider);
    const auto recentTargets = services->read(recentTargetUidsRepositoryProvider);
    const auto history = services->read(sentCodeHistoryRepositoryProvider);
    const auto refusals = services->read(sentCodeRefusalsProvider);
    listenToRefusals(refusals);
    const QString id = messageId ? *messageId : createMessageId();
    // A refusal heard for an earlier sending of this id does not speak for this one.
    refusals->forget(target->text(), id);
    m_latestAttempt = std::make_pair(target->text(), id);
    m_successTimer.stop();
    setDeliveryState(true, false, std::nullopt);

    // From here on the screen may close at any wait: the delivery, its record and the recent receivers
    // still complete; only the screen's own state is left alone.
    const ObjectGuard alive(this);
    std::exception_ptr failure;
    try {
        co_await connection->sendRelayMessageAndWait(id, relayPayloadOf(code), *target);
    } catch (...) {
        failure = std::current_exception();
    }

    // The receiver's refusal can reach this installation before the delivery resumes after the
    // acknowledgement: the attempt is then recorded, and fails, as refused.
    if (!failure && refusals->wasRefused(target->text(), id))
        failure = std::make_exception_ptr(Failure(refusedByReceiverText));
    if (failure) {
        const auto recorded = co_await recordAttempt(history, *target, code, SentCodeHistoryStatus::failed,
                                                     displayTextOf(failure), id);
        if (alive) {
            showRecordedAttempt(recorded);
            setSending(false);
        }
        std::rethrow_exception(failure);
    }

    const auto recorded =
        co_await recordAttempt(history, *target, code, SentCodeHistoryStatus::delivered, std::nullopt, id);
    if (alive)
        showRecordedAttempt(recorded);
    bool remembered = false;
    try {
        co_await recentTargets->remember(*target);
        remembered = true;
    } catch (...) {
    }
    if (!alive)
        co_return;
    if (remembered && services->contains(recentTargetUidsProvider))
        services->read(recentTargetUidsProvider)->showRememberedReceiver(*target);
    // A refusal heard while the attempt was being recorded has marked its entry; the screen says so too.
    if (refusals->wasRefused(target->text(), id)) {
        setSending(false);
        throw Failure(refusedByReceiverText);
    }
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
    if (m_isSending || !m_history)
        co_return;
    m_history->entries()->setRepeatingSentAt(entry.sentAt);
    m_markedRepeat = true;
    // A failed attempt may have reached its receiver with only the acknowledgement lost: sent again to
    // that same receiver it goes under its own id, which the receiver takes in once. Repeats always go to
    // the receiver selected now; to another one the code is a new message.
    std::optional<QString> sameAttempt;
    const std::optional<QString> selected = m_target ? m_target->state() : std::nullopt;
    if (entry.status == SentCodeHistoryStatus::failed && entry.messageId && selected &&
        isSameUid(*selected, entry.targetUid))
        sameAttempt = entry.messageId;
    const ObjectGuard alive(this);
    try {
        co_await alive(deliverCode(entry.value, false, sameAttempt));
        showDeliverySuccess();
    } catch (const ObjectGone&) {
        co_return;
    } catch (...) {
        setErrorText(displayTextOf(std::current_exception()));
    }
    m_history->entries()->setRepeatingSentAt(std::nullopt);
    m_markedRepeat = false;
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
    if (m_history && row >= 0 && row < m_history->entries()->count())
        repeatHistoryEntry(m_history->entries()->at(row));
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
    if (m_history)
        m_history->reload();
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

void ScannerController::showRecordedAttempt(const std::optional<SentCodeHistoryEntry>& entry) {
    if (entry && m_history)
        m_history->showRecordedAttempt(*entry);
}

void ScannerController::listenToRefusals(const std::shared_ptr<SentCodeRefusals>& refusals) {
    if (m_refusals == refusals)
        return;
    if (m_refusals)
        disconnect(m_refusals.get(), nullptr, this, nullptr);
    m_refusals = refusals;
    connect(m_refusals.get(), &SentCodeRefusals::refused, this, &ScannerController::showRefusal);
}

void ScannerController::showRefusal(const QString& from, const QString& messageId) {
    if (!m_latestAttempt || m_latestAttempt->second != messageId || !isSameUid(m_latestAttempt->first, from))
        return;
    // While the same id is out again the waiting delivery itself takes the refusal in (`wasRefused`).
    if (m_isSending)
        return;
    m_successTimer.stop();
    setDeliveryState(false, false, refusedByReceiverText);
}
