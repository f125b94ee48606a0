#include "server/handshake_gate.h"

#include "net/source_network.h"

#include <utility>

namespace quill::relay {

HandshakeGate::Pass::Pass(Pass&& other) noexcept
    : m_gate(std::exchange(other.m_gate, nullptr))
    , m_source(std::move(other.m_source)) {}

HandshakeGate::Pass& HandshakeGate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        release();
        m_gate = std::exchange(other.m_gate, nullptr);
        m_source = std::move(other.m_source);
    }
    return *this;
}

void HandshakeGate::Pass::release() {
    if (auto* gate = std::exchange(m_gate, nullptr)) {
        gate->leave(m_source);
    }
}

HandshakeGate::Pass HandshakeGate::enter(const boost::asio::ip::address& address) {
    auto source = sourceNetwork(address);
    const std::lock_guard lock(m_mutex);
    if (m_count >= m_limits.total) {
        ++m_refused.overTotal;
        return {};
    }
    auto& fromSource = m_perSource[source];
    if (fromSource >= m_limits.perSource) {
        ++m_refused.overSource;
        return {};
    }
    ++fromSource;
    ++m_count;
    return {this, std::move(source)};
}

void HandshakeGate::leave(const std::string& source) {
    const std::lock_guard lock(m_mutex);
    --m_count;
    if (const auto it = m_perSource.find(source); it != m_perSource.end() && --it->second == 0) {
        m_perSource.erase(it);
    }
}

HandshakeGate::Refused HandshakeGate::takeRefused() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_refused, Refused{});
}

unsigned HandshakeGate::count() const {
    const std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace quill::relay
