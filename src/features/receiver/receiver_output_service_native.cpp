#include "receiver_output_service_native.h"

#include "core/failure.h"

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

QCoro::Task<void> NativeReceiverOutputService::emulateKeyboard(QList<KeyboardOutputSegment> segments) {
    // TODO: delegate to the keyboard output of keypress_sim once it lands.
    Q_UNUSED(segments);
    Q_UNUSED(m_registry);
    throw UnsupportedFailure(QStringLiteral("Эмуляция клавиатуры недоступна"));
    co_return;
}

void NativeReceiverOutputService::dispose() {}

std::shared_ptr<ReceiverOutputService> createReceiverOutputService(ProviderRef& ref) {
    return std::make_shared<NativeReceiverOutputService>(ref.read(serialPortsProvider),
                                                         NativeApiLimits::fromRegistry(ref), &ref.registry());
}

const Provider<ReceiverOutputService> receiverOutputServiceProvider{
    QStringLiteral("receiverOutputServiceProvider"), [](ProviderRef& ref) {
        auto service = createReceiverOutputService(ref);
        ref.onDispose([weak = std::weak_ptr<ReceiverOutputService>(service)] {
            if (auto alive = weak.lock())
                alive->dispose();
        });
        return service;
    }};
