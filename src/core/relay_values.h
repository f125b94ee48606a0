#pragma once

#include "base/enum_names.h"
#include "base/json.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

/// What the installation says about itself to the relay and the version-policy service.
struct ClientMetadata {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QString platform MEMBER platform CONSTANT)
    Q_PROPERTY(QString version MEMBER version CONSTANT)
    Q_PROPERTY(qint64 build MEMBER build CONSTANT)
public:
    QString platform;
    QString version;
    qint64 build = 0;

    bool operator==(const ClientMetadata&) const = default;
};

/// Holds `ClientPolicyStatus` for QML (ClientPolicyStatus.UpdateAvailable).
class ClientPolicyStatuses : public QObject {
    Q_OBJECT
    QUILLPOST_QML_ENUMERATION(ClientPolicyStatus)

public:
    /// Whether this build is still served.
    enum class ClientPolicyStatus {
        supported,
        updateAvailable,
        updateRequired,

        Supported = supported,
        UpdateAvailable = updateAvailable,
        UpdateRequired = updateRequired,
    };
    Q_ENUM(ClientPolicyStatus)
};

using ClientPolicyStatus = ClientPolicyStatuses::ClientPolicyStatus;

/// The version policy for this platform, as the relay or the policy service states it.
struct ClientPolicy {
    Q_GADGET
    QML_ANONYMOUS
    // The status reaches QML as the connection's `policyStatus`: compiled bindings on Qt 6.4 fail on an
    // enumeration-typed property of a value type.
    Q_PROPERTY(qint64 minimumBuild MEMBER minimumBuild CONSTANT)
    Q_PROPERTY(QString minimumVersion MEMBER minimumVersion CONSTANT)
    Q_PROPERTY(qint64 latestBuild MEMBER latestBuild CONSTANT)
    Q_PROPERTY(QString latestVersion MEMBER latestVersion CONSTANT)
    Q_PROPERTY(QUrl updateUrl MEMBER updateUrl CONSTANT)
public:
    ClientPolicyStatus status = ClientPolicyStatus::supported;
    qint64 minimumBuild = 1;
    QString minimumVersion;
    qint64 latestBuild = 1;
    QString latestVersion;
    QUrl updateUrl;

    bool operator==(const ClientPolicy&) const = default;
};

/// A payload another installation sent to this one.
struct RelayMessage {
    QString id;
    QString from;
    std::optional<Json> payload;
};

/// The relay's acknowledgement that the message with this id was handed to its receiver.
struct RelayDelivery {
    QString id;
};
