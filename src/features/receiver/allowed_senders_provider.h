#pragma once

#include "allowed_senders_model.h"
#include "base/registry.h"
#include "base/uid_validator.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class PreferencesStore;

/// Who may send this receiver codes that it outputs: the switch "only allowed senders" and the list of
/// allowed senders, kept in the preferences store under "receiver_allowed_senders_only_v1" and
/// "receiver_allowed_senders_v1". Read once when the holder is made; every change is published at once
/// and then written.
///
/// When the stored switch cannot be read the holder assumes it is on: a receiver that cannot tell refuses
/// unknown senders rather than type what they send.
class AllowedSendersNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The output mode screen's controller hands it out")
    Q_PROPERTY(bool onlyAllowedSenders READ onlyAllowedSenders NOTIFY onlyAllowedSendersChanged)
    /// The allowed senders in the order they were added.
    Q_PROPERTY(AllowedSendersModel* senders READ senders CONSTANT)

public:
    /// `preferences` may be null when no store is registered; the holder then counts as not loaded.
    explicit AllowedSendersNotifier(std::shared_ptr<PreferencesStore> preferences, QObject* parent = nullptr);

    [[nodiscard]] bool onlyAllowedSenders() const { return m_onlyAllowedSenders; }
    [[nodiscard]] AllowedSendersModel* senders() { return &m_senders; }
    /// Why the stored switch or list could not be read; absent when both were.
    [[nodiscard]] const std::optional<QString>& loadFailure() const { return m_loadFailure; }

    /// True when a code from this sender may be output: the switch is off, or the sender is allowed.
    [[nodiscard]] bool accepts(QStringView from) const;
    /// The name the user gave the sender; absent when it is not allowed or has no name.
    [[nodiscard]] std::optional<QString> nameOf(QStringView uid) const;

    // Each change is published first and then stored; a failed write throws its Failure, and what was
    // published stays for this run. The list is never written while it could not be read, so a stored
    // list is not replaced by an empty one.
    QCoro::Task<void> setOnlyAllowedSenders(bool on);
    /// Adds the sender at the end. A sender already allowed keeps its place; a given name replaces its name.
    QCoro::Task<void> addSender(DeviceUid uid, QString name = {});
    /// A blank name removes the name. Does nothing for a sender that is not allowed.
    QCoro::Task<void> renameSender(QString uid, QString name);
    QCoro::Task<void> removeSender(QString uid);

Q_SIGNALS:
    void onlyAllowedSendersChanged();
    /// A sender was added, removed or renamed: what the received codes from it show changed.
    void senderChanged(const QString& uid);

private:
    void load();
    void storeList();
    [[nodiscard]] PreferencesStore& store() const;

    std::shared_ptr<PreferencesStore> m_preferences;
    AllowedSendersModel m_senders;
    bool m_onlyAllowedSenders = false;
    bool m_listLoaded = false;
    std::optional<QString> m_loadFailure;
};

/// The allowed senders, read when the receiver holder is first made and kept for the whole run.
extern const Provider<AllowedSendersNotifier> allowedSendersProvider;
