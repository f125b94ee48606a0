/*
 * Answers the serial port interface from memory, so code that drives a port can run without
 * hardware and be checked afterwards. Operations that can fail go through `call`, which logs them
 * and looks up a scripted failure; that outcome stays the last error until the next such
 * operation. Objects handed out enter one set and leave it when given back, which is how leaks
 * show. A mutex guards the log, the written bytes and that set, but the public script fields can
 * be changed without it, so set them before another thread calls in.
 */
#include "fake_serial_ports.h"

#include <cstring>

namespace {
// Distinct addresses that stand for the library's opaque objects.
char portObject;
char configObject;
char listedPorts[8];
} // namespace

QStringList FakeSerialPorts::calls() const {
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QByteArray FakeSerialPorts::writtenBytes() const {
    QMutexLocker lock(&m_mutex);
    return m_written;
}

int FakeSerialPorts::outstanding() const {
    QMutexLocker lock(&m_mutex);
    return int(m_allocated.size());
}

bool FakeSerialPorts::isOpen() const {
    QMutexLocker lock(&m_mutex);
    return m_open;
}

int FakeSerialPorts::call(const QString& name, const QString& detail) {
    // Takes the mutex itself. QMutex is not recursive by default, so a caller already holding it
    // would deadlock; the functions below lock only after this has returned.
    QMutexLocker lock(&m_mutex);
    // With a detail, `open` in mode 2 is logged as "open(2)". Failures are looked up by the bare
    // name, so one entry fails the call whatever its arguments.
    m_calls << (detail.isEmpty() ? name : name + QLatin1Char('(') + detail + QLatin1Char(')'));
    const auto failure = failures.constFind(name);
    // A call that succeeds clears the last error, so `lastErrorMessage` then returns null.
    m_lastError = failure == failures.constEnd() ? Failure{0, 0, nullptr} : *failure;
    return m_lastError.result;
}

int FakeSerialPorts::listPorts(Port*** list) {
    const int result = call(QStringLiteral("listPorts"));
    if (result != ok)
        return result;
    // Eight names at most plus the null that ends the list. The array is static because the caller
    // goes on using it after the return.
    static Port* entries[9];
    QMutexLocker lock(&m_mutex);
    const int count = int(std::min<qsizetype>(listedNames.size(), 8));
    for (int i = 0; i < count; ++i)
        entries[i] = reinterpret_cast<Port*>(&listedPorts[i]);
    entries[count] = nullptr;
    m_allocated.insert(entries);
    *list = entries;
    return ok;
}

const char* FakeSerialPorts::portName(const Port* port) {
    // The distance from the start of `listedPorts` is the index of the name, so `port` must be an
    // entry that `listPorts` handed out.
    const auto index = reinterpret_cast<const char*>(port) - listedPorts;
    return listedNames.value(index);
}

void FakeSerialPorts::freePortList(Port** list) {
    QMutexLocker lock(&m_mutex);
    // Release functions bypass `call`, so cleaning up after a failure leaves the last error
    // readable.
    m_calls << QStringLiteral("freePortList");
    m_allocated.remove(list);
}

int FakeSerialPorts::portByName(const char* name, Port** port) {
    *port = nullptr;
    const int result = call(QStringLiteral("portByName"), QString::fromUtf8(name));
    if (result == ok) {
        *port = reinterpret_cast<Port*>(&portObject);
        QMutexLocker lock(&m_mutex);
        m_allocated.insert(*port);
    }
    return result;
}

int FakeSerialPorts::open(Port*, int mode) {
    const int result = call(QStringLiteral("open"), QString::number(mode));
    QMutexLocker lock(&m_mutex);
    m_open = result == ok;
    return result;
}

int FakeSerialPorts::newConfig(Config** config) {
    *config = nullptr;
    const int result = call(QStringLiteral("newConfig"));
    if (result == ok) {
        *config = reinterpret_cast<Config*>(&configObject);
        QMutexLocker lock(&m_mutex);
        m_allocated.insert(*config);
    }
    return result;
}

int FakeSerialPorts::setConfigBaudrate(Config*, int baudrate) {
    return call(QStringLiteral("setConfigBaudrate"), QString::number(baudrate));
}

int FakeSerialPorts::setConfigBits(Config*, int bits) {
    return call(QStringLiteral("setConfigBits"), QString::number(bits));
}

int FakeSerialPorts::setConfigParity(Config*, int parity) {
    return call(QStringLiteral("setConfigParity"), QString::number(parity));
}

int FakeSerialPorts::setConfigStopbits(Config*, int stopbits) {
    return call(QStringLiteral("setConfigStopbits"), QString::number(stopbits));
}

int FakeSerialPorts::setConfigFlowcontrol(Config*, int flowControl) {
    return call(QStringLiteral("setConfigFlowcontrol"), QString::number(flowControl));
}

int FakeSerialPorts::setConfig(Port*, const Config*) {
    return call(QStringLiteral("setConfig"));
}

int FakeSerialPorts::blockingWrite(Port*, const void* data, std::size_t size, unsigned int timeoutMs) {
    const int result =
        call(QStringLiteral("blockingWrite"), QStringLiteral("%1,%2").arg(size).arg(timeoutMs));
    // The mutex is free here, so while the hook blocks this thread another one can still read
    // `calls()`.
    if (duringWrite)
        duringWrite();
    if (result != ok)
        return result;
    // The returned count may differ from what is stored. For 5 bytes, a scripted 3 stores and
    // returns 3, -1 stores nothing and returns -1, and 9 stores 5 but returns 9.
    const int written = writeResult.value_or(int(size));
    QMutexLocker lock(&m_mutex);
    m_written.append(static_cast<const char*>(data), std::max(0, std::min(written, int(size))));
    return written;
}

int FakeSerialPorts::drain(Port*) {
    return call(QStringLiteral("drain"));
}

int FakeSerialPorts::close(Port*) {
    const int result = call(QStringLiteral("close"));
    QMutexLocker lock(&m_mutex);
    // Counts as closed even when the close is scripted to fail.
    m_open = false;
    return result;
}

void FakeSerialPorts::freeConfig(Config* config) {
    QMutexLocker lock(&m_mutex);
    m_calls << QStringLiteral("freeConfig");
    m_allocated.remove(config);
}

void FakeSerialPorts::freePort(Port* port) {
    QMutexLocker lock(&m_mutex);
    m_calls << QStringLiteral("freePort");
    m_allocated.remove(port);
}

int FakeSerialPorts::lastErrorCode() {
    QMutexLocker lock(&m_mutex);
    return m_lastError.errorCode;
}

char* FakeSerialPorts::lastErrorMessage() {
    QMutexLocker lock(&m_mutex);
    if (!m_lastError.message)
        return nullptr;
    // Each message is a fresh array, so it has to come back through `freeErrorMessage`, which
    // matches this with `delete[]`.
    char* copy = new char[std::strlen(m_lastError.message) + 1];
    std::strcpy(copy, m_lastError.message);
    m_allocated.insert(copy);
    return copy;
}

void FakeSerialPorts::freeErrorMessage(char* message) {
    QMutexLocker lock(&m_mutex);
    m_allocated.remove(message);
    delete[] message;
}
