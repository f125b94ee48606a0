/*
 * Connects the allowed senders dialog to the AllowedSendersNotifier read in attach. An edit's task
 * from the notifier is handed to store, which awaits it and turns a failure into errorMessage.
 * Until attach has run, the list is null and edits are ignored.
 */
#include "allowed_senders_controller.h"

#include "allowed_senders_provider.h"
#include "base/failure.h"
#include "base/object_guard.h"
#include "base/text.h"
#include "base/uid_validator.h"

AllowedSendersController::AllowedSendersController(QObject* parent)
    : ScreenController(parent) {}

AllowedSendersController::~AllowedSendersController() = default;

void AllowedSendersController::attach(Registry& registry) {
    m_allowedSenders = registry.read(allowedSendersProvider);
    Q_EMIT attached();
}

AllowedSendersModel* AllowedSendersController::senders() const {
    return m_allowedSenders ? m_allowedSenders->senders() : nullptr;
}

void AllowedSendersController::addSender(const QString& uidText, const QString& name) {
    if (!m_allowedSenders)
        return;
    const std::optional<DeviceUid> uid = DeviceUid::parse(uidText);
    // A blank text gets a message of its own, so it is checked before the malformed case; a valid
    // UID clears the earlier message.
    if (isBlank(uidText))
        setUidError(QStringLiteral("Введите UID источника"));
    else if (!uid)
        setUidError(QStringLiteral("UID должен быть корректным UUID"));
    else
        setUidError(QString());
    if (!uid)
        return;
    // The added signal means that the UID was accepted, not that the change was saved: a failed
    // save shows up separately in errorMessage.
    store(m_allowedSenders->addSender(*uid, name));
    Q_EMIT added();
}

void AllowedSendersController::renameSender(const QString& uid, const QString& name) {
    if (m_allowedSenders)
        store(m_allowedSenders->renameSender(uid, name));
}

void AllowedSendersController::removeSender(const QString& uid) {
    if (m_allowedSenders)
        store(m_allowedSenders->removeSender(uid));
}

QCoro::Task<void> AllowedSendersController::store(QCoro::Task<void> change) {
    const ObjectGuard alive(this);
    QString error;
    try {
        co_await alive(std::move(change));
    } catch (const ObjectGone&) {
        // The controller is gone, so none of its members may be touched from here on.
        co_return;
    } catch (const std::exception& failure) {
        error = wrapDisplayText(QStringLiteral("Не удалось сохранить настройки: "), failure);
    }
    // A success leaves the text empty, so it also clears the message of an earlier failure.
    if (error != m_errorMessage) {
        m_errorMessage = error;
        Q_EMIT changed();
    }
}

void AllowedSendersController::setUidError(const QString& error) {
    if (m_uidError == error)
        return;
    m_uidError = error;
    Q_EMIT changed();
}
