#pragma once

#include "cluster/delivery_watcher.h"
#include "net/frame_writer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quill::relay {

/// What waits to be written to one connection: whole WebSocket frames, and for each forwarded message among
/// them the sender to tell once it is written. Any thread may add; the connection's own thread takes all that
/// is pending as one batch for one write. Frames are written straight into reused buffers, so a busy
/// connection allocates nothing per message, and an idle one holds no buffer.
class SessionOutbox {
public:
    /// A forwarded message in a batch: whom to tell, and its id (a range of Batch::ids).
    struct Receipt {
        std::weak_ptr<DeliveryWatcher> sender;
        std::uint32_t idBegin = 0;
        std::uint32_t idSize = 0;
    };

    /// Frames to write in one go.
    struct Batch {
        std::string bytes;
        std::string ids;
        std::vector<Receipt> receipts;
        std::size_t jsonBytes = 0; // counted against the queue limit

        [[nodiscard]] std::string_view id(const Receipt& receipt) const {
            return std::string_view(ids).substr(receipt.idBegin, receipt.idSize);
        }
        [[nodiscard]] bool empty() const { return bytes.empty(); }
        void clear();
    };

    enum class Added {
        queued,      // a writer is already on its way
        startWriter, // the caller must start the connection's writer
        closed,      // the connection has ended
        full,        // the queue limit would be passed
    };

    explicit SessionOutbox(std::size_t maxQueuedBytes)
        : m_maxQueuedBytes(maxQueuedBytes) {}

    /// Adds one frame; sender is set (and id given) for a forwarded message only. Thread-safe.
    template <class Frame>
    [[nodiscard]] Added add(const Frame& frame, const std::weak_ptr<DeliveryWatcher>* sender = nullptr,
                            std::string_view id = {}) {
        const auto jsonBytes = frame.jsonBytes();
        const std::lock_guard lock(m_mutex);
        if (m_closed) {
            return Added::closed;
        }
        if (m_queuedBytes + jsonBytes > m_maxQueuedBytes) {
            return Added::full;
        }
        if (m_pending.bytes.capacity() == 0) {
            reuseBuffers(m_pending);
        }
        m_queuedBytes += jsonBytes;
        m_pending.jsonBytes += jsonBytes;
        appendTextFrameHeader(m_pending.bytes, jsonBytes);
        frame.appendJson(m_pending.bytes);
        if (sender) {
            m_pending.receipts.push_back(Receipt{*sender, static_cast<std::uint32_t>(m_pending.ids.size()),
                                                 static_cast<std::uint32_t>(id.size())});
            m_pending.ids.append(id);
        }
        if (m_writing) {
            return Added::queued;
        }
        m_writing = true;
        m_bytesAtStart = m_pending.bytes.size();
        return Added::startWriter;
    }

    /// Bytes pending now, and when the writer was last started; the writer watches them grow to see whether
    /// more frames are on their way.
    struct Growth {
        std::size_t pending = 0;
        std::size_t atStart = 0;
    };
    [[nodiscard]] Growth growth() {
        const std::lock_guard lock(m_mutex);
        return {m_pending.bytes.size(), m_bytesAtStart};
    }

    /// Swaps what is pending into batch (which must be empty). With nothing pending it returns false, the
    /// writer counts as stopped and batch's buffers are given up.
    [[nodiscard]] bool take(Batch& batch);

    /// The batch taken last has been written or has failed: its bytes no longer count against the limit.
    void done(const Batch& batch);

    /// No more frames are accepted from now on; returns the ones not yet taken.
    [[nodiscard]] Batch close();

private:
    static void reuseBuffers(Batch& batch);
    static void giveBack(Batch& batch);

    std::mutex m_mutex;
    Batch m_pending;
    std::size_t m_queuedBytes = 0;
    std::size_t m_maxQueuedBytes;
    std::size_t m_bytesAtStart = 0;
    bool m_writing = false;
    bool m_closed = false;
};

} // namespace quill::relay
