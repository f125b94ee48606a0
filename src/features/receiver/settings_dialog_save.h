#pragma once

#include "base/failure.h"
#include "base/object_guard.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>

/// What a settings dialog shows of its save: whether one is under way, and why the last one failed.
struct SettingsDialogSave {
    bool isSaving = false;
    QString errorMessage;
};

/// Runs one save for a settings dialog's controller: saving while it lasts, then the controller's `saved`,
/// or the failure's text after failurePrefix; `changed` after each change of the state. Nothing is touched
/// once the controller is gone.
template <class Controller>
QCoro::Task<void> runSettingsDialogSave(Controller* controller, SettingsDialogSave& state,
                                        std::function<QCoro::Task<void>()> save, QString failurePrefix) {
    state.isSaving = true;
    state.errorMessage.clear();
    Q_EMIT controller->changed();
    const ObjectGuard alive(controller);
    try {
        co_await alive(save());
        state.isSaving = false;
        Q_EMIT controller->changed();
        Q_EMIT controller->saved();
    } catch (const ObjectGone&) {
    } catch (const std::exception& failure) {
        state.isSaving = false;
        state.errorMessage = wrapDisplayText(failurePrefix, failure);
        Q_EMIT controller->changed();
    }
}
