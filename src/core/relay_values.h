#pragma once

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

/// Holds `ClientPolicyStatus` for QML (as ClientPolicyStatus.UpdateAvailable); a class rather than a
/// namespace, because Qt 6.4's compiled QML finds the enumerations of registered classes only.
class ClientPolicyStatuses : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ClientPolicyStatus)
    QML_UNCREATABLE("An enumeration only")

public:
    /// Whether this build is still served. The capitalised keys name the same values for QML.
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
    // An int for QML: Qt 6.4's compiled bindings fail on an enumeration-typed property of a value type.
    Q_PROPERTY(int status READ statusValue CONSTANT)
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

    [[nodiscard]] int statusValue() const { return static_cast<int>(status); }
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
