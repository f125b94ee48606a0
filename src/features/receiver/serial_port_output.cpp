#include "serial_port_output.h"

#include "base/failure.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/platform_services.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int baudRate = 9600;
constexpr int dataBits = 8;
constexpr int stopBits = 1;
constexpr unsigned int writeTimeoutMs = 1000;

/// The library's texts are UTF-8 on every current system; anything else is read as Latin-1.
QString libraryText(const char* bytes) {
    const QByteArrayView view(bytes);
    if (auto text = decodeUtf8Strict(view))
        return *text;
    return QString::fromLatin1(view);
}

/// The library's last error as it stands right after a failed call. Absent when no error was recorded.
std::optional<SerialPortError> lastLibraryError(SerialPorts& library) {
    const int code = library.lastErrorCode();
    if (code == 0)
        return std::nullopt;
    char* message = library.lastErrorMessage();
    QString text = message ? libraryText(message) : QString();
    if (message)
        library.freeErrorMessage(message);
    return SerialPortError(std::move(text), code);
}

QString returnCodeText(int result) {
    switch (result) {
    case SerialPorts::errorArgument:
        return QStringLiteral("Invalid arguments");
    case SerialPorts::errorFail:
        return QStringLiteral("System error");
    case SerialPorts::errorMemory:
        return QStringLiteral("Memory allocation failed");
    case SerialPorts::errorUnsupported:
        return QStringLiteral("Operation not supported");
    default:
        return QStringLiteral("Error %1").arg(result);
    }
}

/// Checks a call that must succeed before the write can go on. A negative result is always a failure: a
/// port object or configuration that the library did not make cannot be used, even when it recorded no
/// system error (then the return code itself is the message, without an errno).
void check(SerialPorts& library, int result) {
    if (result >= 0)
        return;
    if (auto error = lastLibraryError(library))
        throw *error;
    throw SerialPortError(returnCodeText(result), -1);
}

/// Closes and frees on every way out of a write, in the library's order: close, configuration, port.
struct PortResources {
    SerialPorts& library;
    SerialPorts::Port* port = nullptr;
    SerialPorts::Config* config = nullptr;
    bool opened = false;

    ~PortResources() {
        if (opened)
            library.close(port);
        if (config)
            library.freeConfig(config);
        if (port)
            library.freePort(port);
    }
};

/// Compares two digit runs as non-negative integers of any length.
int compareDigits(QStringView a, QStringView b) {
    const auto significant = [](QStringView digits) {
        qsizetype start = 0;
        while (start < digits.size() - 1 && digits[start] == u'0')
            ++start;
        return digits.mid(start);
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

const Provider<SerialPorts> serialPortsProvider{QStringLiteral("serialPortsProvider"), [](ProviderRef&) {
                                                    return PlatformServices::find<SerialPorts>(
                                                        QString::fromLatin1(ServiceName::serialPorts));
                                                }};

int comparePortNames(QStringView a, QStringView b) {
    static const QRegularExpression numbered(QStringLiteral("^(.*?)([0-9]+)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    const auto matchA = numbered.match(a.toString());
    const auto matchB = numbered.match(b.toString());
    if (!matchA.hasMatch() || !matchB.hasMatch())
        return sign(a.toString().toLower().compare(b.toString().toLower()));
    const int prefixOrder =
        matchA.capturedView(1).toString().toLower().compare(matchB.capturedView(1).toString().toLower());
    if (prefixOrder != 0)
        return sign(prefixOrder);
    return compareDigits(matchA.capturedView(2), matchB.capturedView(2));
}

void writeCodeToSerialPort(SerialPorts& library, const QString& portName, const QString& code) {
    const QString name = trimmed(portName);
    if (name.isEmpty())
        throw FormatFailure(QStringLiteral("Не выбран последовательный порт"));

    PortResources resources{library};
    check(library, library.portByName(name.toUtf8().constData(), &resources.port));

    if (library.open(resources.port, SerialPorts::modeWrite) != SerialPorts::ok) {
        const auto error = lastLibraryError(library);
        const QString reason = error && !error->message().isEmpty() ? error->displayText()
                                                                    : QStringLiteral("неизвестная ошибка");
        throw StateFailure(QStringLiteral("Не удалось открыть ") + name + QStringLiteral(": ") + reason);
    }
    resources.opened = true;

    check(library, library.newConfig(&resources.config));
    check(library, library.setConfigBaudrate(resources.config, baudRate));
    check(library, library.setConfigBits(resources.config, dataBits));
    check(library, library.setConfigParity(resources.config, SerialPorts::parityNone));
    check(library, library.setConfigStopbits(resources.config, stopBits));
    check(library, library.setConfigFlowcontrol(resources.config, SerialPorts::flowControlNone));
    check(library, library.setConfig(resources.port, resources.config));

    const QByteArray bytes = (code + QStringLiteral("\r\n")).toUtf8();
    const int written =
        library.blockingWrite(resources.port, bytes.constData(), std::size_t(bytes.size()), writeTimeoutMs);
    // A negative result without a recorded error is reported as the count it is.
    if (written < 0) {
        if (auto error = lastLibraryError(library))
            throw *error;
    }
    if (written != bytes.size())
        throw StateFailure(
            QStringLiteral("В %1 записано %2 из %3 байт").arg(name).arg(written).arg(bytes.size()));

    library.drain(resources.port);
}

SerialPortOutput::SerialPortOutput(std::shared_ptr<SerialPorts> library)
    : m_library(std::move(library))
    , m_worker(std::make_shared<QThreadPool>()) {
    // One worker: writes reach the line strictly one after another, in the order they were started.
    m_worker->setMaxThreadCount(1);
}

SerialPortOutput::~SerialPortOutput() = default;

std::shared_ptr<SerialPorts> SerialPortOutput::library() const {
    if (m_library)
        return m_library;
    return PlatformServices::get<SerialPorts>(QString::fromLatin1(ServiceName::serialPorts));
}

QStringList SerialPortOutput::availablePorts() const {
    const auto serial = library();
    SerialPorts::Port** list = nullptr;
    if (serial->listPorts(&list) != SerialPorts::ok) {
        if (auto error = lastLibraryError(*serial))
            throw *error;
        return {};
    }
    QStringList names;
    for (auto** entry = list; entry && *entry; ++entry) {
        const char* name = serial->portName(*entry);
        if (name && *name)
            names.append(libraryText(name));
    }
    serial->freePortList(list);

    // Insertion sort: stable, and safe even where the natural order is not transitive
    // (a2 < a10 < a1x < a2), which would make std::sort read out of bounds.
    for (qsizetype i = 1; i < names.size(); ++i) {
        for (qsizetype j = i; j > 0 && comparePortNames(names[j], names[j - 1]) < 0; --j)
            names.swapItemsAt(j, j - 1);
    }
    return names;
}

QCoro::Task<void> SerialPortOutput::write(QString portName, QString code) const {
    // The frame keeps the library and the worker alive even if this output is destroyed meanwhile.
    auto serial = library();
    auto worker = m_worker;
    QFuture<std::exception_ptr> done = QtConcurrent::run(worker.get(), [serial, portName, code] {
        try {
            writeCodeToSerialPort(*serial, portName, code);
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr error = co_await done;
    if (error)
        std::rethrow_exception(error);
}
