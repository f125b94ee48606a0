#pragma once

#include "base/registry.h"
#include "native_api_output.h"
#include "receiver_output_contract.h"
#include "serial_port_output.h"

#include <memory>

class KeyEmulator;

/// The output back-ends of the desktop platforms: serial ports through the serial library table, the
/// 1С Native API over HTTP, and keyboard injection.
class NativeReceiverOutputService : public ReceiverOutputService {
public:
    /// `serialPorts` may be null: the host's registered table is then looked up on use. `registry` serves
    /// the keyboard output (injector, clipboard, paste pause) and must outlive the service; without it the
    /// keyboard output fails.
    NativeReceiverOutputService(std::shared_ptr<SerialPorts> serialPorts, NativeApiLimits nativeApiLimits,
                                Registry* registry);
    ~NativeReceiverOutputService() override;

    [[nodiscard]] QStringList getAvailableSerialPorts() override;
    QCoro::Task<void> writeToSerialPort(QString portName, QString text) override;
    QCoro::Task<void> sendToNativeApi(QString endpoint, QString text) override;
    QCoro::Task<void> emulateKeyboard(QList<KeyboardOutputSegment> segments) override;
    void dispose() override;

private:
    SerialPortOutput m_serialPortOutput;
    NativeApiLimits m_nativeApiLimits;
    Registry* m_registry;
    std::shared_ptr<KeyEmulator> m_keyEmulator;
};

/// The output service for this platform, wired to the registry's entries.
[[nodiscard]] std::shared_ptr<ReceiverOutputService> createReceiverOutputService(ProviderRef& ref);

/// The receiver's output back-ends; disposed when the registry discards the entry.
extern const Provider<ReceiverOutputService> receiverOutputServiceProvider;
