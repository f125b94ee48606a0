/*
 * Turns client addresses into short binary keys for grouping them by source. Both key functions
 * unmap the address first; otherwise all IPv4-mapped clients would share one IPv6 network, since
 * their first eight bytes are zero. The leading tag keeps the kinds of key apart: "4" plus 4
 * bytes, "6" plus 8, "S" plus 6.
 */
#include "net/source_network.h"

namespace quill::relay {

namespace ip = boost::asio::ip;

ip::address unmappedAddress(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        // This conversion throws for an address that is not mapped, hence the check before it.
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::string sourceNetwork(const ip::address& address) {
    const auto plain = unmappedAddress(address);
    std::string bytes;
    if (plain.is_v4()) {
        const auto v4 = plain.to_v4().to_bytes();
        bytes = "4";
        bytes.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else {
        const auto v6 = plain.to_v6().to_bytes();
        bytes = "6";
        bytes.append(reinterpret_cast<const char*>(v6.data()), 8); // the /64 network
    }
    return bytes;
}

std::string sourceSite(const ip::address& address) {
    const auto plain = unmappedAddress(address);
    if (plain.is_v4()) {
        return {};
    }
    const auto v6 = plain.to_v6().to_bytes();
    std::string bytes = "S";
    bytes.append(reinterpret_cast<const char*>(v6.data()), 6); // the /48 network
    return bytes;
}

} // namespace quill::relay
