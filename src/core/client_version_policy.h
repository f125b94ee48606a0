#pragma once

#include "base/json.h"
#include "base/registry.h"
#include "base/timing.h"
#include "core/relay_values.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class PackageInfo;

// GNU dialects of C and C++ predefine `linux`, which would swallow the platform value of that name.
#ifdef linux
#undef linux
#endif

/// The platform the program runs on; each value has the platform name used on the wire.
enum class DevicePlatform { windows, android, macos, linux, ios, web };

/// "windows", "android", "macos", "linux", "ios" or "web". Throws UnsupportedFailure for a value
/// outside the table.
[[nodiscard]] QString clientPlatformName(DevicePlatform platform);

/// What this installation says about itself, from its package information. Throws FormatFailure for a
/// bad build number or an empty version, UnsupportedFailure for a platform without a name.
[[nodiscard]] ClientMetadata readClientMetadata(const PackageInfo& packageInfo, DevicePlatform platform);

/// The version-policy request for this installation:
/// https://<host>/api/v1/client-policy?platform=…&version=…&build=…, the parameters in that order.
[[nodiscard]] QUrl clientPolicyUrl(const QString& host, const ClientMetadata& metadata);

/// "<code>: <message>" from an error object {"error": {"code": …, "message": …}} whose two members are
/// strings (taken as received), else absent.
[[nodiscard]] std::optional<QString> readBackendErrorMessage(const Json& body);

/// The largest policy body accepted: 64 KiB.
inline constexpr qint64 maxClientPolicyBodyBytes = 64 * 1024;

/// Asks the version-policy service on `host` whether this build is still served. The whole response must
/// arrive within `limit`; network failures pass on with the platform's description, answers that are not a
/// valid policy fail with ClientPolicyException or FormatFailure.
QCoro::Task<ClientPolicy> loadClientPolicy(std::shared_ptr<QNetworkAccessManager> client,
                                           ClientMetadata metadata, QString host, Duration limit);

/// Loads this installation's metadata.
using ClientMetadataLoader = std::function<QCoro::Task<ClientMetadata>()>;
/// Gets the version policy for the given metadata (one HTTP request per call).
using ClientPolicyLoader = std::function<QCoro::Task<ClientPolicy>(ClientMetadata)>;

/// Limit on the whole version-policy response: 10 s.
extern const Provider<Duration> clientPolicyRequestTimeoutProvider;
/// The metadata loader: version and build from the package information, platform from
/// devicePlatformProvider.
extern const Provider<ClientMetadataLoader> clientMetadataLoaderProvider;
/// The policy loader with its own HTTP client, closed when the entry is discarded.
extern const Provider<ClientPolicyLoader> clientPolicyLoaderProvider;
