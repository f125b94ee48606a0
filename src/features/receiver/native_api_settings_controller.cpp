#include "native_api_settings_controller.h"

#include "base/failure.h"
#include "base/object_guard.h"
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
    if (m_isSaving || !m_notifier)
        return;
    if (!validateEndpoint(text))
        return;
    runSave(text);
}

QCoro::Task<void> NativeApiSettingsController::runSave(QString text) {
    m_isSaving = true;
    m_errorMessage.clear();
    Q_EMIT changed();
    const ObjectGuard alive(this);
    try {
        co_await alive(m_notifier->saveNativeApiEndpoint(text));
        m_isSaving = false;
        Q_EMIT changed();
        Q_EMIT saved();
    } catch (const ObjectGone&) {
    } catch (const std::exception& failure) {
        m_isSaving = false;
        m_errorMessage = wrapDisplayText(QStringLiteral("Не удалось сохранить адрес: "), failure);
        Q_EMIT changed();
    }
}
