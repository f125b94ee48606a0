#pragma once

#include "allowed_senders_model.h"
#include "app/screen_controller.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

class AllowedSendersNotifier;

/// The behaviour of the allowed senders dialog: the list, a sender added by a UID checked with the shared
/// UID check, a name changed, a sender removed. Each change is stored at once; one that cannot be stored
/// shows its reason in `errorMessage`.
class AllowedSendersController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AllowedSendersModel* senders READ senders NOTIFY attached)
    /// Why the UID last offered cannot be added; empty when it could.
    Q_PROPERTY(QString uidError READ uidError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit AllowedSendersController(QObject* parent = nullptr);
    ~AllowedSendersController() override;

    [[nodiscard]] AllowedSendersModel* senders() const;
    [[nodiscard]] const QString& uidError() const { return m_uidError; }
    [[nodiscard]] const QString& errorMessage() const { return m_errorMessage; }

    /// Adds the sender when the text is a UID (a sender already in the list takes the name, if one is
    /// given); `added` then, so the dialog empties its fields. Sets `uidError` otherwise.
    Q_INVOKABLE void addSender(const QString& uidText, const QString& name);
    Q_INVOKABLE void renameSender(const QString& uid, const QString& name);
    Q_INVOKABLE void removeSender(const QString& uid);

Q_SIGNALS:
    void attached();
    void changed();
    void added();

protected:
    void attach(Registry& registry) override;

private:
    QCoro::Task<void> store(QCoro::Task<void> change);
    void setUidError(const QString& error);

    std::shared_ptr<AllowedSendersNotifier> m_allowedSenders;
    QString m_uidError;
    QString m_errorMessage;
};
