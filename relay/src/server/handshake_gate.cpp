/*
 * Bounds how many connections hold a place at once, in total, per source and per IPv6 site, and
 * decides who gives way at a limit. enter() files a shared Place under its source and returns a
 * Pass, to which the caller then adds its reset through onReset(). A place ends either in leave(),
 * when the Pass is released, or in takeBack(), when a newcomer needs the room. The held flag,
 * changed only under the mutex, ensures that just one of the two lowers the counts.
 */
#include "server/handshake_gate.h"

#include "net/source_network.h"

#include <utility>

namespace quill::relay {

HandshakeGate::Pass::Pass(Pass&& other) noexcept
    : m_gate(std::exchange(other.m_gate, nullptr))
    , m_place(std::move(other.m_place))
    , m_crowded(other.m_crowded)
    , m_madeRoom(other.m_madeRoom) {}

HandshakeGate::Pass& HandshakeGate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        release();
        m_gate = std::exchange(other.m_gate, nullptr);
        m_place = std::move(other.m_place);
        m_crowded = other.m_crowded;
        m_madeRoom = other.m_madeRoom;
    }
    return *this;
}

void HandshakeGate::Pass::release() {
    // Clearing m_gate first makes a second release() do nothing. m_place is dropped only after
    // leave(), which erases the list's reference while still using the Place.
    if (auto* gate = std::exchange(m_gate, nullptr)) {
        gate->leave(*m_place);
        m_place.reset();
    }
}

bool HandshakeGate::Pass::onReset(Reset reset) {
    if (!m_gate) {
        return true; // no place to take back
    }
    const std::lock_guard lock(m_gate->m_mutex);
    // The place can be taken back between enter() and this call. takeBack() then had no reset to
    // hand out, so the caller learns of it from this result.
    if (!m_place->held) {
        return false;
    }
    m_place->reset = std::move(reset);
    return true;
}

HandshakeGate::Places* HandshakeGate::fullestSource() {
    Places* fullest = nullptr;
    for (auto& [source, places] : m_perSource) {
        // A source is erased with its last place, so no list here is empty and front() is valid.
        // If two sources hold 3 places each, the one whose oldest has the lower serial is chosen.
        if (!fullest || places.size() > fullest->size() ||
            (places.size() == fullest->size() && places.front()->serial < fullest->front()->serial)) {
            fullest = &places;
        }
    }
    return fullest;
}

HandshakeGate::Reset HandshakeGate::takeBack(Places& places) {
    auto place = places.front(); // a copy: erasing it from the list below must not end it
    place->held = false;
    auto reset = std::exchange(place->reset, {});
    --m_count;
    if (!place->network.empty()) {
        if (const auto it = m_perNetwork.find(place->network);
            it != m_perNetwork.end() && --it->second == 0) {
            m_perNetwork.erase(it);
        }
    }
    places.pop_front();
    // Erasing the source destroys the list that `places` refers to, so callers must not use the
    // reference afterwards.
    if (places.empty()) {
        m_perSource.erase(place->source);
    }
    return reset;
}

HandshakeGate::Pass HandshakeGate::enter(const boost::asio::ip::address& address) {
    auto source = sourceNetwork(address);
    auto network = sourceSite(address);
    Reset reset; // run once the lock is given up: it may post to another thread's loop
    bool madeRoom = false;
    Pass pass;
    {
        const std::lock_guard lock(m_mutex);
        const auto own = m_perSource.find(source);
        const std::size_t held = own == m_perSource.end() ? 0 : own->second.size();
        const auto inNetwork = network.empty() ? 0u : m_perNetwork[network];
        if (held >= m_limits.perSource || inNetwork >= m_limits.perNetwork) {
            // With the /48 full and no place held by this source, it has nothing of its own to
            // give up and is refused even with sourceMakesRoom.
            if (!m_limits.sourceMakesRoom || held == 0) {
                ++m_refused.overSource;
                if (!network.empty() && inNetwork == 0) {
                    m_perNetwork.erase(network);
                }
                return {};
            }
            ++m_refused.overSource;
            reset = takeBack(own->second);
            madeRoom = true;
        } else if (m_count >= m_limits.total) {
            auto* room = fullestSource(); // some source holds a place: the total is at least 1
            // The fullest source holds at least 1 place, so held is at least 1 in this branch and
            // own is a valid iterator.
            if (room->size() <= held) {
                // The newcomer's own source holds as many as any.
                if (!m_limits.sourceMakesRoom) {
                    ++m_refused.overTotal;
                    if (!network.empty() && inNetwork == 0) {
                        m_perNetwork.erase(network);
                    }
                    return {};
                }
                room = &own->second;
            }
            ++m_refused.overTotal;
            reset = takeBack(*room);
            madeRoom = true;
        }
        // Looked up afresh, since takeBack() may have erased this source's entry and invalidated
        // own.
        auto& places = m_perSource[source];
        auto place = std::make_shared<Place>();
        place->source = std::move(source);
        place->network = std::move(network);
        place->serial = ++m_serial;
        if (!place->network.empty()) {
            ++m_perNetwork[place->network];
        }
        place->at = places.insert(places.end(), place);
        ++m_count;
        // The pass assigned to is still empty; releasing a held one here would lock the mutex
        // twice. With a total of 1024, crowded starts at the 513th place (1026 > 1024).
        pass = Pass(this, std::move(place), m_count * 2 > m_limits.total);
        pass.m_madeRoom = madeRoom;
    }
    if (reset) {
        reset();
    }
    return pass;
}

void HandshakeGate::leave(Place& place) {
    const std::lock_guard lock(m_mutex);
    // After a take-back the counts are already lowered and place.at no longer points into a list,
    // so both must be left alone.
    if (!place.held) {
        return; // taken back already
    }
    place.held = false;
    place.reset = {};
    --m_count;
    if (!place.network.empty()) {
        if (const auto it = m_perNetwork.find(place.network); it != m_perNetwork.end() && --it->second == 0) {
            m_perNetwork.erase(it);
        }
    }
    if (const auto it = m_perSource.find(place.source); it != m_perSource.end()) {
        it->second.erase(place.at);
        if (it->second.empty()) {
            m_perSource.erase(it);
        }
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
