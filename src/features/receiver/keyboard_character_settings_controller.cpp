#include "keyboard_character_settings_controller.h"

#include "base/enum_names.h"
#include "receiver_output_provider.h"

KeyboardCharacterSettingsController::KeyboardCharacterSettingsController(QObject* parent)
    : ScreenController(parent) {}

KeyboardCharacterSettingsController::~KeyboardCharacterSettingsController() = default;

void KeyboardCharacterSettingsController::attach(Registry& registry) {
    // The dialog takes its inputs once; later snapshots do not reach it.
    m_notifier = registry.read(receiverOutputProvider);
    const ReceiverOutputState& state = m_notifier->state();
    m_supportsWindowsOnlyActions = state.supportsWindowsOnlyActions();
    m_appendEnter = state.appendEnterToKeyboardOutput();
    m_rules.setRules(state.keyboardCharacterRules());
    Q_EMIT changed();
}

void KeyboardCharacterSettingsController::setAppendEnter(bool appendEnter) {
    if (m_save.isSaving)
        return;
    m_appendEnter = appendEnter;
    clearError();
    Q_EMIT changed();
}

QString KeyboardCharacterSettingsController::note() const {
    return m_supportsWindowsOnlyActions
               ? QStringLiteral("Для 1С Native API выберите для GS «Функциональная клавиша» и ту же клавишу "
                                "(например F8), которая указана в драйвере 1С.")
               : QStringLiteral("Прямой ASCII-код, функциональные клавиши и Ctrl+] доступны только в "
                                "Windows-приложении.");
}

QStringList KeyboardCharacterSettingsController::actionOptions() const {
    QStringList labels;
    for (const KeyboardCharacterAction action : enumValues<KeyboardCharacterAction>())
        labels.append(keyboardCharacterActionLabel(action));
    return labels;
}

QVariantList KeyboardCharacterSettingsController::actionSelectable() const {
    QVariantList selectable;
    for (const KeyboardCharacterAction action : enumValues<KeyboardCharacterAction>())
        selectable.append(m_supportsWindowsOnlyActions || !isWindowsOnlyAction(action));
    return selectable;
}

QStringList KeyboardCharacterSettingsController::keyOptions() const {
    QStringList labels;
    for (const KeyboardOutputKey key : selectableKeyboardOutputKeys())
        labels.append(keyboardOutputKeyLabel(key));
    return labels;
}

void KeyboardCharacterSettingsController::selectAction(int codeUnit, int actionIndex) {
    const auto actions = enumValues<KeyboardCharacterAction>();
    if (m_save.isSaving || actionIndex < 0 || actionIndex >= actions.size())
        return;
    const KeyboardCharacterAction action = actions.at(actionIndex);
    if (isWindowsOnlyAction(action) && !m_supportsWindowsOnlyActions)
        return;
    m_rules.setAction(codeUnit, action);
    clearError();
}

void KeyboardCharacterSettingsController::selectSpecialKey(int codeUnit, int keyIndex) {
    const auto& keys = selectableKeyboardOutputKeys();
    if (m_save.isSaving || keyIndex < 0 || keyIndex >= keys.size())
        return;
    m_rules.setSpecialKey(codeUnit, keys.at(keyIndex));
    clearError();
}

void KeyboardCharacterSettingsController::setReplacementText(int codeUnit, const QString& text) {
    if (!m_save.isSaving)
        m_rules.setReplacementText(codeUnit, text);
}

void KeyboardCharacterSettingsController::reset() {
    if (m_save.isSaving)
        return;
    m_rules.setRules(defaultKeyboardCharacterRules(m_supportsWindowsOnlyActions));
    m_appendEnter = false;
    m_save.errorMessage.clear();
    Q_EMIT changed();
}

void KeyboardCharacterSettingsController::save() {
    if (m_save.isSaving || !m_notifier)
        return;
    runSettingsDialogSave(
        this, m_save,
        [this] { return m_notifier->saveKeyboardSettings(m_rules.editedRules(), m_appendEnter); },
        QStringLiteral("Не удалось сохранить настройки: "));
}

void KeyboardCharacterSettingsController::clearError() {
    if (m_save.errorMessage.isEmpty())
        return;
    m_save.errorMessage.clear();
    Q_EMIT changed();
}
