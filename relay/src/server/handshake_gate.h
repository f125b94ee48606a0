#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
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
    /// Per IPv6 /48 network, looser than a source's limit: a site's many /64s do not count as many sources.
    unsigned perNetwork = 128;
    /// A connection that sends no byte this long after it was accepted is closed.
    std::chrono::milliseconds firstByteTimeout{3000};
    /// A source at its limit, or holding the most when the total is reached, makes room by resetting its own
    /// oldest connection instead of being refused.
    bool sourceMakesRoom = false;
};

/// Admits connections while they are on their way in, within the limits, so a flood of connections that never
/// finish cannot grow the relay without bound. When the total is reached, a newcomer is let in by resetting
/// the oldest connection of the source holding the most places, so a few sources cannot lock everyone else
/// out; a newcomer whose own source holds as many is refused. Thread-safe.
class HandshakeGate {
public:
    /// Ends a connection whose place was taken back; called on any thread, so it posts to the connection's
    /// own.
    using Reset = std::function<void()>;

    struct Place;

    /// A connection's place in the gate, given back when the pass is destroyed or released.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept;
        Pass& operator=(Pass&& other) noexcept;
        ~Pass() { release(); }
        [[nodiscard]] explicit operator bool() const { return m_gate != nullptr; }
        void release();
        /// How to end this connection if its place is taken back; false if it was taken back already (the
        /// connection should end itself).
        [[nodiscard]] bool onReset(Reset reset);
        /// Whether the gate was at least half full when this connection came in: its handshake then gets less
        /// time.
        [[nodiscard]] bool crowded() const { return m_crowded; }
        /// Whether another connection was reset to make room for this one.
        [[nodiscard]] bool madeRoom() const { return m_madeRoom; }

    private:
        friend class HandshakeGate;
        Pass(HandshakeGate* gate, std::shared_ptr<Place> place, bool crowded)
            : m_gate(gate)
            , m_place(std::move(place))
            , m_crowded(crowded) {}
        HandshakeGate* m_gate = nullptr;
        std::shared_ptr<Place> m_place;
        bool m_crowded = false;
        bool m_madeRoom = false;
    };

    /// Connections refused or reset since the last call to takeRefused(), by the limit they met.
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

    using Places = std::list<std::shared_ptr<Place>>;
    struct Place {
        std::string source;
        std::string network; // an IPv6 /48; empty for IPv4
        Reset reset;
        bool held = true;
        std::uint64_t serial = 0; // in the order of entry
        Places::iterator at;
    };

private:
    void leave(Place& place);
    /// Takes the oldest place of `places` back; the reset to run once the lock is given up.
    Reset takeBack(Places& places);
    /// The source holding the most places; of several, the one with the oldest.
    Places* fullestSource();

    HandshakeLimits m_limits;
    mutable std::mutex m_mutex;
    unsigned m_count = 0;
    std::uint64_t m_serial = 0;
    std::unordered_map<std::string, Places> m_perSource; // oldest first
    std::unordered_map<std::string, unsigned> m_perNetwork;
    Refused m_refused;
};

} // namespace quill::relay
