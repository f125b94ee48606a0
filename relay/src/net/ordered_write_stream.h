#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>
#include <vector>

namespace quill::relay {

/// A stream layer that keeps writes from overlapping: every write goes through one internal writer, so the
/// WebSocket layer's own writes, the relay's batches and its control frames go out whole and in order. Writes
/// that arrive while one is under way are copied into a buffer and go out together in one piece (one TLS
/// record and one system call). A write that finds nothing ahead of it goes out from the caller's buffers
/// directly, which must then stay valid until it completes (as for any stream).
template <class NextLayer> class OrderedWriteStream {
public:
    using executor_type = typename NextLayer::executor_type;
    using next_layer_type = NextLayer;

    template <class... Args>
    explicit OrderedWriteStream(Args&&... args)
        : m_next(std::forward<Args>(args)...)
        , m_state(std::make_shared<State>()) {
        m_state->owner = this;
    }

    ~OrderedWriteStream() { m_state->owner = nullptr; }
    OrderedWriteStream(const OrderedWriteStream&) = delete;
    OrderedWriteStream& operator=(const OrderedWriteStream&) = delete;

    executor_type get_executor() noexcept { return m_next.get_executor(); }
    NextLayer& next_layer() noexcept { return m_next; }
    const NextLayer& next_layer() const noexcept { return m_next; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return m_next.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& data) {
                auto& state = *m_state;
                if (!state.writing && state.waiters.empty()) {
                    // Nothing held back or under way: the caller's buffers go out as they are, uncopied.
                    state.writing = true;
                    boost::asio::async_write(
                        m_next, data,
                        [state = m_state, handler = std::move(handler)](boost::system::error_code error,
                                                                        std::size_t written) mutable {
                            state->writing = false;
                            if (error) {
                                completeWaiters(state->waiters, error);
                            } else if (state->owner) {
                                state->owner->startWriting();
                            }
                            std::move(handler)(error, written);
                        });
                    return;
                }
                const auto size = boost::asio::buffer_size(data);
                auto& pending = m_state->pending;
                pending.commit(boost::asio::buffer_copy(pending.prepare(size), data));
                m_state->waiters.push_back(makeWaiter(std::move(handler), size));
                startWriting();
            },
            token, buffers);
    }

    /// Writes `data` at once if nothing else is being written or waits to be, and the socket takes it all:
    /// true, with `error` set should the write have failed. False when it has to wait, with `written` bytes
    /// of it already out; the rest then goes through async_write_some. For the stream's own thread only.
    bool tryWrite(boost::asio::const_buffer data, std::size_t& written, boost::system::error_code& error) {
        written = 0;
        if (m_state->writing || !m_state->waiters.empty()) {
            return false;
        }
        while (written < data.size()) {
            std::size_t done = 0;
            if (!m_next.writeNow(data + written, done, error)) {
                return false;
            }
            if (error) {
                return true;
            }
            written += done;
        }
        return true;
    }

    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, OrderedWriteStream& stream, Handler&& handler) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream.m_next, std::forward<Handler>(handler));
    }

    friend void teardown(boost::beast::role_type role, OrderedWriteStream& stream,
                         boost::system::error_code& error) {
        using boost::beast::websocket::teardown;
        teardown(role, stream.m_next, error);
    }

private:
    /// A write waiting to be reported done, with the executor its handler must run on.
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(boost::system::error_code error) = 0;
    };

    template <class Handler> struct WaiterFor final : Waiter {
        WaiterFor(Handler h, std::size_t n, executor_type fallback)
            : handler(std::move(h))
            , size(n)
            , executor(boost::asio::get_associated_executor(handler, fallback)) {}
        void complete(boost::system::error_code error) override {
            boost::asio::post(
                executor, [h = std::move(handler), error, n = size]() mutable { std::move(h)(error, n); });
        }
        Handler handler;
        std::size_t size;
        boost::asio::associated_executor_t<Handler, executor_type> executor;
    };

    using Waiters = std::vector<std::unique_ptr<Waiter>>;

    /// Shared with the writer's completion, which may run after the stream is gone.
    struct State {
        OrderedWriteStream* owner = nullptr;
        boost::beast::flat_buffer pending;
        boost::beast::flat_buffer sending;
        Waiters waiters;
        Waiters sendingWaiters;
        bool writing = false;
    };

    template <class Handler> std::unique_ptr<Waiter> makeWaiter(Handler handler, std::size_t size) {
        return std::make_unique<WaiterFor<Handler>>(std::move(handler), size, get_executor());
    }

    static void completeWaiters(Waiters& waiters, boost::system::error_code error) {
        auto done = std::move(waiters);
        waiters.clear();
        for (auto& waiter : done) {
            waiter->complete(error);
        }
    }

    void startWriting() {
        auto& state = *m_state;
        if (state.writing || state.waiters.empty()) {
            return;
        }
        state.writing = true;
        std::swap(state.pending, state.sending);
        std::swap(state.waiters, state.sendingWaiters);
        boost::asio::async_write(m_next, state.sending.data(),
                                 [state = m_state](boost::system::error_code error, std::size_t) {
                                     state->writing = false;
                                     state->sending.clear();
                                     state->sending.shrink_to_fit(); // idle connections keep no buffer
                                     completeWaiters(state->sendingWaiters, error);
                                     if (error) {
                                         completeWaiters(state->waiters, error);
                                     } else if (state->owner) {
                                         state->owner->startWriting();
                                     }
                                 });
    }

    NextLayer m_next;
    std::shared_ptr<State> m_state;
};

} // namespace quill::relay
