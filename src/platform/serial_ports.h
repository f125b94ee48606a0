#pragma once

#include "platform_services.h"

#include <cstddef>

// The library's opaque handles; only pointers pass through this table.
struct sp_port;
struct sp_port_config;

/// Access to the system's serial ports: a thin table of the serial library's calls (libserialport), one
/// operation per library function with the library's arguments and results, so the serial output can be
/// tested against a fake library. The host registers the real table.
///
/// The real table clears the thread's last error before each call, so a last error code other than 0
/// always belongs to the call just made. Call the error getters on the thread that made the failing call.
class SerialPorts : public PlatformService {
public:
    using Port = sp_port;
    using Config = sp_port_config;

    /// The library's return codes (enum sp_return).
    static constexpr int ok = 0;
    static constexpr int errorArgument = -1;
    static constexpr int errorFail = -2;
    static constexpr int errorMemory = -3;
    static constexpr int errorUnsupported = -4;
    /// SP_MODE_WRITE, SP_PARITY_NONE, SP_FLOWCONTROL_NONE.
    static constexpr int modeWrite = 2;
    static constexpr int parityNone = 0;
    static constexpr int flowControlNone = 0;

    virtual int listPorts(Port*** list) = 0;
    /// The port's name as the library holds it (bytes, usually UTF-8), or null.
    virtual const char* portName(const Port* port) = 0;
    virtual void freePortList(Port** list) = 0;
    virtual int portByName(const char* name, Port** port) = 0;
    virtual int open(Port* port, int mode) = 0;
    virtual int newConfig(Config** config) = 0;
    virtual int setConfigBaudrate(Config* config, int baudrate) = 0;
    virtual int setConfigBits(Config* config, int bits) = 0;
    virtual int setConfigParity(Config* config, int parity) = 0;
    virtual int setConfigStopbits(Config* config, int stopbits) = 0;
    virtual int setConfigFlowcontrol(Config* config, int flowControl) = 0;
    virtual int setConfig(Port* port, const Config* config) = 0;
    /// Bytes written (fewer than `size` when the time ran out) or a negative return code.
    virtual int blockingWrite(Port* port, const void* data, std::size_t size, unsigned int timeoutMs) = 0;
    virtual int drain(Port* port) = 0;
    virtual int close(Port* port) = 0;
    virtual void freeConfig(Config* config) = 0;
    virtual void freePort(Port* port) = 0;
    /// The calling thread's last system error code (errno or its platform equivalent).
    virtual int lastErrorCode() = 0;
    /// The text of that error, to be given back with freeErrorMessage; may be null.
    virtual char* lastErrorMessage() = 0;
    virtual void freeErrorMessage(char* message) = 0;
};
