// The controllers of the output mode screen and the two settings dialogs, driven as their screens drive
// them: the screen mirrors the receiver and reports a setting it could not store; the dialogs edit a
// private copy, refuse what the platform cannot do, and keep the edits when saving fails.
#include "core/providers/clipboard_provider.h"
#include "features/receiver/keyboard_character_settings_controller.h"
#include "features/receiver/native_api_settings_controller.h"
#include "features/receiver/output_mode_controller.h"
#include "receiver_fixture.h"
#include "support/run_sync.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using Mode = ReceiverOutputMode;
using Action = KeyboardCharacterAction;

namespace {
// Clipboard that lives in memory, injected through clipboardProvider so that a test can read back
// what was copied or make the copy fail.
class MemoryClipboard : public Clipboard {
public:
    // Stays without a value until the first setText that succeeds, so nothing copied can be told
    // from an empty text copied.
    std::optional<QString> content;
    bool fails = false;
    std::optional<QString> text() override { return content; }
    QCoro::Task<void> setText(QString text) override {
        // Thrown inside the coroutine, so the failure is kept in the task and surfaces where the
        // task is awaited, not at the call. The content keeps its old value.
        if (fails)
            throw PlatformFailure(QStringLiteral("clipboard busy"));
        content = std::move(text);
        co_return;
    }
};

// Code units that identify the rules under test: the rows are looked up by these numbers, and the
// titles show them as well (TAB · ASCII 9).
const int tab = 9;
const int groupSeparator = 29;

/// One field of every offered option ({value, text, enabled}).
QVariantList field(const QVariantList& options, const QString& name) {
    // One value per option, in the order of the options. An option without the name adds an
    // invalid QVariant, so the positions still match those in the option list.
    QVariantList values;
    for (const QVariant& option : options)
        values << option.toMap().value(name);
    return values;
}

// Looks a row up by its code unit, so the tests do not depend on the order of the rows. A code
// unit without a row gives an invalid QVariant, which reads as an empty string, false or a default
// value.
QVariant role(const KeyboardRulesModel& model, int codeUnit, int role) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.data(model.index(row), KeyboardRulesModel::CodeUnitRole).toInt() == codeUnit)
            return model.data(model.index(row), role);
    }
    return {};
}
} // namespace

class ReceiverControllersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screenHandsOutTheReceiver() {
        ReceiverFixture fixture;
        auto clipboard = std::make_shared<MemoryClipboard>();
        // Replaced before the screen is attached, so the copy further down lands in this object.
        fixture.registry->overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        fixture.outputs->ports = {"COM1"};
        OutputModeController screen;
        QVERIFY(!screen.receiver());
        // Constructing the screen creates no receiver; attachTo does that, as the same check shows
        // after the call.
        QVERIFY(!fixture.registry->contains(receiverOutputProvider));
        QSignalSpy attached(&screen, &OutputModeController::attached);
        screen.attachTo(*fixture.registry);
        QCOMPARE(attached.count(), 1);
        QVERIFY(fixture.registry->contains(receiverOutputProvider));
        ReceiverOutputNotifier* receiver = screen.receiver();
        // Pointers are compared: the screen must hand out the very object the registry holds, not
        // a second receiver.
        QCOMPARE(receiver, &fixture.receiver());
        // The settings load asynchronously. The spies are created after this wait, so changes made
        // by the restore are not counted.
        QTRY_VERIFY(!receiver->isLoadingSettings());

        QSignalSpy settings(receiver, &ReceiverOutputNotifier::stateChanged);
        QSignalSpy banner(receiver, &ReceiverOutputNotifier::lastErrorChanged);
        screen.selectMode(Mode::serialPort);
        QCOMPARE(receiver->mode(), Mode::serialPort);
        // The mode switches even though no port is chosen yet; what is missing is reported in the
        // banner instead of the choice being undone.
        QCOMPARE(receiver->lastError(), QStringLiteral("Выберите последовательный порт"));
        QCOMPARE(settings.count(), 1);
        QCOMPARE(banner.count(), 1);
        screen.selectSerialPort(QStringLiteral("COM1"));
        // COM1 is in the fixture's list of ports, so choosing it supplies what was missing and
        // also takes the banner away.
        QVERIFY(receiver->isOutputAvailable());
        QCOMPARE(receiver->selectedSerialPort(), QStringLiteral("COM1"));
        QVERIFY(!receiver->hasLastError());
        // The cast yields a number outside the enumeration. The screen drops it and the serial
        // port stays selected.
        screen.selectMode(static_cast<Mode>(99)); // not a mode
        QCOMPARE(receiver->mode(), Mode::serialPort);

