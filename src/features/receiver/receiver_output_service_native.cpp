/*
 * Forwards the receiver's output requests to three back-ends: serial port writes, the native API
 * call and keyboard injection. The first two are thin hand-offs that return the back-end's own
 * task, while keyboard output first gathers its collaborators from the registry. The provider at
 * the end builds the service and ties its `dispose` to the registry entry.
 */
#include "receiver_output_service_native.h"

#include "base/failure.h"
#include "core/providers/clipboard_provider.h"
#include "keypress_sim/keyboard_output.h"

ReceiverOutputService::~ReceiverOutputService() = default;

NativeReceiverOutputService::NativeReceiverOutputService(std::shared_ptr<SerialPorts> serialPorts,
                                                         NativeApiLimits nativeApiLimits, Registry* registry)
    : m_serialPortOutput(std::move(serialPorts))
    , m_nativeApiLimits(nativeApiLimits)
    , m_registry(registry) {}

NativeReceiverOutputService::~NativeReceiverOutputService() = default;

QStringList NativeReceiverOutputService::getAvailableSerialPorts() {
    return m_serialPortOutput.availablePorts();
}

QCoro::Task<void> NativeReceiverOutputService::writeToSerialPort(QString portName, QString text) {
    return m_serialPortOutput.write(std::move(portName), std::move(text));
}

QCoro::Task<void> NativeReceiverOutputService::sendToNativeApi(QString endpoint, QString text) {
    return ::sendToNativeApi(std::move(endpoint), std::move(text), m_nativeApiLimits);
}

// Being a coroutine, this reports a missing registry through the returned task, so the caller sees
// the failure when it awaits.
QCoro::Task<void> NativeReceiverOutputService::emulateKeyboard(QList<KeyboardOutputSegment> segments) {
    if (!m_registry)
        throw StateFailure(QStringLiteral("Эмуляция клавиатуры не подключена"));
    // The injector is taken on the first keyboard output and held until dispose.
    if (!m_keyEmulator)
        m_keyEmulator = m_registry->read(keyEmulatorProvider);
    // The local shared pointer keeps the injector alive across the await below, even if `dispose`
    // clears the member while keys are still being sent. Nothing after the await touches the
    // service's members.
    auto emulator = m_keyEmulator;
    auto clipboard = m_registry->read(clipboardProvider);
    const Duration pastePause = *m_registry->read(keyboardPastePauseProvider);
    co_await ::emulateKeyboard(std::move(segments), std::move(emulator), std::move(clipboard), pastePause);
}

void NativeReceiverOutputService::dispose() {
    m_keyEmulator.reset();
}

std::shared_ptr<ReceiverOutputService> createReceiverOutputService(ProviderRef& ref) {
    return std::make_shared<NativeReceiverOutputService>(ref.read(serialPortsProvider),
                                                         NativeApiLimits::fromRegistry(ref), &ref.registry());
}

const Provider<ReceiverOutputService> receiverOutputServiceProvider{
    QStringLiteral("receiverOutputServiceProvider"), [](ProviderRef& ref) {
        auto service = createReceiverOutputService(ref);
        // The hook holds a weak pointer, so it does not itself extend the service's life; if the
        // service is already gone, there is nothing to dispose.
        ref.onDispose([weak = std::weak_ptr<ReceiverOutputService>(service)] {
            if (auto alive = weak.lock())
                alive->dispose();
        });
        return service;
    }};
