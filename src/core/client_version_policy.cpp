/*
 * Asks a version service over HTTPS whether this build is still served. Package information and
 * the platform become metadata, the metadata becomes the query of a GET request, and the JSON
 * answer becomes a policy or an exception. The three registry entries at the end tie this
 * together: one holds the time limit, one builds the metadata loader, and one builds the policy
 * loader around an HTTP client that its calls share. Discarding the policy loader's entry marks
 * that client closed, which the loader checks before each request.
 */
#include "client_version_policy.h"

#include "base/failure.h"
#include "base/one_shot.h"
#include "base/text.h"
#include "core/providers/device_platform_provider.h"
#include "core/providers/relay_protocol.h"
#include "core/service_host.h"
#include "platform/package_info.h"
#include "platform/platform_services.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {
QString percentEncoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

/// True when the reply carries an HTTP answer whose body should be read; QNetworkReply reports 4xx and
/// 5xx statuses as errors of its own, which are not failures of the request here.
bool isHttpAnswer(const QNetworkReply& reply) {
    // Without a status code no HTTP response arrived, as when the host name cannot be resolved or
    // the connection is refused.
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const int error = reply.error();
    // Qt reports status 400 as ProtocolInvalidOperationError, 404 within the content range and 503
    // within the server range. Other errors, such as a connection that broke after the status
    // line, make the reply a network failure although it has a status.
    return error == QNetworkReply::NoError || error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QCoro::Task<ClientMetadata> loadClientMetadata(DevicePlatform platform) {
    // Without a registered package service the values the application was built with apply.
    const auto registered =
        PlatformServices::find<PackageInfo>(QString::fromLatin1(ServiceName::packageInfo));
    if (registered)
        co_return readClientMetadata(*registered, platform);
    co_return readClientMetadata(BuildPackageInfo(), platform);
}

/// The policy loader's HTTP client; requests after the entry was discarded are refused.
struct PolicyHttpClient {
    std::shared_ptr<QNetworkAccessManager> manager = std::make_shared<QNetworkAccessManager>();
    bool closed = false;
};
} // namespace

QString clientPlatformName(DevicePlatform platform) {
    switch (platform) {
    case DevicePlatform::windows:
        return QStringLiteral("windows");
    case DevicePlatform::android:
        return QStringLiteral("android");
    case DevicePlatform::macos:
        return QStringLiteral("macos");
    case DevicePlatform::linux:
        return QStringLiteral("linux");
    case DevicePlatform::ios:
        return QStringLiteral("ios");
    case DevicePlatform::web:
        return QStringLiteral("web");
    }
    // Reached only when the value matches none of the cases above.
    throw UnsupportedFailure(QStringLiteral("Текущая платформа не поддерживается сервером версий"));
}

ClientMetadata readClientMetadata(const PackageInfo& packageInfo, DevicePlatform platform) {
    const QString buildText = packageInfo.buildNumber();
    bool isNumber = false;
    // " 42 " gives 42. An empty text, "1.2" and a number too large for 64 bits all clear isNumber;
    // "0" parses but is refused by the range check below.
    const qint64 build = trimmed(buildText).toLongLong(&isNumber, 10);
    if (!isNumber || build <= 0)
        throw FormatFailure(
            QStringLiteral("Номер сборки приложения должен быть положительным целым числом: ") + buildText);
    const QString version = trimmed(packageInfo.versionName());
    if (version.isEmpty())
        throw FormatFailure(QStringLiteral("Версия приложения не указана"));
    return ClientMetadata{clientPlatformName(platform), version, build};
}

QUrl clientPolicyUrl(const QString& host, const ClientMetadata& metadata) {
    QUrl url(QStringLiteral("https://") + host + QStringLiteral("/api/v1/client-policy"));
    // Encoding keeps reserved characters inside their parameter: version "1.2+5" is sent as
    // "1.2%2B5", since a bare plus is often read as a space and an ampersand would start a new
    // parameter.
    url.setQuery(QStringLiteral("platform=") + percentEncoded(metadata.platform) +
                     QStringLiteral("&version=") + percentEncoded(metadata.version) +
                     QStringLiteral("&build=") + QString::number(metadata.build),
                 QUrl::StrictMode);
    return url;
}

std::optional<QString> readBackendErrorMessage(const Json& body) {
    // Each level is checked before it is opened, because the body comes from the server and may
    // have another shape. An error with code "OLD" and message "Update" yields "OLD: Update".
    if (!body.is_object())
        return std::nullopt;
    const auto error = body.find("error");
    if (error == body.end() || !error->is_object())
        return std::nullopt;
    const auto code = error->find("code");
    const auto message = error->find("message");
    if (code == error->end() || message == error->end() || !code->is_string() || !message->is_string())
        return std::nullopt;
    return fromStdString(code->get_ref<const std::string&>()) + QStringLiteral(": ") +
           fromStdString(message->get_ref<const std::string&>());
}

