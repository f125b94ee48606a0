#pragma once

#include "app/screen_controller.h"
#include "settings_dialog_save.h"

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ReceiverOutputNotifier;

/// The behaviour of the 1С Native API endpoint dialog: the endpoint it opened with, the validation of the
/// typed text when saving, and the save through the receiver holder.
class NativeApiSettingsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    /// The endpoint when the dialog opened: the field's first text.
    Q_PROPERTY(QString initialEndpoint READ initialEndpoint NOTIFY initialEndpointChanged)
    /// The endpoint a reset puts into the field.
    Q_PROPERTY(QString defaultEndpoint READ defaultEndpoint CONSTANT)
    /// Why the last text checked is not a usable endpoint; empty when it is.
    Q_PROPERTY(QString validationError READ validationError NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit NativeApiSettingsController(QObject* parent = nullptr);
    ~NativeApiSettingsController() override;

    [[nodiscard]] const QString& initialEndpoint() const { return m_initialEndpoint; }
    [[nodiscard]] QString defaultEndpoint() const;
    [[nodiscard]] const QString& validationError() const { return m_validationError; }
    [[nodiscard]] bool isSaving() const { return m_save.isSaving; }
    [[nodiscard]] const QString& errorMessage() const { return m_save.errorMessage; }

    /// Checks the text as the endpoint parser would; true when it is usable. Sets `validationError`.
    Q_INVOKABLE bool validateEndpoint(const QString& text);
    /// Validates and saves the text as typed; does nothing while a save runs. `saved` on success.
    Q_INVOKABLE void save(const QString& text);

Q_SIGNALS:
    void changed();
    /// Once, when the dialog has taken its inputs; the field's text is not bound to anything later.
    void initialEndpointChanged();
    /// The endpoint was saved; the dialog closes.
    void saved();

protected:
    void attach(Registry& registry) override;

private:
    std::shared_ptr<ReceiverOutputNotifier> m_notifier;
    QString m_initialEndpoint;
    QString m_validationError;
    SettingsDialogSave m_save;
};
