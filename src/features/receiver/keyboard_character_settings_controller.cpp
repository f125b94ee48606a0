/*
 * Backs the dialog that edits the keyboard character rules and the closing Enter. Attaching copies
 * the current settings into a working copy, the edits change that copy alone, and saving hands it
 * to the receiver output notifier. While a save is running, edits, resets and further saves are
 * ignored, so the working copy stays as it was when the save began.
 */
#include "keyboard_character_settings_controller.h"

#include "keyboard_text_safety.h"
#include "receiver_output_provider.h"

#include <algorithm>

KeyboardCharacterSettingsController::KeyboardCharacterSettingsController(QObject* parent)
    : ScreenController(parent) {}

KeyboardCharacterSettingsController::~KeyboardCharacterSettingsController() = default;

void KeyboardCharacterSettingsController::attach(Registry& registry) {
    // The dialog takes its inputs once; later snapshots do not reach it.
    m_notifier = registry.read(receiverOutputProvider);
    const ReceiverOutputState& state = m_notifier->state();
    // Kept for the life of the dialog: it decides which actions are offered, which selectAction
    // accepts and which defaults a reset restores.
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

QVariantList KeyboardCharacterSettingsController::actionOptions() const {
    QVariantList options;
    for (const KeyboardCharacterAction action : keyboardCharacterActionNames().values()) {
        // Actions this platform can't carry out stay in the list but are disabled, so the order
        // and the number of options are the same everywhere.
        options.append(QVariantMap{
            {QStringLiteral("value"), QVariant::fromValue(action)},
            {QStringLiteral("text"), keyboardCharacterActionLabel(action)},
            {QStringLiteral("enabled"), m_supportsWindowsOnlyActions || !isWindowsOnlyAction(action)}});
    }
    return options;
}

QVariantList KeyboardCharacterSettingsController::keyOptions() const {
    QVariantList options;
    for (const KeyboardOutputKey key : selectableKeyboardOutputKeys()) {
        options.append(QVariantMap{{QStringLiteral("value"), QVariant::fromValue(key)},
                                   {QStringLiteral("text"), keyboardOutputKeyLabel(key)}});
    }
    return options;
}

void KeyboardCharacterSettingsController::selectAction(int codeUnit, KeyboardCharacterAction action) {
    // Checks the value against the name table because an enum arriving from QML may hold a number
    // that matches no action.
    if (m_save.isSaving || !keyboardCharacterActionNames().contains(action))
        return;
    // Repeats the rule behind the disabled options, so a call that bypasses the list can't set
    // such an action either.
    if (isWindowsOnlyAction(action) && !m_supportsWindowsOnlyActions)
        return;
    m_rules.setAction(codeUnit, action);
    clearError();
}

void KeyboardCharacterSettingsController::selectSpecialKey(int codeUnit, Key key) {
    if (m_save.isSaving || !selectableKeyboardOutputKeys().contains(key))
        return;
    m_rules.setSpecialKey(codeUnit, key);
    clearError();
}

void KeyboardCharacterSettingsController::setReplacementText(int codeUnit, const QString& text) {
    // Takes the text as typed, control characters included; save does the checking and refuses
    // them.
    if (!m_save.isSaving)
        m_rules.setReplacementText(codeUnit, text);
}

void KeyboardCharacterSettingsController::reset() {
    if (m_save.isSaving)
        return;
    // Changes the working copy only. The stored settings keep their values until save is called.
    m_rules.setRules(defaultKeyboardCharacterRules(m_supportsWindowsOnlyActions));
    m_appendEnter = false;
    m_save.errorMessage.clear();
    // Emitted directly and not through clearError, which stays silent when there was no message,
    // although the Enter switch may have changed here.
    Q_EMIT changed();
}

void KeyboardCharacterSettingsController::save() {
    if (m_save.isSaving || !m_notifier)
        return;
    // A replacement is typed as it is, outside the character rules: an ESC or a BEL in it would reach the
    // focused window with every code.
    const QList<KeyboardCharacterRule> edited = m_rules.editedRules();
    // Looks at each rule's replacement whatever its action, so a text left behind on a rule that
    // now uses another action blocks the save too.
    if (std::any_of(edited.begin(), edited.end(), [](const KeyboardCharacterRule& rule) {
            return hasControlCharacters(rule.replacement());
        })) {
        m_save.errorMessage = replacementHasControlCharactersText();
        Q_EMIT changed();
        return;
    }
    runSettingsDialogSave(
        this, m_save,
        [this] { return m_notifier->saveKeyboardSettings(m_rules.editedRules(), m_appendEnter); },
        QStringLiteral("Не удалось сохранить настройки: "));
}

void KeyboardCharacterSettingsController::clearError() {
    // Without a message there is nothing to announce, so ordinary edits cause no extra change
    // signal.
    if (m_save.errorMessage.isEmpty())
        return;
    m_save.errorMessage.clear();
    Q_EMIT changed();
}
