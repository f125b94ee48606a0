/*
 * Backs a settings dialog for one endpoint text: attaching takes the shared receiver holder and
 * its current endpoint, and saving validates the text before handing it to that holder.
 */
#include "native_api_settings_controller.h"

#include "base/failure.h"
#include "native_api_output.h"
#include "receiver_output_provider.h"

NativeApiSettingsController::NativeApiSettingsController(QObject* parent)
    : ScreenController(parent) {}

NativeApiSettingsController::~NativeApiSettingsController() = default;

void NativeApiSettingsController::attach(Registry& registry) {
    m_notifier = registry.read(receiverOutputProvider);
    m_initialEndpoint = m_notifier->state().nativeApiEndpoint();
    Q_EMIT initialEndpointChanged();
}

QString NativeApiSettingsController::defaultEndpoint() const {
    return QString::fromLatin1(defaultReceiverNativeApiEndpoint);
}

bool NativeApiSettingsController::validateEndpoint(const QString& text) {
    QString message;
    // The parser serves only as a check: its result is dropped, and the message of a FormatFailure
    // becomes the validation text.
    try {
        (void)parseNativeApiEndpoint(text);
    } catch (const FormatFailure& refusal) {
        message = refusal.message();
    }
    if (message != m_validationError) {
        m_validationError = message;
        Q_EMIT changed();
    }
    return message.isEmpty();
}

void NativeApiSettingsController::save(const QString& text) {
    // This return comes before validation, so a call during a running save leaves validationError
    // as it was.
    if (m_save.isSaving || !m_notifier)
        return;
    if (!validateEndpoint(text))
        return;
    runSettingsDialogSave(
        this, m_save, [this, text] { return m_notifier->saveNativeApiEndpoint(text); },
        QStringLiteral("Не удалось сохранить адрес: "));
}
