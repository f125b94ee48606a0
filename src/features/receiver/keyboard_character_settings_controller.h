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
    /// The labels of the actions in the order offered.
    Q_PROPERTY(QStringList actionOptions READ actionOptions CONSTANT)
    /// For each offered action, whether it can be chosen on this platform.
    Q_PROPERTY(QVariantList actionSelectable READ actionSelectable NOTIFY changed)
    /// The labels of the thirteen selectable keys, in order.
    Q_PROPERTY(QStringList keyOptions READ keyOptions CONSTANT)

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
    [[nodiscard]] QStringList actionOptions() const;
    [[nodiscard]] QVariantList actionSelectable() const;
    [[nodiscard]] QStringList keyOptions() const;

    /// The action at `actionIndex` of `actionOptions` for the character; a Windows-only action is refused
    /// where it cannot be carried out.
    Q_INVOKABLE void selectAction(int codeUnit, int actionIndex);
    /// The key at `keyIndex` of `keyOptions` as the character's special key.
    Q_INVOKABLE void selectSpecialKey(int codeUnit, int keyIndex);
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