QCoro::Task<ClientPolicy> loadClientPolicy(std::shared_ptr<QNetworkAccessManager> client,
                                           ClientMetadata metadata, QString host, Duration limit) {
    QNetworkRequest request(clientPolicyUrl(host, metadata));
    request.setRawHeader("Accept", "application/json");
    // The client is a by-value parameter, so the coroutine frame keeps the manager alive while the
    // request runs, even if the registry entry is discarded. The guarded pointer turns null if the
    // reply is destroyed during the wait.
    QPointer<QNetworkReply> reply = client->get(request);

    Completion finished;
    QObject::connect(reply, &QNetworkReply::finished, [finished] { finished.complete({}); });
    // This also fires after a normal finish, once deleteLater takes effect; by then the completion
    // is already settled.
    QObject::connect(reply, &QObject::destroyed, [finished] {
        finished.fail(PlatformFailure(QStringLiteral("Запрос к серверу версий прерван")));
    });
    // A policy is a few hundred bytes; a larger body is refused as it arrives, not held in memory.
    QObject::connect(reply, &QNetworkReply::downloadProgress, [finished](qint64 received, qint64 total) {
        // Both numbers are needed: total exposes an oversized declared length at the first
        // progress signal, but it is -1 when the server declares none, and then only received can
        // exceed the limit.
        if (received > maxClientPolicyBodyBytes || total > maxClientPolicyBodyBytes)
            finished.fail(ClientPolicyException(QStringLiteral("Ответ сервера версий больше 64 КиБ")));
    });
    // A hard limit on the whole response: the manager's own transfer timeout starts again with every byte.
    const std::exception_ptr timeout =
        std::make_exception_ptr(TimeoutFailure(QStringLiteral("Сервер версий не ответил за %1 с")
                                                   .arg(QString::number(double(limit.count()) / 1000.0))));
    std::exception_ptr failure;
    try {
        co_await awaitWithin(finished, limit, timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Aborting stops a transfer that a timeout or an oversized body would otherwise leave
        // running. The reply may itself be what disappeared, hence the check.
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
        std::rethrow_exception(failure);
    }
    if (!reply)
        throw PlatformFailure(QStringLiteral("Запрос к серверу версий прерван"));
    // Deletion waits for the event loop, and nothing below suspends, so the reply stays usable to
    // the end of this function.
    reply->deleteLater();

    if (!isHttpAnswer(*reply)) {
        if (reply->error() != QNetworkReply::NoError)
            throw PlatformFailure(reply->errorString());
        throw PlatformFailure(QStringLiteral("Сервер версий не прислал HTTP-ответ"));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Json body;
    try {
        // Parsed before the status is examined, so an HTML error page from a proxy is reported as
        // invalid JSON together with its HTTP status.
        body = parseJsonUtf8(reply->readAll());
    } catch (const FormatFailure&) {
        throw ClientPolicyException(
            QStringLiteral("Сервер версий вернул некорректный JSON (HTTP %1)").arg(status));
    }
    // Any other status, including other 2xx codes, is an error: the server's own code and message
    // are used if the body has them, otherwise a text with the status.
    if (status == 200)
        co_return clientPolicyFromJson(body);
    throw ClientPolicyException(readBackendErrorMessage(body).value_or(
        QStringLiteral("Проверка версии завершилась с HTTP %1").arg(status)));
}

const Provider<Duration> clientPolicyRequestTimeoutProvider =
    durationProvider(QStringLiteral("clientPolicyRequestTimeoutProvider"), std::chrono::seconds(10));

const Provider<ClientMetadataLoader> clientMetadataLoaderProvider{
    QStringLiteral("clientMetadataLoaderProvider"), [](ProviderRef& ref) {
        const DevicePlatform platform = *ref.watch(devicePlatformProvider);
        return std::make_shared<ClientMetadataLoader>([platform] { return loadClientMetadata(platform); });
    }};

const Provider<ClientPolicyLoader> clientPolicyLoaderProvider{
    QStringLiteral("clientPolicyLoaderProvider"), [](ProviderRef& ref) {
        const Duration limit = *ref.watch(clientPolicyRequestTimeoutProvider);
        auto http = std::make_shared<PolicyHttpClient>();
        // A request already running holds its own reference to the manager and is not cancelled
        // here; the flag stops later calls.
        ref.onDispose([http] {
            http->closed = true;
            http->manager->clearAccessCache();
            http->manager->clearConnectionCache();
        });
        return std::make_shared<ClientPolicyLoader>([http, limit](ClientMetadata metadata) {
            // This lambda is not a coroutine, so the exception leaves the call itself and not the
            // awaited task. The host is looked up anew on each call.
            if (http->closed)
                throw StateFailure(QStringLiteral("HTTP-клиент сервера версий закрыт"));
            const QString host = serviceHost();
            return loadClientPolicy(http->manager, std::move(metadata), host, limit);
        });
    }};
