#pragma once

#include "base/failure.h"
#include "base/json.h"
#include "base/uid_validator.h"
#include "core/relay_values.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

/// What one WebSocket frame from the relay carried: text, bytes, or a kind this client cannot read.
using RelayFrame = std::variant<std::monostate, QString, QByteArray>;

/// The relay's accepted answer to the first message of a connection.
struct RelayIdentity {
    QString uid;
    /// Present only in the answer to "relay.register".
    std::optional<QString> authToken;
    ClientPolicy clientPolicy;
};

/// The relay says this build is no longer served; carries the policy that says so.
class UpdateRequired : public Failure {
public:
    explicit UpdateRequired(ClientPolicy policy);
    [[nodiscard]] const ClientPolicy& policy() const { return m_policy; }

private:
    ClientPolicy m_policy;
};

/// The relay refused the first message; shown as the relay's error.
class HandshakeRejected : public Failure {
public:
    explicit HandshakeRejected(RelayBackendError error);
    [[nodiscard]] const RelayBackendError& error() const { return m_error; }
    [[nodiscard]] QString displayText() const override;

private:
    RelayBackendError m_error;
};

/// A message after the first answer, sorted by what the connection does with it.
using ServerMessage = std::variant<RelayMessage, RelayDelivery, RelayBackendError>;

/// The frame's JSON object. Bytes must be strict UTF-8. Throws FormatFailure.
[[nodiscard]] Json decodeMessage(const RelayFrame& frame);

/// A member that must be a string with something besides white space; returned trimmed.
/// Throws FormatFailure naming the member.
[[nodiscard]] QString requiredString(const Json& object, const QString& key);
/// A required string member that must be a device UID; returned trimmed, letter case kept.
[[nodiscard]] QString requiredUid(const Json& object, const QString& key);

/// The client object sent in the first message: platform, version, build.
[[nodiscard]] Json clientMetadataToJson(const ClientMetadata& metadata);
/// A client policy object (from the relay or the version-policy service). Throws FormatFailure at the
/// first failing check.
[[nodiscard]] ClientPolicy clientPolicyFromJson(const Json& value);

/// The error of a "relay.error" message. Throws FormatFailure.
[[nodiscard]] RelayBackendError readBackendError(const Json& message);

/// The first message of a connection: "relay.register" without a token, else "relay.authenticate".
[[nodiscard]] QString firstRelayMessage(const std::optional<QString>& authToken,
                                        const ClientMetadata& metadata);

/// Reads the answer to the first message. Returns the identity, or throws UpdateRequired,
/// HandshakeRejected or FormatFailure.
[[nodiscard]] RelayIdentity readHandshakeResponse(const RelayFrame& frame, bool sentRegister);

/// Sorts every later message. Never throws: a frame it cannot read becomes a client-made error, so a bad
/// message never ends the connection.
[[nodiscard]] ServerMessage handleServerMessage(const RelayFrame& frame);

/// The "relay.send" text for a payload to another installation. The id is trimmed first. Throws
/// FormatFailure for an id outside 1 to 128 characters.
[[nodiscard]] QString buildRelaySend(const QString& id, const Json& payload, const DeviceUid& to);
/// The same for a receiver given as text, trimmed; throws FormatFailure too when it is not a UID (after
/// the id's check).
[[nodiscard]] QString buildRelaySend(const QString& id, const Json& payload, const QString& to);
