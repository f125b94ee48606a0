/*
 * Passes queued frames to the connection's writer in batches, under the mutex that adding also
 * holds. The writer repeats take, write, done until take finds nothing pending. A taken batch
 * still counts against the queue limit until done.
 */
#include "session/session_outbox.h"

#include <utility>

namespace quill::relay {
namespace {

// Buffers kept per thread for connections that become busy again, and the largest worth keeping.
constexpr std::size_t maxSpareBatches = 64;
constexpr std::size_t maxSpareBytes = 256 * 1024;

std::vector<SessionOutbox::Batch>& spareBatches() {
    thread_local std::vector<SessionOutbox::Batch> spares;
    return spares;
}

} // namespace

void SessionOutbox::Batch::clear() {
    bytes.clear();
    ids.clear();
    receipts.clear();
    jsonBytes = 0;
}

void SessionOutbox::reuseBuffers(Batch& batch) {
    auto& spares = spareBatches();
    if (!spares.empty()) {
        batch = std::move(spares.back());
        spares.pop_back();
    }
}

void SessionOutbox::giveBack(Batch& batch) {
    auto& spares = spareBatches();
    batch.clear();
    if (batch.bytes.capacity() > 0 && batch.bytes.capacity() <= maxSpareBytes &&
        spares.size() < maxSpareBatches) {
        spares.push_back(std::move(batch));
    }
    batch = Batch{};
}

bool SessionOutbox::take(Batch& batch) {
    batch.clear();
    const std::lock_guard lock(m_mutex);
    if (m_pending.empty()) {
        // Cleared under the lock that found nothing pending, so the next add sees no writer and
        // asks for one; no frame is left stranded.
        m_writing = false;
        giveBack(batch);
        giveBack(m_pending);
        return false;
    }
    std::swap(m_pending, batch);
    return true;
}

void SessionOutbox::done(const Batch& batch) {
    const std::lock_guard lock(m_mutex);
    // Must run before the next take, which zeroes jsonBytes.
    m_queuedBytes -= batch.jsonBytes;
}

SessionOutbox::Batch SessionOutbox::close() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    // Only pending bytes come off here; done subtracts a batch being written, and taking it off
    // twice would wrap the unsigned count.
    m_queuedBytes -= m_pending.jsonBytes;
    return std::exchange(m_pending, Batch{});
}

} // namespace quill::relay
