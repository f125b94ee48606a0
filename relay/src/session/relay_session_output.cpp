// The output side of a connection: frames queued from any thread, written in batches on its own thread.
#include "session/relay_session.h"

#include "net/read_burst.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <utility>

namespace quill::relay {

namespace asio = boost::asio;

namespace {

// A batch grows while its senders still have frames to read, up to this size and this many turns of the loop.
constexpr std::size_t maxBatchBytes = 64 * 1024;
constexpr unsigned maxWriteDelays = 64;

} // namespace

bool& RelaySession::writeAtOnce() {
    thread_local bool atOnce = false;
    return atOnce;
}

void RelaySession::forward(const std::string& frame, const std::weak_ptr<DeliveryWatcher>& sender,
                           std::string_view id) {
    queue(ReadyFrame{frame}, &sender, id);
}

void RelaySession::forward(const MessageFrameParts& message, const std::weak_ptr<DeliveryWatcher>& sender,
                           std::string_view receiptId) {
    queue(message, &sender, receiptId);
}

void RelaySession::post(const std::string& frame) {
    queue(ReadyFrame{frame});
}

void RelaySession::acknowledge(std::string_view id) {
    m_context.metrics.messagesDelivered.add();
    queue(DeliveredFrameParts{id});
    answered();
}

void RelaySession::reportUndelivered(std::string_view id, std::string_view code, std::string_view message) {
    m_context.metrics.refused.add(code);
    post(errorFrame(code, message, std::string(id)));
    answered();
}

void RelaySession::answered() {
    // Never below zero, whatever a watcher reports twice.
    auto unanswered = m_unanswered.load(std::memory_order_relaxed);
    while (unanswered > 0 &&
           !m_unanswered.compare_exchange_weak(unanswered, unanswered - 1, std::memory_order_acq_rel)) {
    }
    if (unanswered == 1 && m_draining.load(std::memory_order_acquire)) {
        // The answer was queued before the count fell, so the drain sees it once the writer is idle.
        asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->checkDrained(); });
    }
}

template <class Frame>
void RelaySession::queue(const Frame& frame, const std::weak_ptr<DeliveryWatcher>* sender,
                         std::string_view id) {
    switch (m_outbox.add(frame, sender, id)) {
    case SessionOutbox::Added::queued:
        return;
    case SessionOutbox::Added::startWriter:
        if (writeAtOnce()) {
            // Named: target() points into the executor object, which must outlive the pointer's use.
            const auto executor = m_stream.get_executor();
            if (const auto* loop = executor.target<asio::io_context::executor_type>();
                loop && loop->running_in_this_thread()) {
                writeNext(); // nothing else is on its way: a message travelling alone is not held back
                return;
            }
        }
        // Posted, so everything queued while the current handler runs goes out in the same write.
        asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->writeNext(); });
        return;
    case SessionOutbox::Added::closed:
        if (sender) {
            tellUndelivered(*sender, id, "recipient_offline", "Получатель не в сети");
        }
        return;
    case SessionOutbox::Added::full:
        m_context.metrics.queueOverloads.add();
        if (sender) {
            tellUndelivered(*sender, id, "recipient_overloaded",
                            "Получатель не успевает принимать сообщения");
            return;
        }
        // This peer does not read its own answers; holding more for it would only grow without bound.
        asio::post(m_stream.get_executor(), [self = shared_from_this()] {
            self->m_context.log.warning("peer_not_reading", {{"uid", self->m_uid}});
            self->closeSocket();
        });
        return;
    }
}

void RelaySession::tellUndelivered(const std::weak_ptr<DeliveryWatcher>& sender, std::string_view id,
                                   std::string_view code, std::string_view message) {
    if (const auto watcher = sender.lock()) {
        watcher->reportUndelivered(id, code, message);
    }
}

void RelaySession::tellUndelivered(const SessionOutbox::Batch& batch, std::string_view code,
                                   std::string_view message) {
    for (const auto& receipt : batch.receipts) {
        tellUndelivered(receipt.sender, batch.id(receipt), code, message);
    }
}

void RelaySession::writeNext() {
    // While the queue still grows, a sender's burst is still being read: let it finish first, so the burst
    // goes out in one write rather than one write per frame. When the TLS layer holds more of a burst,
    // reading on takes a turn of the event loop that adds nothing, so the writer then waits for two quiet
    // turns.
    if (const auto growth = m_outbox.growth();
        growth.pending < maxBatchBytes && m_writeDelays < maxWriteDelays) {
        const auto seen = m_writeDelays == 0 ? growth.atStart : m_pendingSeen;
        m_quietTurns = growth.pending > seen ? 0 : m_quietTurns + 1;
        if (m_quietTurns < (burstContinues() ? 2u : 1u)) {
            m_pendingSeen = growth.pending;
            ++m_writeDelays;
            asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->writeNext(); });
            return;
        }
    }
    m_pendingSeen = 0;
    m_quietTurns = 0;
    m_writeDelays = 0;
    if (!m_outbox.take(m_sending)) {
        checkDrained();
        return;
    }
    if (m_closeSent) { // closing: no data frame may follow the close frame
        written(asio::error::operation_aborted);
        return;
    }
    // One write for the whole batch, at once when the socket takes it (most do): the receipts then go out in
    // this same turn rather than after every other handler queued meanwhile. The stream layer keeps it in
    // order with the WebSocket's own frames.
    std::size_t sent = 0;
    boost::system::error_code error;
    if (m_stream.tryWrite(asio::buffer(m_sending.bytes), sent, error)) {
        written(error);
        return;
    }
    m_stream.async_write_some(
        asio::buffer(m_sending.bytes) + sent,
        [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->written(error); });
}

void RelaySession::written(boost::system::error_code error) {
    if (error) {
        closeSocket();
        tellUndelivered(m_sending, "recipient_offline", "Получатель отключился до доставки");
    } else {
        m_context.metrics.bytesSent.add(m_sending.bytes.size());
        // A lone receipt goes out at once; several wait a turn, so the receipts for one sender share a write.
        // Written at once, this may run inside another connection's handler: its setting is put back.
        const bool outer = std::exchange(writeAtOnce(), m_sending.receipts.size() == 1);
        for (const auto& receipt : m_sending.receipts) {
            if (const auto sender = receipt.sender.lock()) {
                sender->acknowledge(m_sending.id(receipt));
            }
        }
        writeAtOnce() = outer;
    }
    m_outbox.done(m_sending);
    writeNext();
}

} // namespace quill::relay