        // A code changes the table, not the rest of the screen.
        settings.clear();
        banner.clear();
        // A held output does not finish until it is released, so the counts below cover the
        // arrival of the code and the start of its output only.
        fixture.outputs->held << QStringLiteral("A");
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QCOMPARE(receiver->entries()->count(), 1);
        QCOMPARE(settings.count(), 0);
        QCOMPARE(banner.count(), 0);

        screen.copyCode(QStringLiteral("A"));
        // Compared without a wait: setText has no suspension point, so the text is in place once
        // its body has run.
        QCOMPARE(clipboard->content, std::optional<QString>("A"));
        // Let go and drained before the table is cleared, so no output is still running when the
        // rows disappear.
        fixture.outputs->release(QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());
        screen.clearEntries();
        QCOMPARE(receiver->entries()->count(), 0);
    }

    // Two unrelated failures, one in storing the mode and one in the clipboard, must each reach
    // the user as a notice with its own text.
    void screenReportsWhatCouldNotBeStored() {
        ReceiverFixture fixture;
        auto clipboard = std::make_shared<MemoryClipboard>();
        clipboard->fails = true;
        fixture.registry->overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        OutputModeController screen;
        screen.attachTo(*fixture.registry);
        QTRY_VERIFY(!screen.receiver()->isLoadingSettings());
        QSignalSpy notices(&screen, &OutputModeController::noticeRequested);
        // Set after the restore and for this one key, so the mode change is the write that fails.
        fixture.preferences->failingWrites << QStringLiteral("receiver_output_mode");
        screen.selectMode(Mode::keyboard);
        // The mode holds in memory although it was not stored: a failed write does not take the
        // choice back.
        QCOMPARE(screen.receiver()->mode(), Mode::keyboard);
        screen.copyCode(QStringLiteral("A"));
        // The notices come in the order of the calls, so index 0 is the failed setting and index 1
        // the failed copy.
        QCOMPARE(notices.count(), 2);
        QCOMPARE(notices.at(0).at(0).toString(),
                 QStringLiteral("Не удалось сохранить настройки: disk full: receiver_output_mode"));
        QCOMPARE(notices.at(1).at(0).toString(),
                 QStringLiteral("Не удалось скопировать QR-код: clipboard busy"));
    }

    void keyboardDialogTakesItsInputsOnce() {
        ReceiverFixture fixture(DevicePlatform::windows);
        ReceiverOutputNotifier& receiver = fixture.restored();
        // Run to its end before the dialog is attached, because the dialog takes its values at
        // that moment.
        runSync(receiver.saveKeyboardSettings(
            {KeyboardCharacterRule(tab, Action::replaceWithText, QStringLiteral("<TAB>"))}, true));
        KeyboardCharacterSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        QVERIFY(dialog.appendEnter());
        QVERIFY(dialog.supportsWindowsOnlyActions());
        QCOMPARE(role(*dialog.rules(), tab, KeyboardRulesModel::ReplacementTextRole).toString(),
                 QStringLiteral("<TAB>"));
        QCOMPARE(role(*dialog.rules(), tab, KeyboardRulesModel::TitleRole).toString(),
                 QStringLiteral("TAB · ASCII 9"));
        QCOMPARE(role(*dialog.rules(), groupSeparator, KeyboardRulesModel::TitleRole).toString(),
                 QStringLiteral("GS · ASCII 29"));
        QCOMPARE(role(*dialog.rules(), groupSeparator, KeyboardRulesModel::DescriptionRole).toString(),
                 QStringLiteral("Group Separator — разделитель GS1"));
        // Changes the receiver behind the open dialog. The dialog still says Enter is appended,
        // since it edits the copy it took when it was attached.
        runSync(receiver.saveKeyboardSettings({}, false));
        QVERIFY(dialog.appendEnter());
        // One rule was saved at first and an empty list later, yet there are seven rows:
        // characters without a saved rule still get their row.
        QCOMPARE(dialog.rules()->rowCount(), 7);
    }

    void keyboardDialogOffersTheActions_data() {
        QTest::addColumn<DevicePlatform>("platform");
        QTest::addColumn<QVariantList>("selectable");
        QTest::addColumn<QString>("note");
        // The flags follow the order of the action texts checked below. Off Windows positions 1, 4
        // and 5 are disabled: the direct ASCII code, the function key and Ctrl+].
        QTest::newRow("linux") << DevicePlatform::linux
                               << QVariantList{true, false, true, true, false, false, true, true}
                               << "Прямой ASCII-код, функциональные клавиши и Ctrl+] доступны только в "
                                  "Windows-приложении.";
        QTest::newRow("windows")
            << DevicePlatform::windows << QVariantList{true, true, true, true, true, true, true, true}
            << "Для 1С Native API выберите для GS «Функциональная клавиша» и ту же клавишу "
               "(например F8), которая указана в драйвере 1С.";
    }
    void keyboardDialogOffersTheActions() {
        QFETCH(DevicePlatform, platform);
        QFETCH(QVariantList, selectable);
        QFETCH(QString, note);
        ReceiverFixture fixture(platform);
        fixture.restored();
        KeyboardCharacterSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        // The order is part of the check, since the enabled flags and the value at index 5 are
        // matched to these texts by position.
        QCOMPARE(field(dialog.actionOptions(), "text"),
                 (QVariantList{"Как есть (Unicode)", "ASCII-код напрямую (для 1С)", "Не передавать",
                               "Заменить текстом", "Функциональная клавиша", "Физическое Ctrl+]",
                               "Клавиша Tab", "Клавиша Enter"}));
        // Ties a text to its action: index 5 is shown as the physical Ctrl+], so it must carry
        // ctrlRightBracket.
        QCOMPARE(field(dialog.actionOptions(), "value").at(5).value<Action>(), Action::ctrlRightBracket);
        QCOMPARE(field(dialog.actionOptions(), "enabled"), selectable);
        QCOMPARE(dialog.note(), note);
        QCOMPARE(field(dialog.keyOptions(), "text"),
                 (QVariantList{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
                               "Insert"}));
        // Insert comes last, after F1 to F12, and its value must be the key itself and not a
        // neighbour in the enumeration.
        QCOMPARE(field(dialog.keyOptions(), "value").last().value<Key>(), Key::insert);
        // Off Windows a Windows-only action cannot be chosen, whatever the view lets through.
        dialog.selectAction(groupSeparator, Action::specialKey);
        // One comparison serves both data rows: on Windows the choice is taken, on Linux it is
        // ignored and the row does not become a special key row.
        QCOMPARE(role(*dialog.rules(), groupSeparator, KeyboardRulesModel::IsSpecialKeyRole).toBool(),
                 platform == DevicePlatform::windows);
    }

    void keyboardDialogKeepsTheTypedTextAcrossActions() {
        ReceiverFixture fixture(DevicePlatform::windows);
        fixture.restored();
        KeyboardCharacterSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        KeyboardRulesModel& rules = *dialog.rules();
        // Checks the model's signals and indexes during each change below and aborts the test at
        // the first breach of the item model contract.
        QAbstractItemModelTester tester(&rules, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // On Windows an untouched group separator starts as directCharacter, so the switch to a
        // replacement below is a real change.
        QCOMPARE(role(rules, groupSeparator, KeyboardRulesModel::ActionRole).value<Action>(),
                 Action::directCharacter);
        dialog.selectAction(groupSeparator, Action::replaceWithText);
        QVERIFY(role(rules, groupSeparator, KeyboardRulesModel::IsReplacementEditableRole).toBool());
        dialog.setReplacementText(groupSeparator, QStringLiteral("<GS>"));

        // Created after the text was typed, so it counts the change of action alone. Several roles
        // of the row change with it, yet the view must get a single dataChanged.
        QSignalSpy changed(&rules, &QAbstractItemModel::dataChanged);
        dialog.selectAction(groupSeparator, Action::specialKey);
        QCOMPARE(changed.count(), 1);
        QVERIFY(role(rules, groupSeparator, KeyboardRulesModel::IsSpecialKeyRole).toBool());
        // F8 is the key the group separator starts with; nothing has been chosen for it so far.
        QCOMPARE(role(rules, groupSeparator, KeyboardRulesModel::SpecialKeyRole).value<Key>(), Key::f8);
        // Enter is a value of Key but not among the offered keys, so the model keeps F8.
        dialog.selectSpecialKey(groupSeparator, Key::enter); // not a selectable key
        QCOMPARE(role(rules, groupSeparator, KeyboardRulesModel::SpecialKeyRole).value<Key>(), Key::f8);
        dialog.selectSpecialKey(groupSeparator, Key::insert);
        QCOMPARE(role(rules, groupSeparator, KeyboardRulesModel::SpecialKeyRole).value<Key>(), Key::insert);

        // Back to the first action after two others would have shown the row differently: the text
        // typed earlier must still be there.
        dialog.selectAction(groupSeparator, Action::replaceWithText);
        QCOMPARE(role(rules, groupSeparator, KeyboardRulesModel::ReplacementTextRole).toString(),
                 QStringLiteral("<GS>"));
        QVERIFY(role(rules, groupSeparator, KeyboardRulesModel::IsReplacementEditableRole).toBool());

        // The text is saved whatever the action; the key chosen before stays.
        dialog.selectAction(groupSeparator, Action::remove);
        dialog.save();
        // Saving is asynchronous, so the state is read only after the dialog reports that it has
        // finished.
        QTRY_VERIFY(!dialog.isSaving());
        // Index 4 is the place of the group separator in the receiver's list of rules.
        const auto saved = fixture.receiver().state().keyboardCharacterRules().at(4);
        QCOMPARE(saved.action(), Action::remove);
        QCOMPARE(saved.replacement(), QStringLiteral("<GS>"));
        // Neither the text nor the key is used by the remove action, but both are stored, so a
        // later switch back finds them.
        QCOMPARE(saved.specialKey(), Key::insert);
    }

    void keyboardDialogResetChangesNothingUntilSaved() {
        ReceiverFixture fixture(DevicePlatform::windows);
        ReceiverOutputNotifier& receiver = fixture.restored();
        // Both rules and the Enter flag differ from the defaults (F9 where the default key is F8),
        // so a reset has something to change in each of them.
        const QList<KeyboardCharacterRule> mine{
            KeyboardCharacterRule(tab, Action::replaceWithText, QStringLiteral("<TAB>")),
            KeyboardCharacterRule(groupSeparator, Action::specialKey, {}, Key::f9)};
        runSync(receiver.saveKeyboardSettings(mine, true));
        // Read back from the state and not taken from mine, which lists two rules while the
        // receiver keeps one for each character.
        const auto before = receiver.state().keyboardCharacterRules();
        KeyboardCharacterSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        dialog.reset();
        QVERIFY(!dialog.appendEnter());
        QCOMPARE(role(*dialog.rules(), tab, KeyboardRulesModel::ReplacementTextRole).toString(), QString());
        QCOMPARE(role(*dialog.rules(), groupSeparator, KeyboardRulesModel::ActionRole).value<Action>(),
                 Action::directCharacter);
        // The reset has touched only the dialog's copy; the receiver still holds the rules and the
        // Enter flag saved above.
        QCOMPARE(receiver.state().keyboardCharacterRules(), before);
        QVERIFY(receiver.state().appendEnterToKeyboardOutput());

        QSignalSpy saved(&dialog, &KeyboardCharacterSettingsController::saved);
        dialog.save();
        QTRY_COMPARE(saved.count(), 1);
        // Only now do the defaults reach the receiver. They depend on the platform: the group
        // separator is directCharacter on Windows, but asIs in the tests that use the fixture's
        // default platform.
        QCOMPARE(receiver.state().keyboardCharacterRules(), defaultKeyboardCharacterRules(true));
        QVERIFY(!receiver.state().appendEnterToKeyboardOutput());
    }

    // A replacement is typed as it is: a control character in it is refused when it is entered.
    void keyboardDialogRefusesControlCharactersInAReplacement_data() {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("refused");
        QTest::newRow("ESC, end of a bracketed paste") << QStringLiteral("<\x1b[201~>") << true;
        QTest::newRow("BEL") << QStringLiteral("<GS>\a") << true;
        QTest::newRow("CR") << QStringLiteral("x\r") << true;
        QTest::newRow("TAB") << QStringLiteral("\t") << true;
        // U+009B is the one-character form of ESC [, so a check for codes below 32 alone would let
        // this sequence through.
        QTest::newRow("C1 CSI") << QStringLiteral("\u009b1m") << true;
        QTest::newRow("right-to-left override") << QStringLiteral("\u202e") << true;
        // U+E0041 lies beyond the basic plane and is held in a QString as the pair DB40 DC41.
        // Looking at single code units would show two surrogates and miss the tag character.
        QTest::newRow("tag character") << QStringLiteral("GS\U000E0041") << true;
        QTest::newRow("zero width space") << QStringLiteral("\u200b") << true;
        QTest::newRow("plain text") << QStringLiteral("<GS>") << false;
        // The zero width joiner is invisible, like the refused zero width space, but it is
        // legitimate in text. The rule is therefore not a ban on everything invisible.
        QTest::newRow("Cyrillic and ZWJ") << QStringLiteral("Разделитель\u200d") << false;
    }
    void keyboardDialogRefusesControlCharactersInAReplacement() {
        QFETCH(QString, replacement);
        QFETCH(bool, refused);
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        KeyboardCharacterSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        // The action is chosen first, so the typed text is the one this rule would output.
        dialog.selectAction(groupSeparator, Action::replaceWithText);
        dialog.setReplacementText(groupSeparator, replacement);
        QSignalSpy saved(&dialog, &KeyboardCharacterSettingsController::saved);
        dialog.save();
        QTRY_VERIFY(!dialog.isSaving());
        // A refused save must not announce itself as saved, because that signal tells the view
        // that the edits were stored.
        QCOMPARE(saved.count(), refused ? 0 : 1);
        QCOMPARE(dialog.errorMessage(),
                 refused ? QStringLiteral("Замена не может содержать управляющие символы") : QString());
        // After a refusal the key was never written, and value_or turns the missing value into an
        // empty string for the check below.
        const QString stored =
            fixture.stored(QStringLiteral("receiver_keyboard_character_rules_v2")).value_or(QString());
        QCOMPARE(stored.contains(QStringLiteral("replaceWithText")), !refused);
        // The receiver's own rule must agree with the storage: still asIs after a refusal,
        // replaced after a success.
        QCOMPARE(receiver.state().keyboardCharacterRules().at(4).action(),
                 refused ? Action::asIs : Action::replaceWithText);
        if (refused) {
            // The text stays in its field to be mended; an edit clears the message.
            QCOMPARE(
                role(*dialog.rules(), groupSeparator, KeyboardRulesModel::ReplacementTextRole).toString(),
                replacement);
            // An edit of another field is enough to clear the message, although the refused text
            // is still in its row.
            dialog.setAppendEnter(true);
            QCOMPARE(dialog.errorMessage(), QString());
            // Nor does the holder store one when asked directly.
            QList<KeyboardCharacterRule> rules = receiver.state().keyboardCharacterRules();
            // Builds the bad rule past the dialog, to show that the receiver checks the text
            // itself and does not rely on its caller.
            rules[4] = rules[4].copyWith(Action::replaceWithText, replacement);
            QVERIFY_THROWS_EXCEPTION(FormatFailure, runSync(receiver.saveKeyboardSettings(rules, false)));
            // The key is still missing, so the check ran before the rules were written.
            QVERIFY(!fixture.stored(QStringLiteral("receiver_keyboard_character_rules_v2")));
        }
    }

    void keyboardDialogKeepsEditsWhenSavingFails() {
        ReceiverFixture fixture;
        fixture.restored();
        KeyboardCharacterSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        dialog.setAppendEnter(true);
        dialog.setReplacementText(tab, QStringLiteral("x"));
        // Only the write of the Enter flag fails; the message must name this key.
        fixture.preferences->failingWrites << QStringLiteral("receiver_keyboard_append_enter_v1");
        QSignalSpy saved(&dialog, &KeyboardCharacterSettingsController::saved);
        dialog.save();
        QTRY_VERIFY(!dialog.isSaving());
        QCOMPARE(saved.count(), 0);
        QCOMPARE(
            dialog.errorMessage(),
            QStringLiteral("Не удалось сохранить настройки: disk full: receiver_keyboard_append_enter_v1"));
        // The flag and the typed text are still in the dialog, so the user can try again without
        // entering them a second time.
        QVERIFY(dialog.appendEnter());
        QCOMPARE(role(*dialog.rules(), tab, KeyboardRulesModel::ReplacementTextRole).toString(),
                 QStringLiteral("x"));
        // Any edit clears the message.
        dialog.selectAction(tab, Action::tab);
        QCOMPARE(dialog.errorMessage(), QString());
    }

    void endpointDialogValidatesThenSaves_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("validation");
        QTest::addColumn<QString>("endpoint");
        // A rejected text must leave the stored address as it was, so the rows with a validation
        // message expect this default.
        const QString original = QStringLiteral("http://127.0.0.1:17681/scan");
        QTest::newRow("no scheme") << "127.0.0.1:17681"
                                   << "Укажите HTTP-адрес, например http://127.0.0.1:17681/scan" << original;
        QTest::newRow("empty") << ""
                               << "Укажите HTTP-адрес, например http://127.0.0.1:17681/scan" << original;
        QTest::newRow("fragment") << "http://127.0.0.1:17681/scan#x"
                                  << "Адрес не должен содержать логин или фрагмент" << original;
        QTest::newRow("port too large") << "http://127.0.0.1:70000/scan"
                                        << "Порт должен быть в диапазоне 1–65535" << original;
        // An address without a path gets /scan. The next row has a path of its own and keeps it
        // together with its port and query; only its host is turned to lower case.
        QTest::newRow("path added") << "http://127.0.0.1:17681" << QString() << "http://127.0.0.1:17681/scan";
        QTest::newRow("other host") << "https://Box.local:8443/in?x=1" << QString()
                                    << "https://box.local:8443/in?x=1";
    }
    void endpointDialogValidatesThenSaves() {
        QFETCH(QString, typed);
        QFETCH(QString, validation);
        QFETCH(QString, endpoint);
        ReceiverFixture fixture;
        fixture.restored();
        NativeApiSettingsController dialog;
        // Created before attachTo, since it is the attaching that announces the initial address.
        QSignalSpy initial(&dialog, &NativeApiSettingsController::initialEndpointChanged);
        dialog.attachTo(*fixture.registry);
        QCOMPARE(initial.count(), 1);
        QCOMPARE(dialog.initialEndpoint(), QStringLiteral("http://127.0.0.1:17681/scan"));
        QSignalSpy saved(&dialog, &NativeApiSettingsController::saved);
        dialog.save(typed);
        QTRY_VERIFY(!dialog.isSaving());
        QCOMPARE(dialog.validationError(), validation);
        // An empty validation text marks the accepted rows, so they are the ones that must report
        // a save.
        QCOMPARE(saved.count(), validation.isEmpty() ? 1 : 0);
        QCOMPARE(fixture.receiver().state().nativeApiEndpoint(), endpoint);
        // Still one after the save: the initial address is announced once, so the field is not
        // overwritten while the dialog is open.
        QCOMPARE(initial.count(), 1);
    }

    // The dialog has two messages: validationError is about the typed text, errorMessage about a
    // write that failed. Here the text is valid, so only the second may be filled.
    void endpointDialogKeepsTheFieldWhenSavingFails() {
        ReceiverFixture fixture;
        fixture.restored();
        NativeApiSettingsController dialog;
        dialog.attachTo(*fixture.registry);
        fixture.preferences->failingWrites << QStringLiteral("receiver_native_api_endpoint_v1");
        dialog.save(QStringLiteral("http://127.0.0.1:9000"));
        QTRY_VERIFY(!dialog.isSaving());
        QCOMPARE(dialog.errorMessage(),
                 QStringLiteral("Не удалось сохранить адрес: disk full: receiver_native_api_endpoint_v1"));
        QCOMPARE(dialog.validationError(), QString());
        // An invalid text keeps the save failure until a save passes validation.
        dialog.save(QStringLiteral("ftp://x"));
        // Checked without a wait: the text is rejected before any write, and the message of the
        // earlier failure is left standing.
        QVERIFY(!dialog.errorMessage().isEmpty());
        fixture.preferences->failingWrites.clear();
        dialog.save(QStringLiteral("http://127.0.0.1:9000"));
        QTRY_VERIFY(!dialog.isSaving());
        QCOMPARE(dialog.errorMessage(), QString());
    }

    void dialogClosedWhileSavingIsLeftAlone() {
        ReceiverFixture fixture;
        fixture.restored();
        // The write is made to fail, so the save has an error to report to a dialog that no longer
        // exists.
        fixture.preferences->failingWrites << QStringLiteral("receiver_native_api_endpoint_v1");
        auto* dialog = new NativeApiSettingsController;
        dialog->attachTo(*fixture.registry);
        dialog->save(QStringLiteral("http://127.0.0.1:9000"));
        // Deleted right after the call, so whatever the save still has to do must not touch the
        // dialog.
        delete dialog;
        // Runs the event loop for a while, so a late continuation of the save gets its turn before
        // the test ends.
        QTest::qWait(20);
        // The save belongs to the receiver, not to the dialog: the new address, completed with
        // /scan, is in the state although the dialog is gone and the write failed.
        QCOMPARE(fixture.receiver().state().nativeApiEndpoint(),
                 QStringLiteral("http://127.0.0.1:9000/scan"));
    }
};

// Runs with a QCoreApplication: the controllers and models need an event loop but no display.
QTEST_GUILESS_MAIN(ReceiverControllersTest)
#include "tst_receiver_controllers.moc"
