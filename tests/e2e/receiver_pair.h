#pragma once

// A source and a receiver installation connected through the test relay, the receiver with the real
// output back-ends and its output mode screen's controller, as a user meets them.
#include "core/providers/relay_message_inbox.h"
#include "core/relay_payload.h"
#include "features/receiver/output_mode_controller.h"
#include "features/receiver/receiver_output_provider.h"
#include "relay_fixture.h"
#include "support/run_sync.h"

#include <QTest>
#include <memory>

struct ReceiverPair {
    Installation sender;
    Installation receiver;
    std::unique_ptr<OutputModeController> screen;

    explicit ReceiverPair(quint16 port)
        : sender(port, std::make_shared<MemoryTokenStorage>())
        , receiver(port, std::make_shared<MemoryTokenStorage>()) {
        // As the root layout does at start: the connection and the inbox that keeps early codes.
        receiver.connection();
        receiver.registry->read(relayMessageInboxProvider);
        sender.connection();
    }

    /// Both installations are connected to the relay.
    [[nodiscard]] bool connect() {
        return QTest::qWaitFor(
            [this] { return sender.phase() == "connected" && receiver.phase() == "connected"; }, 20000);
    }

    /// Opens the output mode screen (creating the receiver holder) and waits for its settings.
    [[nodiscard]] bool openScreen() {
        screen = std::make_unique<OutputModeController>();
        screen->attachTo(*receiver.registry);
        return QTest::qWaitFor([this] { return !screen->receiver()->isLoadingSettings(); }, 5000);
    }

    /// Sends a code from the source as the scanner does, and waits for the relay's acknowledgement.
    RelayDelivery send(const QString& id, const QString& code) {
        return runSync(sender.connection().sendRelayMessageAndWait(id, relayPayloadOf(code), receiver.uid()));
    }

    [[nodiscard]] ReceivedCodesModel& rows() { return *screen->receiver()->entries(); }
    [[nodiscard]] QString row(int index, ReceivedCodesModel::Role role) {
        return rows().data(rows().index(index), role).toString();
    }
    /// Waits until the row's status reads `label`.
    [[nodiscard]] bool rowReads(int index, const QString& label) {
        return QTest::qWaitFor(
            [&] {
                return rows().rowCount() > index && row(index, ReceivedCodesModel::StatusTextRole) == label;
            },
            10000);
    }
};
