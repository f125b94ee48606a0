/*
 * Hands each serial port call to libserialport, turning plain int arguments into the library's
 * enums and its status back into an int. Calls that return a status go through one wrapper that
 * zeroes the system's last error first. Those that free something, read a port's name or read the
 * error go direct, so they do not clear the error of a call that failed before them. No state is
 * kept here: ports, configs and lists stay with the caller, who gives each to its free call.
 */
#include "serial_ports_libserialport.h"

#include <libserialport.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {
// libserialport leaves the last error alone on argument errors, so without this a failed call could be
// reported with the errno of some earlier, unrelated call.
void clearLastError() {
#ifdef _WIN32
    SetLastError(0);
#else
    errno = 0;
#endif
}

// Clears and calls on the same thread, since the last error is kept per thread. The library's
// statuses are 0 for success and negative for failure, so the int can be tested by its sign.
template <class Call> int checked(Call call) {
    clearLastError();
    return int(call());
}
} // namespace

int LibSerialPorts::listPorts(Port*** list) {
    return checked([&] { return sp_list_ports(list); });
}

const char* LibSerialPorts::portName(const Port* port) {
    return sp_get_port_name(port);
}

void LibSerialPorts::freePortList(Port** list) {
    sp_free_port_list(list);
}

int LibSerialPorts::portByName(const char* name, Port** port) {
    return checked([&] { return sp_get_port_by_name(name, port); });
}

int LibSerialPorts::open(Port* port, int mode) {
    return checked([&] { return sp_open(port, sp_mode(mode)); });
}

int LibSerialPorts::newConfig(Config** config) {
    return checked([&] { return sp_new_config(config); });
}

int LibSerialPorts::setConfigBaudrate(Config* config, int baudrate) {
    return checked([&] { return sp_set_config_baudrate(config, baudrate); });
}

int LibSerialPorts::setConfigBits(Config* config, int bits) {
    return checked([&] { return sp_set_config_bits(config, bits); });
}

int LibSerialPorts::setConfigParity(Config* config, int parity) {
    return checked([&] { return sp_set_config_parity(config, sp_parity(parity)); });
}

int LibSerialPorts::setConfigStopbits(Config* config, int stopbits) {
    return checked([&] { return sp_set_config_stopbits(config, stopbits); });
}

int LibSerialPorts::setConfigFlowcontrol(Config* config, int flowControl) {
    return checked([&] { return sp_set_config_flowcontrol(config, sp_flowcontrol(flowControl)); });
}

int LibSerialPorts::setConfig(Port* port, const Config* config) {
    return checked([&] { return sp_set_config(port, config); });
}

// A result of 0 or more is the number of bytes written, less than `size` if the time ran out
// first. libserialport takes a timeout of 0 as no limit.
int LibSerialPorts::blockingWrite(Port* port, const void* data, std::size_t size, unsigned int timeoutMs) {
    return checked([&] { return sp_blocking_write(port, data, size, timeoutMs); });
}

int LibSerialPorts::drain(Port* port) {
    return checked([&] { return sp_drain(port); });
}

int LibSerialPorts::close(Port* port) {
    return checked([&] { return sp_close(port); });
}

void LibSerialPorts::freeConfig(Config* config) {
    sp_free_config(config);
}

void LibSerialPorts::freePort(Port* port) {
    sp_free_port(port);
}

// Must stay outside checked(): clearing first would wipe the code being asked for.
int LibSerialPorts::lastErrorCode() {
    return sp_last_error_code();
}

// The library allocates the text; it goes back through freeErrorMessage().
char* LibSerialPorts::lastErrorMessage() {
    return sp_last_error_message();
}

void LibSerialPorts::freeErrorMessage(char* message) {
    sp_free_error_message(message);
}
