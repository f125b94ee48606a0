// Feeds one relay frame to every decoder the client runs on what the relay sends: the frame decoder, the
// first-answer reader (after either first message), the later-message reader and the client policy
// decoder, as text and as bytes. Refusals are expected; crashes, other exception types and broken
// results are not.
#include "core/providers/relay_protocol.h"
#include "base/text.h"
#include "base/uid_validator.h"

#include <cstdlib>

namespace {
// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void require(bool condition) {
    if (!condition)
        std::abort();
}

// The three exception types caught here are the permitted refusals; any other leaves the function
// uncaught and ends the run as a finding. sentRegister says which first message the answer is read
// against: a token must be present exactly when it is true.
void checkIdentity(const RelayFrame& frame, bool sentRegister) {
    try {
        const RelayIdentity identity = readHandshakeResponse(frame, sentRegister);
        require(isValidUid(identity.uid) && identity.uid == trimmed(identity.uid));
        require(identity.authToken.has_value() == sentRegister);
        require(!identity.authToken ||
                (!identity.authToken->isEmpty() && *identity.authToken == trimmed(*identity.authToken)));
        // A required update has to arrive as the UpdateRequired exception, never as a returned
        // identity.
        require(identity.clientPolicy.status != ClientPolicyStatus::updateRequired);
    } catch (const UpdateRequired& update) {
        require(update.policy().minimumBuild > 0 && update.policy().latestBuild > 0);
    } catch (const HandshakeRejected& rejected) {
        require(!rejected.error().code().isEmpty());
    } catch (const FormatFailure&) {
    }
}

// There is no try here on purpose: an exception would escape and count as a finding. The last
// branch uses std::get, which throws if the message holds a type not handled above.
void checkLaterMessage(const RelayFrame& frame) {
    const ServerMessage message = handleServerMessage(frame); // never throws
    if (const auto* received = std::get_if<RelayMessage>(&message)) {
        require(isValidUid(received->from) && !received->id.isEmpty());
        // Only the serialising matters, as it must cope with any payload the decoder let through.
        if (received->payload)
            (void)compactJson(*received->payload);
    } else if (const auto* delivery = std::get_if<RelayDelivery>(&message)) {
        require(!delivery->id.isEmpty());
    } else {
        const auto& error = std::get<RelayBackendError>(message);
        require(!error.code().isEmpty() && !error.displayText().isEmpty());
    }
}

// Tries the message itself and its "client_policy" member as a policy, so inputs reach the policy
// decoder with or without the wrapper.
void checkPolicy(const QByteArray& bytes) {
    try {
        const Json message = decodeMessage(RelayFrame(bytes));
        for (const Json* value :
             {&message, message.contains("client_policy") ? &message.at("client_policy") : nullptr}) {
            if (!value)
                continue;
            // The inner try keeps a refusal of the first candidate from skipping the second.
            try {
                const ClientPolicy policy = clientPolicyFromJson(*value);
                require(policy.minimumBuild > 0 && policy.latestBuild > 0 && policy.updateUrl.isValid());
            } catch (const FormatFailure&) {
            }
        }
    } catch (const FormatFailure&) {
    }
}

// Cuts one input into two strings: 5 bytes give 2 and 3. A character split by the cut becomes
// replacement characters in fromUtf8.
void checkRelaySend(const QByteArray& bytes) {
    const qsizetype half = bytes.size() / 2;
    try {
        const QString text = buildRelaySend(QString::fromUtf8(bytes.left(half)), Json(nullptr),
                                            QString::fromUtf8(bytes.mid(half)));
        // A JSON parse error is not caught, so output that is not valid JSON is a finding.
        const Json sent = Json::parse(text.toStdString());
        require(sent.at("type") == "relay.send" &&
                isValidUid(fromStdString(sent.at("to").get<std::string>())));
    } catch (const FormatFailure&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const RelayFrame asBytes(bytes);
    // Invalid UTF-8 is replaced here, so the two frames can differ in content; their results are
    // therefore not compared with each other.
    const RelayFrame asText(QString::fromUtf8(bytes));
    for (const RelayFrame* frame : {&asBytes, &asText}) {
        try {
            require(decodeMessage(*frame).is_object());
        } catch (const FormatFailure&) {
        }
        checkIdentity(*frame, true);
        checkIdentity(*frame, false);
        checkLaterMessage(*frame);
    }
    checkPolicy(bytes);
    checkRelaySend(bytes);
    return 0;
}
