// Closes the relay starts (a replacement, its own stop) and the wait before any close, in which what is
// queued for the connection and the answers to its own sends still go out.
#include "session/relay_session.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quill::relay {

namespace asio = boost::asio;

namespace {

constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// Close code for a connection superseded by a newer one of the same device (private-use range).
constexpr std::uint16_t replacedCloseCode = 4000;
// Close code for a relay that is stopping ("going away").
constexpr std::uint16_t goingAwayCloseCode = 1001;
// How long a close waits for the connection's own messages to be answered and its queue to be written.
constexpr auto drainLimit = std::chrono::seconds(1);

} // namespace

void RelaySession::replace() {
    asio::post(m_stream.get_executor(), [self = shared_from_this()] {
        if (!self->m_closed) {
            asio::co_spawn(self->m_stream.get_executor(),
                           self->closeAfterDrain(self, replacedCloseCode, "replaced by a newer connection"),
                           asio::detached);
        }
    });
}

void RelaySession::shutDown(std::function<void()> closed) {
    asio::post(m_stream.get_executor(), [self = shared_from_this(), closed = std::move(closed)]() mutable {
        if (self->m_closed || self->m_closeSent) {
            closed();
            return;
        }
        asio::co_spawn(
            self->m_stream.get_executor(),
            self->closeAfterDrain(self, goingAwayCloseCode, "the relay is stopping", std::move(closed)),
            asio::detached);
    });
}

asio::awaitable<void> RelaySession::closeAfterDrain(std::shared_ptr<RelaySession> /*keepAlive*/,
                                                    std::uint16_t code, std::string reason,
                                                    std::function<void()> closed) {
    co_await drain();
    co_await sendClose(code, reason);
    if (closed) {
        closed();
    }
}

asio::awaitable<void> RelaySession::drain() {
    if (m_closeSent || m_closed) {
        co_return;
    }
    if (!m_draining.exchange(true)) {
        m_drainDeadline = Clock::now() + drainLimit;
        m_outbox.refuseMessages();
    }
    if (drained()) {
        co_return;
    }
    asio::steady_timer wait(m_stream.get_executor(), m_drainDeadline);
    m_drainWaits.push_back(&wait);
    [[maybe_unused]] const auto [woken] = co_await wait.async_wait(noThrow);
    std::erase(m_drainWaits, &wait);
}

bool RelaySession::drained() {
    return m_unanswered.load(std::memory_order_acquire) == 0 && m_outbox.idle();
}

void RelaySession::checkDrained() {
    if (!m_drainWaits.empty() && drained()) {
        for (auto* wait : m_drainWaits) {
            wait->cancel();
        }
    }
}

} // namespace quill::relay
