#pragma once

#include "platform/serial_ports.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <functional>

/// A scripted serial library: records every call, fails the calls a test names, and tracks which port
/// objects, configurations and error messages are still allocated. Safe to call from the worker thread.
class FakeSerialPorts : public SerialPorts {
public:
    struct Failure {
        int result = errorFail;
        int errorCode = 5;
        /// Null makes the library report no message at all.
        const char* message = "Input/output error";
    };

    /// Calls by name ("open", "setConfigBits", ...) that fail, and how.
    QHash<QString, Failure> failures;
    /// Names listPorts reports; a null entry is a port without a name.
    QList<const char*> listedNames;
    /// What blockingWrite returns; by default every byte was written.
    std::optional<int> writeResult;
    /// Runs inside blockingWrite (on the calling thread), e.g. to block it.
    std::function<void()> duringWrite;

    [[nodiscard]] QStringList calls() const;
    [[nodiscard]] QByteArray writtenBytes() const;
    /// Port objects, configurations, port lists and messages not given back yet.
    [[nodiscard]] int outstanding() const;
    [[nodiscard]] bool isOpen() const;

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

private:
    /// Logs the call and returns its scripted result, setting the last error like the real table does.
    int call(const QString& name, const QString& detail = {});

    mutable QMutex m_mutex;
    QStringList m_calls;
    QByteArray m_written;
    QSet<const void*> m_allocated;
    bool m_open = false;
    Failure m_lastError{0, 0, nullptr};
    QList<QByteArray> m_portNames;
};
