/*
 * Keeps the receiver UID field and its error message in step. Typed text, a recent pick and a
 * scanned code all end up in setUidText, and validate turns the current text into an error or
 * clears it. Attaching fills the field from the stored selection and forwards the recent list's
 * signals. The selection is written back only when the user continues with a valid UID.
 */
#include "target_device_controller.h"

#include "app/router.h"
#include "base/text.h"
#include "base/uid_validator.h"
#include "recent_target_uids_provider.h"
#include "target_uid_provider.h"

TargetDeviceController::TargetDeviceController(QObject* parent)
    : ScreenController(parent) {}

TargetDeviceController::~TargetDeviceController() = default;

void TargetDeviceController::attach(Registry& registry) {
    setUidText(registry.read(targetUidProvider)->state().value_or(QString()));
    m_recent = registry.read(recentTargetUidsProvider);
    // showsRecentUids depends on both the phase and the row count, so either change has to raise
    // its signal. The emit below covers the state the list already has.
    connect(m_recent.get(), &AsyncList::phaseChanged, this, &TargetDeviceController::recentUidsChanged);
    connect(m_recent->uids(), &ListModelBase::countChanged, this, &TargetDeviceController::recentUidsChanged);
    Q_EMIT recentUidsChanged();
}

// Leaves uidError as it was until the next validate call.
void TargetDeviceController::setUidText(const QString& text) {
    if (m_uidText == text)
        return;
    m_uidText = text;
    Q_EMIT uidTextChanged();
}

RecentTargetUidsModel* TargetDeviceController::recentUids() const {
    return m_recent ? m_recent->uids() : nullptr;
}

bool TargetDeviceController::showsRecentUids() const {
    return m_recent && m_recent->phase() == AsyncValuePhase::data && m_recent->uids()->count() > 0;
}

bool TargetDeviceController::validate() {
    if (isBlank(m_uidText))
        setUidError(QStringLiteral("Введите UID устройства-получателя"));
    else if (!isValidUid(m_uidText))
        setUidError(QStringLiteral("UID должен быть корректным UUID"));
    else
        setUidError(QString());
    // The result is read off the message, so every failing branch must set a non-empty text.
    return m_uidError.isEmpty();
}

void TargetDeviceController::continueToScanner() {
    if (!validate() || !registry())
        return;
    // Nothing is stored here: a receiver joins the recent ones only after a successful delivery.
    registry()->read(targetUidProvider)->select(m_uidText);
    // Navigation comes last, so the new selection is in place when the route changes.
    registry()->read(routerProvider)->go(QStringLiteral("/scanner"));
}

void TargetDeviceController::selectRecentUid(const QString& uid) {
    setUidText(uid);
    validate();
}

void TargetDeviceController::applyScannedUid(bool hasCode, const QString& text) {
    if (!hasCode)
        return;
    setUidText(trimmed(text));
    validate();
}

void TargetDeviceController::setUidError(const QString& error) {
    if (m_uidError == error)
        return;
    m_uidError = error;
    Q_EMIT uidErrorChanged();
}
