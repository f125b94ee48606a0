// The receiver's settings: the first snapshot per platform, the restore with every rule it applies (also
// when it fails), and the operations the screens call, all over the real settings store in a temporary
// folder.
#include "receiver_fixture.h"
#include "support/enum_text.h"
#include "support/run_sync.h"

#include <QSignalSpy>

using Mode = ReceiverOutputMode;

namespace {
// The keys are spelled out here, not taken from the receiver, so renaming one there breaks the
// tests that seed or read it, as it would lose the settings users have already saved.
const QString modeKey = QStringLiteral("receiver_output_mode");
const QString portKey = QStringLiteral("receiver_serial_port");
const QString rulesKey = QStringLiteral("receiver_keyboard_character_rules_v2");
const QString rulesV1Key = QStringLiteral("receiver_keyboard_character_rules_v1");
const QString enterKey = QStringLiteral("receiver_keyboard_append_enter_v1");
const QString endpointKey = QStringLiteral("receiver_native_api_endpoint_v1");
// Expected both when no endpoint is stored and when the stored or typed one is refused.
const QString defaultEndpoint = QStringLiteral("http://127.0.0.1:17681/scan");

// Runs the task to its end and turns its outcome into text that a data row can hold: the failure's
// display text, or a null string when it succeeds. Only failures derived from std::exception are
// caught; anything else ends the calling test. The task is moved on because a coroutine task
// cannot be copied.
QString failureText(QCoro::Task<void> task) {
    try {
        runSync(std::move(task));
    } catch (const std::exception& failure) {
        return displayTextOf(failure);
    }
    return {};
}
} // namespace

// Test data columns carry their values through Qt's meta-type system, and this opens it to the
// enum. The macro specialises a Qt template, so it has to stay at global scope, outside the
// unnamed namespace above.
Q_DECLARE_METATYPE(DevicePlatform)

class ReceiverSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The two flags are separate because Linux and macOS have outputs but no Windows-only actions,
    // while web and Android have neither.
    void firstSnapshotFollowsThePlatform_data() {
        QTest::addColumn<DevicePlatform>("platform");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("windowsActions");
        QTest::newRow("linux") << DevicePlatform::linux << true << false;
        QTest::newRow("macos") << DevicePlatform::macos << true << false;
        QTest::newRow("windows") << DevicePlatform::windows << true << true;
        QTest::newRow("web") << DevicePlatform::web << false << false;
        QTest::newRow("android") << DevicePlatform::android << false << false;
    }
    void firstSnapshotFollowsThePlatform() {
        QFETCH(DevicePlatform, platform);
        QFETCH(bool, supported);
        QFETCH(bool, windowsActions);
        ReceiverFixture fixture(platform);
        fixture.outputs->ports = {QStringLiteral("COM1")};
        // Copied before the restore has finished, so this is what a screen would show first. The
        // platform facts and the matching default rules must already be right at this point,
        // without any stored value.
        const ReceiverOutputState first = fixture.receiver().state();
        QVERIFY(first.isLoadingSettings());
        QCOMPARE(first.isOutputSupported(), supported);
        QCOMPARE(first.supportsWindowsOnlyActions(), windowsActions);
        QCOMPARE(first.keyboardCharacterRules(), defaultKeyboardCharacterRules(windowsActions));

        const ReceiverOutputState restored = fixture.restored().state();
        QVERIFY(!restored.isLoadingSettings());
        QCOMPARE(restored.mode(), Mode::none);
        QCOMPARE(restored.availableSerialPorts(), supported ? QStringList{"COM1"} : QStringList());
        // COM1 is offered on each platform, so a count of 0 shows that an unsupported one does not
        // even ask for the list, rather than asking and dropping the answer.
        QCOMPARE(fixture.outputs->listCount, supported ? 1 : 0);
        QVERIFY(!restored.selectedSerialPort());
        QCOMPARE(restored.keyboardCharacterRules(), defaultKeyboardCharacterRules(windowsActions));
        QVERIFY(!restored.appendEnterToKeyboardOutput());
        QCOMPARE(restored.nativeApiEndpoint(), defaultEndpoint);
        QVERIFY(!restored.lastError());
        QCOMPARE(fixture.receiver().entries()->count(), 0);
    }

    // An optional field needs three answers in a copy: not named keeps the old value, setTo
    // replaces it and setAbsent empties it. A bare empty optional could not tell the first from
    // the last.
    void copyWithTellsKeepFromAbsent() {
        const ReceiverOutputState base =
            ReceiverOutputState::initial(DevicePlatform::linux)
                .copyWith({.selectedSerialPort = ReceiverOutputState::setTo("COM1"),
                           .lastError = ReceiverOutputState::setTo("banner")});
        const ReceiverOutputState kept = base.copyWith({.mode = Mode::keyboard});
        QCOMPARE(kept.selectedSerialPort(), std::optional<QString>("COM1"));
        QCOMPARE(kept.lastError(), std::optional<QString>("banner"));
        QCOMPARE(kept.mode(), Mode::keyboard);
        const ReceiverOutputState cleared =
            base.copyWith({.selectedSerialPort = ReceiverOutputState::setAbsent(),
                           .lastError = ReceiverOutputState::setAbsent()});
        QVERIFY(!cleared.selectedSerialPort());
        QVERIFY(!cleared.lastError());
        // Clearing the optional fields must leave the facts derived from the platform as they
        // were.
        QVERIFY(cleared.isOutputSupported());
    }

    // A null stored port or endpoint means that the key is not written at all. The last three
    // columns are what the snapshot must hold afterwards, with a null port standing for no
    // selection.
    void restoreAppliesTheStoredSettings_data() {
        QTest::addColumn<QString>("storedMode");
        QTest::addColumn<QString>("storedPort");
        QTest::addColumn<QString>("storedEndpoint");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("endpoint");
        const QStringList ports{"COM1", "COM3"};
        // COM9 is not among COM1 and COM3, so the port is dropped. Serial mode cannot stand
        // without its port at restore, so the mode falls back to none with it.
        QTest::newRow("serial port no longer connected")
            << "serialPort"
            << "COM9" << QString() << ports << Mode::none << QString() << defaultEndpoint;
        // The name is trimmed before it is looked up, so " COM3 " finds COM3. The store keeps the
        // blanks, as the checks after the restore show.
        QTest::newRow("serial port with blanks around it")
            << "serialPort"
            << " COM3 " << QString() << ports << Mode::serialPort << "COM3" << defaultEndpoint;
        // Mode names are matched exactly: "Keyboard" is treated like an unknown word and gives
        // none, not keyboard.
        QTest::newRow("mode in the wrong letter case")
            << "Keyboard" << QString() << QString() << ports << Mode::none << QString() << defaultEndpoint;
        QTest::newRow("unknown mode")
            << "printer" << QString() << QString() << ports << Mode::none << QString() << defaultEndpoint;
        // The port is restored even though keyboard mode does not use it, so a later switch to
        // serial output finds it selected.
        QTest::newRow("keyboard") << "keyboard"
                                  << "COM1" << QString() << ports << Mode::keyboard << "COM1"
                                  << defaultEndpoint;
        // A refused endpoint is replaced by the default but does not cost the mode: nativeApi
        // stays selected.
        QTest::newRow("endpoint with a user name falls back")
            << "nativeApi" << QString() << "http://user@127.0.0.1:17681/scan" << ports << Mode::nativeApi
            << QString() << defaultEndpoint;
        QTest::newRow("endpoint in capitals is normalised")
            << "nativeApi" << QString() << "HTTP://LOCALHOST:17681" << ports << Mode::nativeApi << QString()
            << "http://localhost:17681/scan";
        // Port names are compared with their letter case, so com3 is not COM3 and ends like a port
        // that is not connected.
        QTest::newRow("port that differs in letter case")
            << "serialPort"
            << "com3" << QString() << ports << Mode::none << QString() << defaultEndpoint;
    }
    void restoreAppliesTheStoredSettings() {
        QFETCH(QString, storedMode);
        QFETCH(QString, storedPort);
        QFETCH(QString, storedEndpoint);
        QFETCH(QStringList, ports);
        QFETCH(Mode, mode);
        QFETCH(QString, port);
        QFETCH(QString, endpoint);
        ReceiverFixture fixture;
        fixture.outputs->ports = ports;
        fixture.preferences->setString(modeKey, storedMode);
        // The test is for null, not for empty, because only an absent key stands for a setting
        // that was never saved.
        if (!storedPort.isNull())
            fixture.preferences->setString(portKey, storedPort);
        if (!storedEndpoint.isNull())
            fixture.preferences->setString(endpointKey, storedEndpoint);

        const ReceiverOutputState state = fixture.restored().state();
        QCOMPARE(state.mode(), mode);
        QCOMPARE(state.selectedSerialPortText(), port);
        QCOMPARE(state.nativeApiEndpoint(), endpoint);
        // Falling back is silent: an unusable stored value is not a failed restore and raises no
        // banner.
        QVERIFY(!state.lastError());
        // The restore never rewrites what it could not use.
        QCOMPARE(fixture.stored(modeKey), std::optional(storedMode));
        QCOMPARE(fixture.stored(portKey), storedPort.isNull() ? std::nullopt : std::optional(storedPort));
        QCOMPARE(fixture.stored(endpointKey),
                 storedEndpoint.isNull() ? std::nullopt : std::optional(storedEndpoint));
    }

    // Without a stored value this setting is off, so on can only come from the store.
    void appendEnterIsRestored() {
        ReceiverFixture fixture;
        fixture.preferences->setBool(enterKey, true);
        QVERIFY(fixture.restored().state().appendEnterToKeyboardOutput());
    }

    // Both rows store ctrlRightBracket for code unit 29 in the earlier format. On Windows the
    // migration turns it into directCharacter; on Linux, which lacks the Windows-only actions, it
    // ends as asIs.
    void rulesOfTheEarlierFormatAreMigrated_data() {
        QTest::addColumn<DevicePlatform>("platform");
        QTest::addColumn<KeyboardCharacterAction>("groupSeparator");
        QTest::newRow("windows") << DevicePlatform::windows << KeyboardCharacterAction::directCharacter;
        QTest::newRow("linux") << DevicePlatform::linux << KeyboardCharacterAction::asIs;
    }
    void rulesOfTheEarlierFormatAreMigrated() {
        QFETCH(DevicePlatform, platform);
        QFETCH(KeyboardCharacterAction, groupSeparator);
        ReceiverFixture fixture(platform);
        const QString v1 = QStringLiteral(
            R"([{"code_unit":29,"action":"ctrlRightBracket","replacement":"","special_key":"f8"},)"
            R"({"code_unit":9,"action":"replaceWithText","replacement":"<TAB>","special_key":"f8"}])");
        fixture.preferences->setString(rulesV1Key, v1);

        const auto rules = fixture.restored().state().keyboardCharacterRules();
        // Two stored rules give a full list of seven, since the ones not mentioned are filled in.
        // The order is the list's own, not the stored one: 29 comes first in the text but lands at
        // index 4, and 9 lands at index 0.
        QCOMPARE(rules.size(), 7);
        QCOMPARE(rules.at(4).codeUnit(), 29);
        QCOMPARE(rules.at(4).action(), groupSeparator);
        QCOMPARE(rules.at(0).action(), KeyboardCharacterAction::replaceWithText);
        QCOMPARE(rules.at(0).replacement(), QStringLiteral("<TAB>"));
        // The migrated rules are saved at once under the current key, while the earlier text stays
        // untouched. From then on the current key decides.
        QCOMPARE(fixture.stored(rulesKey), std::optional(encodeKeyboardCharacterRules(rules)));
        QCOMPARE(fixture.stored(rulesV1Key), std::optional(v1));
    }

    // With both keys present the earlier one is not consulted. The action under test is the same
    // ctrlRightBracket that the migration would change, so finding it intact shows that the
    // conversion applies to the earlier format alone. The stored text is not rewritten either.
    void currentRulesWinOverTheEarlierOnes() {
        ReceiverFixture fixture(DevicePlatform::windows);
        const QString v2 = QStringLiteral(
            R"([{"code_unit":29,"action":"ctrlRightBracket","replacement":"","special_key":"f8"}])");
        fixture.preferences->setString(rulesKey, v2);
        fixture.preferences->setString(rulesV1Key, QStringLiteral("[]"));
        const auto rules = fixture.restored().state().keyboardCharacterRules();
        QCOMPARE(rules.at(4).action(), KeyboardCharacterAction::ctrlRightBracket);
        QCOMPARE(fixture.stored(rulesKey), std::optional(v2));
    }

    // Each row breaks a different step of the restore: listing the ports, reading the mode, or
    // writing the migrated rules. The banner is the fixed prefix followed by the failure's own
    // text, for example "SerialPortError: No such device, errno = 19".
    void failedRestoreShowsTheBannerAndKeepsTheDefaults_data() {
        QTest::addColumn<QString>("failingRead");
        QTest::addColumn<QString>("failingWrite");
        QTest::addColumn<bool>("portsFail");
        QTest::addColumn<QString>("banner");
        const QString prefix = QStringLiteral("Не удалось загрузить настройки приёмника: ");
        QTest::newRow("port list") << QString() << QString() << true
                                   << prefix + "SerialPortError: No such device, errno = 19";
        QTest::newRow("mode read") << modeKey << QString() << false << prefix + "disk full: " + modeKey;
        QTest::newRow("migration write")
            << QString() << rulesKey << false << prefix + "disk full: " + rulesKey;
    }
    void failedRestoreShowsTheBannerAndKeepsTheDefaults() {
        QFETCH(QString, failingRead);
        QFETCH(QString, failingWrite);
        QFETCH(bool, portsFail);
        QFETCH(QString, banner);
        ReceiverFixture fixture;
        // A usable mode is stored in each row, so ending with none shows that a failed restore
        // applies nothing of what it may already have read.
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        // Rules in the earlier format and none in the current one make the restore write, which
        // the migration row needs in order to fail.
        fixture.preferences->setString(rulesV1Key, QStringLiteral("[]"));
        fixture.preferences->failingReads << failingRead;
        fixture.preferences->failingWrites << failingWrite;
        if (portsFail)
            fixture.outputs->listFailure =
                std::make_exception_ptr(SerialPortError(QStringLiteral("No such device"), 19));
        ReceiverOutputNotifier& receiver = fixture.receiver();
        std::optional<ReceiverOutputState> loaded;
        // Keeps just the first snapshot published after loading. The message delivered below
        // clears the banner soon afterwards, so reading the state at the end would miss it. The
        // connection has to be made before the event loop runs, or that snapshot could pass
        // unseen.
        connect(&receiver, &ReceiverOutputNotifier::stateChanged, [&] {
            if (!loaded && !receiver.state().isLoadingSettings())
                loaded = receiver.state();
        });
        // A message that arrives while loading is still shown once loading ends (and, being accepted,
        // clears the banner).
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("ABC"));

        QTRY_VERIFY(loaded);
        QCOMPARE(loaded->lastError(), std::optional(banner));
        QCOMPARE(loaded->mode(), Mode::none);
        QVERIFY(loaded->availableSerialPorts().isEmpty());
        QCOMPARE(loaded->keyboardCharacterRules(), defaultKeyboardCharacterRules(false));
        QCOMPARE(codesOf(receiver), QStringList{"ABC"});
        // The mode is none after the failure, so the message is listed as received and not sent to
        // an output.
        QCOMPARE(statusesOf(receiver), QStringList{"received"});
    }

    // The pointer held here keeps the object alive after the registry has let go of it, which
    // makes it possible to see whether the restore still touches a disposed holder.
    void restoreOfADiscardedHolderPublishesNothing() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        auto holder = fixture.registry->read(receiverOutputProvider);
        QSignalSpy published(holder.get(), &ReceiverOutputNotifier::stateChanged);
        fixture.registry->invalidate(receiverOutputProvider);
        QVERIFY(holder->isDisposed());
        // Gives the pending restore time to resume. Without this wait the count would be 0 simply
        // because nothing had run yet.
        QTest::qWait(50);
        QCOMPARE(published.count(), 0);
        QVERIFY(holder->state().isLoadingSettings());
    }

    // Unlike the restore, choosing serial mode by hand is accepted without a port: the mode is set
    // and stored, and the banner asks for the missing part. Output is unavailable until a port is
    // chosen, which also removes the banner.
    void serialModeWithoutAPortAsksForOne() {
        ReceiverFixture fixture;
        fixture.outputs->ports = {"COM1", "COM3"};
        ReceiverOutputNotifier& receiver = fixture.restored();
        runSync(receiver.selectMode(Mode::serialPort));
        QCOMPARE(receiver.state().mode(), Mode::serialPort);
        QCOMPARE(receiver.state().lastError(), std::optional<QString>("Выберите последовательный порт"));
        QCOMPARE(fixture.stored(modeKey), std::optional<QString>("serialPort"));
        QVERIFY(!receiver.state().isOutputAvailable());

        runSync(receiver.selectSerialPort(QStringLiteral("COM3")));
        QVERIFY(!receiver.state().lastError());
        QCOMPARE(receiver.state().mode(), Mode::serialPort);
        QCOMPARE(fixture.stored(portKey), std::optional<QString>("COM3"));
        QVERIFY(receiver.state().isOutputAvailable());

        runSync(receiver.selectMode(Mode::keyboard));
        QVERIFY(!receiver.state().lastError());
        QCOMPARE(fixture.stored(modeKey), std::optional<QString>("keyboard"));
    }

    // A mode that needs an output is ignored here and leaves no trace in the store, whereas none
    // is valid on any platform and is saved. Refreshing returns without asking for the ports.
    void selectModeOnAPlatformWithoutOutputs() {
        ReceiverFixture fixture(DevicePlatform::web);
        ReceiverOutputNotifier& receiver = fixture.restored();
        runSync(receiver.selectMode(Mode::keyboard));
        QCOMPARE(receiver.state().mode(), Mode::none);
        QVERIFY(!fixture.stored(modeKey));
        runSync(receiver.selectMode(Mode::none));
        QCOMPARE(fixture.stored(modeKey), std::optional<QString>("none"));
        runSync(receiver.refreshSerialPorts());
        QCOMPARE(fixture.outputs->listCount, 0);
    }

    void selectSerialPort_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("stored");
        QTest::newRow("listed") << "COM3"
                                << "COM3"
                                << "COM3";
        QTest::newRow("blanks around a listed name") << "\t COM3 "
                                                     << "COM3"
                                                     << "COM3";
        // The test selects COM1 first, so COM1 here is the earlier choice surviving an unknown
        // name, both in the snapshot and in the store.
        QTest::newRow("not listed changes nothing") << "COM7"
                                                    << "COM1"
                                                    << "COM1";
        // Blanks are trimmed first, so a blank name counts as empty and removes the selection
        // instead of being looked up and refused.
        QTest::newRow("empty clears") << "  " << QString() << QString();
    }
    void selectSerialPort() {
        QFETCH(QString, given);
        QFETCH(QString, selected);
        QFETCH(QString, stored);
        ReceiverFixture fixture;
        fixture.outputs->ports = {"COM1", "COM3"};
        ReceiverOutputNotifier& receiver = fixture.restored();
        runSync(receiver.selectSerialPort(QStringLiteral("COM1")));
        runSync(receiver.selectSerialPort(given));
        QCOMPARE(receiver.state().selectedSerialPortText(), selected);
        // Choosing a port does not switch serial output on; the mode is changed separately.
        QCOMPARE(receiver.state().mode(), Mode::none);
        // A key that has been removed reads as an empty string here, which is how the clearing row
        // expects it.
        QCOMPARE(fixture.stored(portKey).value_or(QString()), stored);
    }

    // A refresh that loses the selected port drops the selection and the serial mode, and also
    // updates the store. The restore differs: it leaves the stored values alone when a port is
    // missing.
    void refreshAfterTheSelectedPortWasUnplugged() {
        ReceiverFixture fixture;
        fixture.outputs->ports = {"COM1", "COM3"};
        fixture.preferences->setString(modeKey, QStringLiteral("serialPort"));
        fixture.preferences->setString(portKey, QStringLiteral("COM3"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(receiver.state().mode(), Mode::serialPort);

        QList<bool> refreshing;
        connect(&receiver, &ReceiverOutputNotifier::stateChanged,
                [&] { refreshing << receiver.state().isRefreshingPorts(); });
        fixture.outputs->ports = {"COM1"};
        runSync(receiver.refreshSerialPorts());
        // Exactly two snapshots are published: one that marks the refresh as running and one that
        // ends it. The new list, the lost port and the changed mode therefore arrive together, and
        // no screen sees a selected port that is missing from the list.
        QCOMPARE(refreshing, (QList<bool>{true, false}));
        QCOMPARE(receiver.state().mode(), Mode::none);
        QVERIFY(!receiver.state().selectedSerialPort());
        QCOMPARE(receiver.state().availableSerialPorts(), QStringList{"COM1"});
        QVERIFY(!fixture.stored(portKey));
        QCOMPARE(fixture.stored(modeKey), std::optional<QString>("none"));
    }

    // COM3 moves from first to second place when COM1 appears, and the selection follows the name,
    // not the position.
    void refreshKeepsAPortStillConnected() {
        ReceiverFixture fixture;
        fixture.outputs->ports = {"COM3"};
        fixture.preferences->setString(modeKey, QStringLiteral("serialPort"));
        fixture.preferences->setString(portKey, QStringLiteral("COM3"));
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.outputs->ports = {"COM1", "COM3"};
        runSync(receiver.refreshSerialPorts());
        QCOMPARE(receiver.state().mode(), Mode::serialPort);
        QCOMPARE(receiver.state().selectedSerialPortText(), QStringLiteral("COM3"));
        QCOMPARE(fixture.stored(portKey), std::optional<QString>("COM3"));
        QCOMPARE(fixture.stored(modeKey), std::optional<QString>("serialPort"));
    }

    void secondRefreshWhileOneRunsDoesNothing() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        // The hook runs inside the first refresh, while it is listing the ports, and starts a
        // second one there. The second has to return at once: if it waited for the first, the two
        // would block each other, and if it listed again, the count would be 3.
        fixture.outputs->onList = [&] {
            fixture.outputs->onList = nullptr;
            runSync(receiver.refreshSerialPorts());
        };
        runSync(receiver.refreshSerialPorts());
        QCOMPARE(fixture.outputs->listCount, 2); // the restore's and one refresh
        QVERIFY(!receiver.state().isRefreshingPorts());
    }

    // The failure ends as a banner in the snapshot and does not reach the caller, so the task
    // finishes normally. The running flag has to fall as well, or later refreshes would be turned
    // away.
    void failedRefreshShowsTheBanner() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.outputs->listFailure = std::make_exception_ptr(SerialPortError(QStringLiteral("Busy"), 16));
        runSync(receiver.refreshSerialPorts());
        QVERIFY(!receiver.state().isRefreshingPorts());
        QCOMPARE(
            receiver.state().lastError(),
            std::optional<QString>("Не удалось обновить список портов: SerialPortError: Busy, errno = 16"));
    }

    // The rules are normalised before they are shown and stored, and both places get the same
    // list. The expected list comes from the same normaliser, so the check at index 4 pins one
    // result by itself: the special key for 29 becomes asIs because Windows-only actions are off.
    void saveKeyboardSettingsNormalisesAndStores() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        const QList<KeyboardCharacterRule> given{
            KeyboardCharacterRule(65, KeyboardCharacterAction::remove),
            KeyboardCharacterRule(29, KeyboardCharacterAction::specialKey, {}, Key::f9),
            KeyboardCharacterRule(9, KeyboardCharacterAction::replaceWithText, QStringLiteral("<TAB>"))};
        runSync(receiver.saveKeyboardSettings(given, true));
        const auto expected = normalizeKeyboardCharacterRules(given, false);
        QCOMPARE(receiver.state().keyboardCharacterRules(), expected);
        QCOMPARE(expected.at(4).action(), KeyboardCharacterAction::asIs);
        QVERIFY(receiver.state().appendEnterToKeyboardOutput());
        QCOMPARE(fixture.stored(rulesKey), std::optional(encodeKeyboardCharacterRules(expected)));
        QCOMPARE(fixture.preferences->getBool(enterKey), std::optional(true));
    }

    // Saving updates the snapshot even when a write fails, and the failure then goes to the caller
    // instead of the banner. The user's choice stays in effect for the session although it was not
    // stored.
    void failedWriteGoesToTheCallerAndKeepsTheSnapshot() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.preferences->failingWrites << rulesKey;
        QCOMPARE(failureText(receiver.saveKeyboardSettings({}, true)), "disk full: " + rulesKey);
        QVERIFY(receiver.state().appendEnterToKeyboardOutput());
        // The other write still happened.
        QCOMPARE(fixture.preferences->getBool(enterKey), std::optional(true));

        fixture.preferences->failingWrites << modeKey;
        QCOMPARE(failureText(receiver.selectMode(Mode::keyboard)), "disk full: " + modeKey);
        QCOMPARE(receiver.state().mode(), Mode::keyboard);
    }

    // Accepted text is stored in its normalised form. Refused text leaves the endpoint at its
    // earlier value, here the default, and the failure column holds what the caller gets.
    void saveNativeApiEndpoint_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("failure");
        QTest::newRow("path added") << "http://127.0.0.1:17681"
                                    << "http://127.0.0.1:17681/scan" << QString();
        // Blanks are trimmed, port 80 is dropped as the default for http, and the bare slash
        // becomes /scan.
        QTest::newRow("blanks and default port") << "  http://127.0.0.1:80/  "
                                                 << "http://127.0.0.1/scan" << QString();
        QTest::newRow("no scheme")
            << "127.0.0.1:17681" << defaultEndpoint
            << "FormatException: Укажите HTTP-адрес, например http://127.0.0.1:17681/scan";
        QTest::newRow("port zero") << "http://127.0.0.1:0/scan" << defaultEndpoint
                                   << "FormatException: Порт должен быть в диапазоне 1–65535";
    }
    void saveNativeApiEndpoint() {
        QFETCH(QString, typed);
        QFETCH(QString, endpoint);
        QFETCH(QString, failure);
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        QCOMPARE(failureText(receiver.saveNativeApiEndpoint(typed)), failure);
        QCOMPARE(receiver.state().nativeApiEndpoint(), endpoint);
        // A refused address must leave the key absent, not write the default in its place.
        QCOMPARE(fixture.stored(endpointKey), failure.isEmpty() ? std::optional(endpoint) : std::nullopt);
    }

    void clearing() {
        ReceiverFixture fixture;
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        // An array is not an accepted message: it raises the banner and adds no row, so the list
        // still holds just the first code.
        fixture.deliver(QStringLiteral("m-2"), Json::array());
        QCOMPARE(receiver.entries()->rows().size(), 1);
        QVERIFY(receiver.state().lastError());
        receiver.clearError();
        QVERIFY(!receiver.state().lastError());
        QCOMPARE(receiver.entries()->rows().size(), 1);
        // Raises the banner again, so that clearing the entries has both a row and a banner to
        // remove. Clearing the error, in contrast, leaves the rows alone.
        fixture.deliver(QStringLiteral("m-3"), Json::array());
        receiver.clearEntries();
        QVERIFY(receiver.entries()->rows().isEmpty());
        QVERIFY(!receiver.state().lastError());
    }

    // The receiver depends on the output service, so invalidating the service also disposes the
    // receiver and takes it out of the registry. A new one is built on the next read: its mode
    // comes back from the store, while the entries live in the holder and start empty.
    void recreatedDependencyRebuildsTheHolder() {
        ReceiverFixture fixture;
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        auto first = fixture.registry->read(receiverOutputProvider);
        // The stored mode has to be in place before the message arrives, so that the message is
        // handled in keyboard mode.
        QTRY_VERIFY(!first->state().isLoadingSettings());
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        QVERIFY(fixture.outputsDone());

        fixture.registry->invalidate(receiverOutputServiceProvider);
        QVERIFY(first->isDisposed());
        QVERIFY(!fixture.registry->contains(receiverOutputProvider));
        auto second = fixture.registry->read(receiverOutputProvider);
        // The first holder is still owned here, so its address cannot be reused and the comparison
        // is reliable.
        QVERIFY(second != first);
        QVERIFY(second->entries()->rows().isEmpty());
        QTRY_COMPARE(second->state().mode(), Mode::keyboard);
        // Only the new holder takes the next message.
        fixture.deliverCode(QStringLiteral("m-2"), QStringLiteral("B"));
        QCOMPARE(codesOf(*second), QStringList{"B"});
        QCOMPARE(codesOf(*first), QStringList{"A"});
    }
};

// Runs the tests with a core application and no window system, which still gives the coroutines
// and timed waits their event loop.
QTEST_GUILESS_MAIN(ReceiverSettingsTest)
#include "tst_receiver_settings.moc"
