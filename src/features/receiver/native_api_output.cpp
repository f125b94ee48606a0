#include "native_api_output.h"

#include "base/failure.h"
#include "base/json.h"
#include "base/text.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace {

QString addressHint() {
    return QStringLiteral("Укажите HTTP-адрес, например http://127.0.0.1:17681/scan");
}

/// The port of an authority given as digits, whatever its size: QUrl refuses ports above 65535 outright,
/// and those must be told apart from texts that are no URL at all.
struct PortPart {
    QString textWithValidPort;
    std::optional<QString> digits;
};

PortPart splitNumericPort(const QString& text) {
    static const QRegularExpression authorityPort(QStringLiteral(
        R"(^([A-Za-z][A-Za-z0-9+.\-]*://(?:[^@/?#]*@)?(?:\[[^\]/?#]*\]|[^:/?#@\[\]]*)):([0-9]+)(?=[/?#]|$))"));
    const auto match = authorityPort.match(text);
    if (!match.hasMatch())
        return {text, std::nullopt};
    return {match.captured(1) + QStringLiteral(":1") + text.mid(match.capturedEnd(0)), match.captured(2)};
}

/// The port the digits give when it lies in 1..65535.
std::optional<int> validPort(const QString& digits) {
    QStringView significant(digits);
    while (significant.size() > 1 && significant.front() == u'0')
        significant = significant.mid(1);
    if (significant.size() > 5)
        return std::nullopt;
    const int port = significant.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString durationText(Duration limit) {
    if (limit.count() % 1000 == 0)
        return QStringLiteral("%1 с").arg(limit.count() / 1000);
    return QStringLiteral("%1 мс").arg(limit.count());
}

enum class Deadline { none, connect, open, response, exchange };

QString timeoutText(Deadline deadline, const QString& uri, const NativeApiLimits& limits) {
    switch (deadline) {
    case Deadline::connect:
        return QStringLiteral("Не удалось подключиться к %1 за %2").arg(uri, durationText(limits.connect));
    case Deadline::open:
        return QStringLiteral("Не удалось открыть запрос к %1 за %2").arg(uri, durationText(limits.open));
    case Deadline::exchange:
        return QStringLiteral("Нет полного ответа от %1 за %2").arg(uri, durationText(limits.exchange));
    case Deadline::response:
    case Deadline::none:
        break;
    }
    return QStringLiteral("Нет ответа от %1 за %2").arg(uri, durationText(limits.response));
}

/// Drops the manager's connections on the way out, so no connection outlives its one request.
struct ConnectionCloser {
    QNetworkAccessManager& manager;
    ~ConnectionCloser() { manager.clearConnectionCache(); }
};

QTimer* deadlineTimer(QObject* parent) {
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

} // namespace

const Provider<Duration> nativeApiConnectTimeoutProvider =
    durationProvider(QStringLiteral("nativeApiConnectTimeoutProvider"), std::chrono::seconds(3));
const Provider<Duration> nativeApiOpenTimeoutProvider =
    durationProvider(QStringLiteral("nativeApiOpenTimeoutProvider"), std::chrono::seconds(3));
const Provider<Duration> nativeApiResponseTimeoutProvider =
    durationProvider(QStringLiteral("nativeApiResponseTimeoutProvider"), std::chrono::seconds(5));
const Provider<Duration> nativeApiExchangeTimeoutProvider =
    durationProvider(QStringLiteral("nativeApiExchangeTimeoutProvider"), std::chrono::seconds(10));

NativeApiLimits NativeApiLimits::fromRegistry(ProviderRef& ref) {
    return {*ref.read(nativeApiConnectTimeoutProvider), *ref.read(nativeApiOpenTimeoutProvider),
            *ref.read(nativeApiResponseTimeoutProvider), *ref.read(nativeApiExchangeTimeoutProvider)};
}

QUrl parseNativeApiEndpoint(QStringView text) {
    const PortPart port = splitNumericPort(trimmed(text));
    QUrl url(port.textWithValidPort, QUrl::TolerantMode);
    if (!url.isValid())
        throw FormatFailure(addressHint());
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        throw FormatFailure(addressHint());
    if (url.host().isEmpty())
        throw FormatFailure(addressHint());
    if (!url.userInfo().isEmpty() || !url.fragment().isEmpty())
        throw FormatFailure(QStringLiteral("Адрес не должен содержать логин или фрагмент"));
    if (port.digits) {
        const auto number = validPort(*port.digits);
        if (!number)
            throw FormatFailure(QStringLiteral("Порт должен быть в диапазоне 1–65535"));
        url.setPort(*number);
    }

    url.setScheme(scheme);
    // Empty user information or fragment markers ("http://@host", "…#") carry nothing; drop them.
    url.setUserInfo(QString());
    url.setFragment(QString());
    if ((scheme == u"http" && url.port() == 80) || (scheme == u"https" && url.port() == 443))
        url.setPort(-1);
    if (url.path().isEmpty() || url.path() == u"/")
        url.setPath(QStringLiteral("/scan"));
    return url;
}

QString nativeApiEndpointText(const QUrl& endpoint) {
    return endpoint.toString(QUrl::FullyEncoded);
}

QCoro::Task<void> sendToNativeApi(QString endpoint, QString code, NativeApiLimits limits) {
    const QUrl url = parseNativeApiEndpoint(endpoint);
    const QString uri = nativeApiEndpointText(url);

    Json body = Json::object();
    body["data"] = code.toUtf8().toBase64().toStdString();
    body["encoding"] = "base64";

    // A manager of its own per code: a fresh connection every time, gone with the manager.
    QNetworkAccessManager manager;
    ConnectionCloser closer{manager};
    manager.setProxy(QNetworkProxy::NoProxy);
    // Redirect answers are not followed; they reach the status check and fail there.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    request.setRawHeader(QByteArrayLiteral("accept"), QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    std::unique_ptr<QNetworkReply> reply(manager.post(request, compactJsonBytes(body)));
    // QNetworkAccessManager's own transfer timeout restarts on every byte; these are hard deadlines.
    Deadline expired = Deadline::none;
    bool bodyTooLong = false;
    QByteArray answer;
    const auto stop = [reply = reply.get()] {
        // Safe inside the reply's own signals: the coroutine resumes on `finished` through a queued call.
        reply->abort();
    };
    const auto expire = [&expired, &stop](Deadline deadline) {
        if (expired == Deadline::none) {
            expired = deadline;
            stop();
        }
    };
    const auto readAnswer = [&] {
        while (!bodyTooLong && reply->bytesAvailable() > 0) {
            answer += reply->read(maxNativeApiResponseBodyBytes + 1 - answer.size());
            if (answer.size() > maxNativeApiResponseBodyBytes) {
                bodyTooLong = true;
                stop();
            }
        }
    };
    QObject guard;
    QTimer* openTimer = deadlineTimer(&guard);
    QTimer* connectTimer = deadlineTimer(&guard);
    QTimer* responseTimer = deadlineTimer(&guard);
    QTimer* exchangeTimer = deadlineTimer(&guard);
    QObject::connect(openTimer, &QTimer::timeout, &guard, [&] { expire(Deadline::open); });
    QObject::connect(connectTimer, &QTimer::timeout, &guard, [&] { expire(Deadline::connect); });
    QObject::connect(responseTimer, &QTimer::timeout, &guard, [&] { expire(Deadline::response); });
    QObject::connect(exchangeTimer, &QTimer::timeout, &guard, [&] { expire(Deadline::exchange); });
    bool connecting = false;
    bool sent = false;
    QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, &guard, [&] {
        // Qt's HTTP thread then takes in no more of the answer than may be read; the rest stays in the
        // socket until the cut. (Set any earlier, before the request has started, it would not reach it.)
        reply->setReadBufferSize(maxNativeApiResponseBodyBytes + 1);
        if (!connecting && !sent) {
            connecting = true;
            connectTimer->start(limits.connect);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &guard, [&] {
        openTimer->stop();
        connectTimer->stop();
        if (!sent) {
            sent = true;
            responseTimer->start(limits.response);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &guard, [&] {
        openTimer->stop();
        connectTimer->stop();
        responseTimer->stop();
        // An answer that announces more than may be read is cut off before its body.
        bool known = false;
        const qlonglong length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxNativeApiResponseBodyBytes && !bodyTooLong) {
            bodyTooLong = true;
            stop();
        }
    });
    QObject::connect(reply.get(), &QIODevice::readyRead, &guard, readAnswer);
    openTimer->start(limits.open);
    exchangeTimer->start(limits.exchange);

    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    openTimer->stop();
    connectTimer->stop();
    responseTimer->stop();
    exchangeTimer->stop();
    readAnswer();

    // Checked first: a deadline may still run out between the cut and the coroutine's resumption.
    if (bodyTooLong)
        throw FormatFailure(QStringLiteral("Ответ %1 длиннее 64 КиБ").arg(uri));
    if (expired != Deadline::none)
        throw TimeoutFailure(timeoutText(expired, uri, limits));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw PlatformFailure(reply->error() != QNetworkReply::NoError
                                  ? reply->errorString()
                                  : QStringLiteral("Нет ответа от %1").arg(uri));
    }

    const auto text = decodeUtf8Strict(answer);
    if (!text)
        throw FormatFailure(QStringLiteral("Ответ %1 не в кодировке UTF-8").arg(uri));
    const int statusCode = status.toInt();
    if (statusCode >= 200 && statusCode <= 299)
        co_return;
    QString message = QStringLiteral("HTTP %1").arg(statusCode);
    if (const QString detail = trimmed(*text); !detail.isEmpty())
        message += QStringLiteral(": ") + detail;
    throw HttpFailure(message, uri);
}
