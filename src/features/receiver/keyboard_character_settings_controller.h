#pragma once

#include "app/screen_controller.h"
#include "keyboard_rules_model.h"
#include "settings_dialog_save.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

class ReceiverOutputNotifier;

/// The behaviour of the special characters dialog: a private copy of the keyboard rules and the
/// append-Enter option, taken once from the receiver holder when the dialog opens, edited here and saved
/// through the holder. Nothing changes until `save`; while it runs every control is disabled.
class KeyboardCharacterSettingsController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KeyboardRulesModel* rules READ rules CONSTANT)
    Q_PROPERTY(bool appendEnter READ appendEnter WRITE setAppendEnter NOTIFY changed)
    Q_PROPERTY(bool supportsWindowsOnlyActions READ supportsWindowsOnlyActions NOTIFY changed)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    /// The actions in the order offered: {value, text, enabled}, where `enabled` tells whether the action
    /// can be chosen on this platform.
    Q_PROPERTY(QVariantList actionOptions READ actionOptions NOTIFY changed)
    /// The thirteen selectable keys in order: {value, text}.
    Q_PROPERTY(QVariantList keyOptions READ keyOptions CONSTANT)

public:
    explicit KeyboardCharacterSettingsController(QObject* parent = nullptr);
    ~KeyboardCharacterSettingsController() override;

    [[nodiscard]] KeyboardRulesModel* rules() { return &m_rules; }
    [[nodiscard]] bool appendEnter() const { return m_appendEnter; }
    /// Sets the edited append-Enter value and clears the error message.
    void setAppendEnter(bool appendEnter);
    [[nodiscard]] bool supportsWindowsOnlyActions() const { return m_supportsWindowsOnlyActions; }
    [[nodiscard]] bool isSaving() const { return m_save.isSaving; }
    [[nodiscard]] const QString& errorMessage() const { return m_save.errorMessage; }
    [[nodiscard]] QString note() const;
    [[nodiscard]] QVariantList actionOptions() const;
    [[nodiscard]] QVariantList keyOptions() const;

    /// Gives the character the action; a Windows-only action is refused where it cannot be carried out.
    Q_INVOKABLE void selectAction(int codeUnit, KeyboardCharacterActions::KeyboardCharacterAction action);
    /// Gives the character the special key, one of the selectable keys.
    Q_INVOKABLE void selectSpecialKey(int codeUnit, Keys::Key key);
    /// What the character's replacement text field now holds.
    Q_INVOKABLE void setReplacementText(int codeUnit, const QString& text);
    /// The default rules with empty texts and no Enter; nothing is saved.
    Q_INVOKABLE void reset();
    /// Saves through the holder; `saved` on success, the error message on failure.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void changed();
    /// The settings were saved; the dialog closes.
    void saved();

protected:
    void attach(Registry& registry) override;

private:
    void clearError();

    std::shared_ptr<ReceiverOutputNotifier> m_notifier;
    KeyboardRulesModel m_rules;
    bool m_appendEnter = false;
    bool m_supportsWindowsOnlyActions = false;
    SettingsDialogSave m_save;
};
