/*
 * Builds the text shown for each kind of failure and extracts such text from arbitrary exceptions.
 * `displayText` is virtual, so `what()` and `displayTextOf` give the subclass's format even
 * through a base reference, and a type without an override shows its bare message.
 * `wrapDisplayText` builds on the same path: the prefix "A: " around a FormatFailure with message
 * "x" gives "A: FormatException: x".
 */
#include "failure.h"

Failure::Failure(QString message)
    : m_message(std::move(message)) {}

Failure::~Failure() = default;

QString Failure::displayText() const {
    return m_message;
}

// The bytes are kept in `m_what` because the caller gets only a pointer; it stays valid until the
// next `what()` on this object or the object's end.
const char* Failure::what() const noexcept {
    m_what = displayText().toUtf8();
    return m_what.constData();
}

QString FormatFailure::displayText() const {
    return QStringLiteral("FormatException: ") + message();
}

QString StateFailure::displayText() const {
    return QStringLiteral("Bad state: ") + message();
}

QString UnsupportedFailure::displayText() const {
    return QStringLiteral("Unsupported operation: ") + message();
}

ConnectionException::ConnectionException(QString message, std::optional<int> attempt,
                                         std::optional<int> maxAttempts, bool willRetry)
    : Failure(std::move(message))
    , m_attempt(attempt)
    , m_maxAttempts(maxAttempts)
    , m_willRetry(willRetry) {}

RelayBackendError::RelayBackendError(std::optional<QString> id, QString code, QString message)
    : Failure(std::move(message))
    , m_id(std::move(id))
    , m_code(std::move(code)) {}

QString RelayBackendError::displayText() const {
    return m_code + QStringLiteral(": ") + message();
}

HttpFailure::HttpFailure(QString message, QString uri)
    : Failure(std::move(message))
    , m_uri(std::move(uri)) {}

QString HttpFailure::displayText() const {
    return QStringLiteral("HttpException: ") + message() + QStringLiteral(", uri = ") + m_uri;
}

SerialPortError::SerialPortError(QString message, int errorCode)
    : Failure(std::move(message))
    , m_errorCode(errorCode) {}

// Message "busy" with code 16 gives "SerialPortError: busy, errno = 16", with code -1
// "SerialPortError: busy"; an empty message with code 5 gives "SerialPortError: errno = 5".
QString SerialPortError::displayText() const {
    const QString code = QString::number(m_errorCode);
    if (message().isEmpty())
        return QStringLiteral("SerialPortError: errno = ") + code;
    QString text = QStringLiteral("SerialPortError: ") + message();
    // -1 means the library had no errno to report.
    if (m_errorCode != -1)
        text += QStringLiteral(", errno = ") + code;
    return text;
}

QString displayTextOf(const std::exception& error) {
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->displayText();
    return QString::fromUtf8(error.what());
}

// Rethrowing is the way to get at the captured object's type. The pointer must not be null, since
// `std::rethrow_exception` requires a captured exception.
QString displayTextOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return displayTextOf(e);
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}

QString wrapDisplayText(const QString& prefix, const std::exception& cause) {
    return prefix + displayTextOf(cause);
}
