#pragma once

#include "app/screen_controller.h"
#include "recent_target_uids_model.h"

#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <memory>

class RecentTargetUidsNotifier;

/// The target screen's behaviour: the receiver UID field with its validation, the recent receivers, and
/// continuing to the scanner screen with the selected receiver.
class TargetDeviceController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString uidText READ uidText WRITE setUidText NOTIFY uidTextChanged)
    Q_PROPERTY(QString uidError READ uidError NOTIFY uidErrorChanged)
    Q_PROPERTY(RecentTargetUidsModel* recentUids READ recentUids NOTIFY recentUidsChanged)
    Q_PROPERTY(bool showsRecentUids READ showsRecentUids NOTIFY recentUidsChanged)

public:
    explicit TargetDeviceController(QObject* parent = nullptr);
    ~TargetDeviceController() override;

    [[nodiscard]] const QString& uidText() const { return m_uidText; }
    void setUidText(const QString& text);
    /// The field's message after the last validation; empty when it was valid.
    [[nodiscard]] const QString& uidError() const { return m_uidError; }
    /// The recent receivers; null before the controller is attached.
    [[nodiscard]] RecentTargetUidsModel* recentUids() const;
    /// The recent receivers section shows only with a loaded, non-empty list.
    [[nodiscard]] bool showsRecentUids() const;

    /// Validates the field; true when it holds a UID.
    Q_INVOKABLE bool validate();
    /// Selects the field's UID and goes to the scanner screen, when the field is valid.
    Q_INVOKABLE void continueToScanner();
    /// Puts a recent receiver into the field and validates it; stays on the screen.
    Q_INVOKABLE void selectRecentUid(const QString& uid);
    /// The receiver QR page closed: its text, trimmed, goes into the field and is validated; nothing
    /// changes when it returned none.
    Q_INVOKABLE void applyScannedUid(bool hasCode, const QString& text);

Q_SIGNALS:
    void uidTextChanged();
    void uidErrorChanged();
    void recentUidsChanged();

protected:
    void attach(Registry& registry) override;

private:
    void setUidError(const QString& error);

    QString m_uidText;
    QString m_uidError;
    std::shared_ptr<RecentTargetUidsNotifier> m_recent;
};
