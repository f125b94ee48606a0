#pragma once

#include "platform/serial_ports.h"

/// The serial port table backed by libserialport. Each call first clears the thread's last system error,
/// so a non-zero last error code afterwards is the call's own and never a stale one.
class LibSerialPorts : public SerialPorts {
public:
    int listPorts(Port*** list) override;
    const char* portName(const Port* port) override;
    void freePortList(Port** list) override;
    int portByName(const char* name, Port** port) override;
    int open(Port* port, int mode) override;
    int newConfig(Config** config) override;
    int setConfigBaudrate(Config* config, int baudrate) override;
    int setConfigBits(Config* config, int bits) override;
    int setConfigParity(Config* config, int parity) override;
    int setConfigStopbits(Config* config, int stopbits) override;
    int setConfigFlowcontrol(Config* config, int flowControl) override;
    int setConfig(Port* port, const Config* config) override;
    int blockingWrite(Port* port, const void* data, std::size_t size, unsigned int timeoutMs) override;
    int drain(Port* port) override;
    int close(Port* port) override;
    void freeConfig(Config* config) override;
    void freePort(Port* port) override;
    int lastErrorCode() override;
    char* lastErrorMessage() override;
    void freeErrorMessage(char* message) override;
};
