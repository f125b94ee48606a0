// The output service as the receiver meets it through the registry: keyboard output reaches the key
// emulator, the emulator reference is held until dispose, and discarding the entry disposes the service.
#include "core/providers/clipboard_provider.h"
#include "features/receiver/receiver_output_service_native.h"
#include "keypress_sim/keyboard_output.h"
#include "support/run_sync.h"

#include <QTest>

namespace {

// Keeps the current text in `content` and each text ever set in `setTexts`, so a test can check
// both what was on the clipboard for a moment and what is left there at the end.
class MemoryClipboard : public Clipboard {
public:
    std::optional<QString> content;
    QStringList setTexts;

    std::optional<QString> text() override { return content; }
    QCoro::Task<void> setText(QString text) override {
        setTexts << text;
        content = std::move(text);
        co_return;
    }
};

class LoggingInjector : public KeyInjector {
public:
    QStringList events;
    void sendKey(Key key, bool down) override {
        events << QStringLiteral("%1%2").arg(down ? "+" : "-").arg(int(key));
    }
    // This shortcut decides the events of a paste: left Ctrl goes down before V and comes up after
    // it. A different shortcut here needs different expected events in the test.
    KeyShortcut pasteShortcut() const override { return {Key::keyV, {Key::controlLeft}}; }
};

struct Fixture {
    Registry registry;
    std::shared_ptr<LoggingInjector> injector = std::make_shared<LoggingInjector>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();

    Fixture() {
        registry.overrideWithValue<KeyInjector>(keyInjectorProvider, injector);
        registry.overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        registry.overrideWithValue(keyboardPastePauseProvider, std::make_shared<Duration>(1));
        registry.overrideWithValue(shortcutTimingsProvider,
                                   std::make_shared<ShortcutTimings>(ShortcutTimings{{}, {}, {}, {}, {}}));
    }
};

// Must format an event just as LoggingInjector::sendKey does, or the comparison cannot match:
// pressing a key whose int value is 5 gives "+5", releasing it "-5".
QString key(bool down, Key k) {
    return QStringLiteral("%1%2").arg(down ? "+" : "-").arg(int(k));
}

} // namespace

class ReceiverOutputServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keyboardOutputReachesTheEmulator();
    void emulatorHeldUntilDispose();
};

void ReceiverOutputServiceTest::keyboardOutputReachesTheEmulator() {
    Fixture fixture;
    fixture.clipboard->content = QStringLiteral("earlier");
    auto service = fixture.registry.read(receiverOutputServiceProvider);
    runSync(service->emulateKeyboard(
        buildKeyboardOutputSegments(QStringLiteral("Код"), defaultKeyboardCharacterRules(false), true)));
    // The first text set is the one pasted, and the final content shows that the earlier text was
    // put back. The content check alone would also pass if the clipboard had not been touched.
    QCOMPARE(fixture.clipboard->setTexts.first(), QStringLiteral("Код"));
    QCOMPARE(fixture.clipboard->content, std::optional<QString>(QStringLiteral("earlier")));
    const QStringList expected{key(true, Key::controlLeft),  key(true, Key::keyV),  key(false, Key::keyV),
                               key(false, Key::controlLeft), key(true, Key::enter), key(false, Key::enter)};
    QCOMPARE(fixture.injector->events, expected);
}

void ReceiverOutputServiceTest::emulatorHeldUntilDispose() {
    Fixture fixture;
    auto service = fixture.registry.read(receiverOutputServiceProvider);
    runSync(service->emulateKeyboard({KeyboardOutputSegment::ofKey(Key::tab)}));
    // A weak pointer does not keep the emulator alive, and the shared one returned by read() is
    // gone after this statement, so expired() depends on the registry and the service.
    std::weak_ptr<KeyEmulator> emulator = fixture.registry.read(keyEmulatorProvider);

    // The registry lets go of the emulator; the service still holds the one it took.
    fixture.registry.invalidate(keyEmulatorProvider);
    QVERIFY(!emulator.expired());
    // Discarding the entry disposes the service, which drops its reference.
    fixture.registry.invalidate(receiverOutputServiceProvider);
    // `service` is still in scope here, so it is the disposal that drops the reference, not the
    // end of this test's own handle.
    QVERIFY(emulator.expired());
}

QTEST_GUILESS_MAIN(ReceiverOutputServiceTest)
#include "tst_receiver_output_service.moc"
