// Keyboard output through the RemoteDesktop portal, against a stand-in portal on a private D-Bus session:
// the calls and their order, the restore token kept and offered again, a session the desktop closed, and
// the receiver's row for a grant, a refusal, a portal without a keyboard, keys the portal refuses, a portal
// that ends while asking, and no portal and no virtual keyboard at all.
#include "../receiver/receiver_fixture.h"
#include "../receiver_output/fake_serial_ports.h"
#include "core/providers/clipboard_provider.h"
#include "keypress_sim/key_emulator.h"
#include "keypress_sim/keyboard_output.h"
#include "keypress_sim/portal_key_injector.h"
#include "keypress_sim/virtual_keyboard_injector.h"
#include "keypress_sim/virtual_keymap.h"
#include "keypress_sim/wayland_key_injector.h"
#include "portal_stand_in.h"
#include "private_bus.h"
#include "support/run_sync.h"

#include <QDBusMessage>
#include <QJsonArray>
#include <QTest>

namespace {

const QString modeKey = QStringLiteral("receiver_output_mode");
// Begins the errors raised before keyboard access was obtained; the rows append the reason.
// Failures after that point have their own wording.
const QString noAccess =
    QStringLiteral("Не удалось вывести QR-код: Wayland: нет доступа к вводу с клавиатуры: ");

ShortcutTimings noPauses() {
    return ShortcutTimings{Duration{0}, Duration{0}, Duration{0}, Duration{0}, Duration{0}, Duration{0}};
}

/// The key events the stand-in received, as "keysym+" and "keysym-".
QStringList keyEvents(PortalStandIn& portal) {
    QStringList events;
    for (const QJsonObject& call : portal.calls()) {
        // For example, keysym 0xff0d with state 1 becomes "ff0d+", and with state 0 "ff0d-".
        if (call.value(QStringLiteral("call")).toString() == QLatin1String("NotifyKeyboardKeysym"))
            events << QStringLiteral("%1%2")
                          .arg(call.value(QStringLiteral("keysym")).toInt(), 0, 16)
                          .arg(call.value(QStringLiteral("state")).toInt() ? '+' : '-');
    }
    return events;
}

QStringList typedAsKeysyms(const QString& text) {
    QStringList events;
    // Goes by code point, so a surrogate pair is one key. The keysyms come from the same mapping
    // the program has, so the comparison shows that the right characters arrive in order, not that
    // the mapping itself is right.
    for (const uint character : text.toUcs4()) {
        const QString keysym = QString::number(VirtualKeymap::keysymOfCharacter(character), 16);
        events << keysym + QLatin1Char('+') << keysym + QLatin1Char('-');
    }
    return events;
}

// skip is the number of matching calls to pass over, so 1 gives the second. It is decremented only
// when the name matches, thanks to the short-circuit. An empty object means there were too few
// matches.
QJsonObject firstCall(PortalStandIn& portal, const QString& name, int skip = 0) {
    for (const QJsonObject& call : portal.calls()) {
        if (call.value(QStringLiteral("call")).toString() == name && skip-- == 0)
            return call;
    }
    return {};
}

} // namespace

class PortalKeyboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so no calls or sessions
    // carry over from one row to the next.
    void init() {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->start());
        m_portal = std::make_unique<PortalStandIn>();
    }
    // The portal goes first, because it is connected to the bus.
    void cleanup() {
        m_portal.reset();
        m_bus.reset();
    }

    void callsInOrderAndTokenReused() {
        QVERIFY(m_portal->start(m_bus->address()));
        // Lives longer than both injectors below, as it carries the restore token from the first
        // run to the second.
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        // The literal is split after \x1d because a hex escape takes in all hex digits that
        // follow; joined, it would read as \x1d21.
        const QList<KeyboardOutputSegment> segments{KeyboardOutputSegment::ofText(QStringLiteral("Жк\x1d"
                                                                                                 "21")),
                                                    KeyboardOutputSegment::ofKey(Key::enter)};
        {
            // The block ends the injector's life before the calls are compared, and Session.Close
            // is expected as the last one. No clipboard is needed, because the text is typed.
            auto portal = std::make_shared<PortalKeyInjector>(bus(), preferences);
            runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(portal, noPauses()), nullptr));
        }
        // The list has no key events although keys were sent; those are checked through keyEvents
        // below.
        QCOMPARE(m_portal->callNames(),
                 (QStringList{"GetAll", "CreateSession", "SelectDevices", "Start", "Session.Close"}));
        const QJsonObject selection =
            firstCall(*m_portal, QStringLiteral("SelectDevices"))["options"].toObject();
        // In the RemoteDesktop portal, device type 1 is the keyboard, so no pointer is requested.
        // Persist mode 2 keeps the permission until it is revoked.
        QCOMPARE(selection["types"].toInt(), 1);
        QCOMPARE(selection["persist_mode"].toInt(), 2);
        // Without a stored token the option must be left out altogether, not sent as an empty
        // string.
        QVERIFY(!selection.contains("restore_token"));
        QVERIFY(firstCall(*m_portal, QStringLiteral("Start"))["dialog"].toBool());
        QCOMPARE(keyEvents(*m_portal), typedAsKeysyms(QStringLiteral("Жк\x1d"
                                                                     "21")) +
                                           (QStringList{"ff0d+", "ff0d-"}));
        QCOMPARE(preferences->getString(PortalKeyInjector::restoreTokenKey),
                 std::optional<QString>("token-1"));

        // The next run offers the token, the desktop does not ask again, and the new token is kept.
        {
            auto portal = std::make_shared<PortalKeyInjector>(bus(), preferences);
            runSync(emulateKeyboard(segments, std::make_shared<KeyEmulator>(portal, noPauses()), nullptr));
        }
        const QJsonObject again =
            firstCall(*m_portal, QStringLiteral("SelectDevices"), 1)["options"].toObject();
        QCOMPARE(again["restore_token"].toString(), QStringLiteral("token-1"));
        QVERIFY(!firstCall(*m_portal, QStringLiteral("Start"), 1)["dialog"].toBool());
        // A restore token is good for one use, so each run has to replace the stored one.
        QCOMPARE(preferences->getString(PortalKeyInjector::restoreTokenKey),
                 std::optional<QString>("token-2"));
    }

    // One injector serves both outputs. It must notice that its session is gone and open another
    // one by itself.
    void sessionClosedByTheDesktopStartsAgain() {
        QVERIFY(m_portal->start(m_bus->address()));
        auto portal = std::make_shared<PortalKeyInjector>(bus(), std::make_shared<MemoryPreferencesStore>());
        auto emulator = std::make_shared<KeyEmulator>(portal, noPauses());
        runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("a"))}, emulator, nullptr));
        const QString first = portal->session();
        QDBusMessage close = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                            QStringLiteral("/org/freedesktop/portal/desktop"),
                                                            QStringLiteral("org.quillpost.PortalStandIn"),
                                                            QStringLiteral("CloseSessions"));
        QCOMPARE(bus().call(close).type(), QDBusMessage::ReplyMessage);
        // The injector learns of the closing through the event loop, so the check is repeated
        // while events are processed.
        QTRY_VERIFY(portal->session().isEmpty());

        runSync(emulateKeyboard({KeyboardOutputSegment::ofText(QStringLiteral("b"))}, emulator, nullptr));
        QVERIFY(!portal->session().isEmpty() && portal->session() != first);
        QCOMPARE(m_portal->callNames().count(QStringLiteral("CreateSession")), 2);
        // The new session is restored with the token from the first, so the user is not asked a
        // second time.
        QVERIFY(!firstCall(*m_portal, QStringLiteral("Start"), 1)["dialog"].toBool());
        // Covers both sessions: each character arrives exactly once and nothing is sent again
        // after the reconnect.
        QCOMPARE(keyEvents(*m_portal), typedAsKeysyms(QStringLiteral("ab")));
    }

    void receiverRow_data() {
        QTest::addColumn<QStringList>("standIn");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("granted") << QStringList{} << QStringLiteral("outputCompleted") << QString();
        QTest::newRow("refused") << QStringList{"--grant", "refuse"} << QStringLiteral("outputFailed")
                                 << noAccess + QStringLiteral("запрос на удалённое управление отклонён");
        QTest::newRow("dialog cancelled")
            << QStringList{"--grant", "cancel"} << QStringLiteral("outputFailed")
            << noAccess + QStringLiteral("портал удалённого доступа прервал запрос");
        // The keyboard is offered here but missing from what Start grants. The error gives one
        // reason, as for a refusal: once the user has been asked, the virtual keyboard is not
        // tried.
        QTest::newRow("keyboard not granted")
            << QStringList{"--started-devices", "2"} << QStringLiteral("outputFailed")
            << noAccess + QStringLiteral("портал не дал доступа к клавиатуре");
        // Access was granted and the first key fails, so the general prefix does not apply. The
        // portal's own error text is appended at the end.
        QTest::newRow("keys refused")
            << QStringList{"--fail-keys"} << QStringLiteral("outputFailed")
            << QStringLiteral("Не удалось вывести QR-код: Wayland: портал удалённого "
                              "доступа не принял нажатие клавиши: stand-in refuses keys");
        // Here the portal does not offer a keyboard in the first place, so the virtual keyboard is
        // tried next. It fails too, and the error joins both reasons with a semicolon.
        QTest::newRow("portal without a keyboard, no virtual keyboard")
            << QStringList{"--devices", "2"} << QStringLiteral("outputFailed")
            << noAccess +
                   QStringLiteral("портал удалённого доступа не предлагает клавиатуру; нет подключения "
                                  "к композитору Wayland");
        QTest::newRow("no portal, no virtual keyboard")
            << QStringList{"absent"} << QStringLiteral("outputFailed")
            << noAccess +
                   QStringLiteral("нет портала удалённого доступа (org.freedesktop.portal.RemoteDesktop); "
                                  "нет подключения к композитору Wayland");
    }
    void receiverRow() {
        QFETCH(QStringList, standIn);
        QFETCH(QString, status);
        QFETCH(QString, error);
        if (standIn != QStringList{"absent"})
            QVERIFY(m_portal->start(m_bus->address(), standIn));
        ReceiverFixture fixture;
        // The overrides are in place before the receiver is obtained, so that its output goes to
        // the private bus.
        useWaylandOutput(fixture);
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("Код\x1d"
                                                                  "21"));
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), QStringList{status});
        // A completed row has no error; value_or turns that into an empty string, which equals the
        // empty expectation.
        QCOMPARE(receiver.entries()->at(0).error().value_or(QString()), error);
    }

    // The portal keeps the permission request open and then disappears. No answer can come any
    // more, so the row has to fail because the portal is lost instead of waiting forever.
    void portalEndingWhileAskingFailsTheRow() {
        QVERIFY(m_portal->start(m_bus->address(), {"--grant", "hold"}));
        ReceiverFixture fixture;
        useWaylandOutput(fixture);
        ReceiverOutputNotifier& receiver = fixture.restored();
        fixture.deliverCode(QStringLiteral("m-1"), QStringLiteral("A"));
        // Start is the fourth call, after GetAll, CreateSession and SelectDevices. value() returns
        // an empty string while the list is still shorter, so polling does not read past its end.
        QTRY_COMPARE(m_portal->callNames().value(3), QStringLiteral("Start"));
        // Shows that the output is still waiting for the answer; otherwise killing the portal
        // would prove nothing.
        QVERIFY(!receiver.isOutputQueueIdle());
        m_portal->kill();
        QVERIFY(fixture.outputsDone());
        QCOMPARE(statusesOf(receiver), QStringList{"outputFailed"});
        QCOMPARE(
            receiver.entries()->at(0).error(),
            std::optional<QString>("Не удалось вывести QR-код: Wayland: портал удалённого доступа завершил "
                                   "работу"));
    }

