#pragma once

#include "base/timing.h"

#include <QCoroTask>
#include <QString>
#include <QStringView>
#include <QUrl>

/// The endpoint of the Quillpost component inside 1С when none was set.
inline constexpr auto defaultNativeApiEndpoint = "http://127.0.0.1:17681/scan";

/// How long the connection to the endpoint may take: 3 s.
extern const Provider<Duration> nativeApiConnectTimeoutProvider;
/// How long opening the request (connecting and sending it) may take: 3 s.
extern const Provider<Duration> nativeApiOpenTimeoutProvider;
/// How long the endpoint may take from the sent request to the response head: 5 s.
extern const Provider<Duration> nativeApiResponseTimeoutProvider;
/// How long the whole exchange may take, from opening the request to the last byte of the answer: 10 s.
/// A response head in time does not let an endpoint hold the output queue with a body that never ends.
extern const Provider<Duration> nativeApiExchangeTimeoutProvider;

/// The most of a response body that is read; a longer answer is cut off and the output fails.
inline constexpr qsizetype maxNativeApiResponseBodyBytes = 64 * 1024;

/// The time limits of one request to the endpoint.
struct NativeApiLimits {
    Duration connect = std::chrono::seconds(3);
    Duration open = std::chrono::seconds(3);
    Duration response = std::chrono::seconds(5);
    Duration exchange = std::chrono::seconds(10);

    /// The limits as the registry holds them.
    [[nodiscard]] static NativeApiLimits fromRegistry(ProviderRef& ref);
};

/// Validates and normalises an endpoint as typed or stored: an http or https URL with a host, without
/// user information or fragment, with a port from 1 to 65535 if any; scheme and host in lower case, the
/// scheme's default port dropped, and the path "/scan" when it is empty or "/". Throws FormatFailure with
/// the text to show otherwise.
[[nodiscard]] QUrl parseNativeApiEndpoint(QStringView text);

/// The endpoint's canonical text, as stored and shown.
[[nodiscard]] QString nativeApiEndpointText(const QUrl& endpoint);

/// Posts one code to the endpoint as {"data": Base64 of its UTF-8 bytes, "encoding": "base64"} over a
/// connection of its own, closed as soon as the answer is in. Completes on a 2xx status. Throws
/// FormatFailure for an invalid endpoint or a response body that is not UTF-8 or longer than
/// `maxNativeApiResponseBodyBytes`, TimeoutFailure when a time limit runs out, PlatformFailure for network
/// failures and HttpFailure for any other status.
QCoro::Task<void> sendToNativeApi(QString endpoint, QString code, NativeApiLimits limits);
