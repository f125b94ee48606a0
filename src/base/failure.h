#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

/// Base of every failure the program raises. Screens show `displayText()`; every display-text format of
/// the program lives in this header and its source, so one table test can hold them all.
class Failure : public std::exception {
public:
    explicit Failure(QString message);
    ~Failure() override;

    [[nodiscard]] const QString& message() const { return m_message; }
    /// The text a screen shows for this failure.
    [[nodiscard]] virtual QString displayText() const;
    const char* what() const noexcept override;

private:
    QString m_message;
    mutable QByteArray m_what;
};

/// The program's own refusal of malformed input: "FormatException: <message>".
class FormatFailure : public Failure {
public:
    using Failure::Failure;
    [[nodiscard]] QString displayText() const override;
};

/// An operation attempted in a state that does not allow it: "Bad state: <message>".
class StateFailure : public Failure {
public:
    using Failure::Failure;
    [[nodiscard]] QString displayText() const override;
};

/// An operation this platform or build does not offer: "Unsupported operation: <message>".
class UnsupportedFailure : public Failure {
public:
    using Failure::Failure;
    [[nodiscard]] QString displayText() const override;
};

/// A failure reported by the platform itself (network, time-out, decoder); shown as its own description.
class PlatformFailure : public Failure {
public:
    using Failure::Failure;
};

/// A time limit ran out; the description names what was waited for and for how long.
class TimeoutFailure : public PlatformFailure {
public:
    using PlatformFailure::PlatformFailure;
};

/// Failure of the relay connection; shown as its message. Extra fields describe the attempt it ended.
class ConnectionException : public Failure {
public:
    explicit ConnectionException(QString message, std::optional<int> attempt = std::nullopt,
                                 std::optional<int> maxAttempts = std::nullopt, bool willRetry = false);

    [[nodiscard]] std::optional<int> attempt() const { return m_attempt; }
    [[nodiscard]] std::optional<int> maxAttempts() const { return m_maxAttempts; }
    [[nodiscard]] bool willRetry() const { return m_willRetry; }

private:
    std::optional<int> m_attempt;
    std::optional<int> m_maxAttempts;
    bool m_willRetry;
};

/// Failure of the version-policy request; shown as its message.
class ClientPolicyException : public Failure {
public:
    using Failure::Failure;
};

/// An error reported by the relay (or made by the client about a relay message): "<code>: <message>".
class RelayBackendError : public Failure {
public:
    RelayBackendError(std::optional<QString> id, QString code, QString message);

    [[nodiscard]] const std::optional<QString>& id() const { return m_id; }
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] QString displayText() const override;

private:
    std::optional<QString> m_id;
    QString m_code;
};

/// A status outside 2xx from an HTTP endpoint: "HttpException: <message>, uri = <uri>".
class HttpFailure : public Failure {
public:
    HttpFailure(QString message, QString uri);

    [[nodiscard]] const QString& uri() const { return m_uri; }
    [[nodiscard]] QString displayText() const override;

private:
    QString m_uri;
};

/// A failure of the serial port library: "SerialPortError: <message>, errno = <code>", with the
/// parts left out that the library did not fill (empty message, code -1).
class SerialPortError : public Failure {
public:
    SerialPortError(QString message, int errorCode);

    [[nodiscard]] int errorCode() const { return m_errorCode; }
    [[nodiscard]] QString displayText() const override;

private:
    int m_errorCode;
};

/// The display text of any exception: a Failure's own, otherwise the exception's description.
[[nodiscard]] QString displayTextOf(const std::exception& error);
/// The display text of a captured exception (also for exceptions not derived from std::exception).
[[nodiscard]] QString displayTextOf(const std::exception_ptr& error);
/// A wrapping failure's text: the fixed prefix followed by the cause's display text.
[[nodiscard]] QString wrapDisplayText(const QString& prefix, const std::exception& cause);