private:
    QDBusConnection bus() const { return m_bus->connect(QStringLiteral("portal-test")); }

    /// The receiver's real output service in keyboard mode, typing through the portal on the private bus,
    /// or the virtual keyboard of a compositor that is not there.
    void useWaylandOutput(ReceiverFixture& fixture) {
        fixture.preferences->setString(modeKey, QStringLiteral("keyboard"));
        // Keeps the real output service away from the machine's serial ports.
        fixture.registry->overrideWithValue<SerialPorts>(serialPortsProvider,
                                                         std::make_shared<FakeSerialPorts>());
        fixture.registry->overrideWith(receiverOutputServiceProvider,
                                       [](ProviderRef& ref) { return createReceiverOutputService(ref); });
        // The portal injector shares the fixture's preferences, where its restore token is kept.
        // The socket path does not exist, so falling back to the virtual keyboard fails with the
        // missing compositor connection that two of the rows expect.
        fixture.registry->overrideWithValue<KeyInjector>(
            keyInjectorProvider,
            std::make_shared<WaylandKeyInjector>(
                std::make_shared<PortalKeyInjector>(bus(), fixture.preferences),
                std::make_shared<VirtualKeyboardInjector>(QStringLiteral("/nonexistent/wayland-9"))));
        fixture.registry->overrideWithValue(shortcutTimingsProvider,
                                            std::make_shared<ShortcutTimings>(noPauses()));
    }

    // Declared before the portal, so the bus is also destroyed after it if cleanup did not run.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<PortalStandIn> m_portal;
};

// Unlike the guiless macro, this creates a GUI application when Qt Gui is linked, so a run without
// a display needs a suitable Qt platform plugin, such as offscreen.
QTEST_MAIN(PortalKeyboardTest)
#include "tst_portal_keyboard.moc"
