#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quill::relay {

/// How many connections may be on their way in at once: accepted, but without a whole first request yet
/// (the TLS handshake included).
struct HandshakeLimits {
    unsigned total = 1024;
    /// Per source: an IPv4 address, or an IPv6 /64 network.
    unsigned perSource = 32;
    /// A connection that sends no byte this long after it was accepted is closed.
    std::chrono::milliseconds firstByteTimeout{3000};
};

/// Admits connections while they are on their way in, within the limits, so a flood of connections that never
/// finish their handshake cannot grow the relay without bound. Thread-safe.
class HandshakeGate {
public:
    /// A connection's place in the gate, given back when the pass is destroyed or released.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept;
        Pass& operator=(Pass&& other) noexcept;
        ~Pass() { release(); }
        [[nodiscard]] explicit operator bool() const { return m_gate != nullptr; }
        void release();

    private:
        friend class HandshakeGate;
        Pass(HandshakeGate* gate, std::string source)
            : m_gate(gate)
            , m_source(std::move(source)) {}
        HandshakeGate* m_gate = nullptr;
        std::string m_source;
    };

    /// Connections refused since the last call to takeRefused(), by the limit they met.
    struct Refused {
        std::uint64_t overTotal = 0;
        std::uint64_t overSource = 0;
        [[nodiscard]] std::uint64_t count() const { return overTotal + overSource; }
    };

    explicit HandshakeGate(HandshakeLimits limits)
        : m_limits(limits) {}

    /// A pass for a connection from this address, or an empty one if a limit is reached (counted as refused).
    [[nodiscard]] Pass enter(const boost::asio::ip::address& address);

    [[nodiscard]] Refused takeRefused();

    /// Connections holding a pass now.
    [[nodiscard]] unsigned count() const;

private:
    void leave(const std::string& source);

    HandshakeLimits m_limits;
    mutable std::mutex m_mutex;
    unsigned m_count = 0;
    std::unordered_map<std::string, unsigned> m_perSource;
    Refused m_refused;
};

} // namespace quill::relay
