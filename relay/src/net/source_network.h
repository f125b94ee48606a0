#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>

namespace quill::relay {

/// The address as the client has it: an IPv4 address written IPv4-mapped in IPv6 (a dual-stack listener)
/// becomes plain IPv4 again.
[[nodiscard]] boost::asio::ip::address unmappedAddress(const boost::asio::ip::address& address);

/// What a client counts as in the relay's per-source limits: its IPv4 address, or the /64 network of its IPv6
/// address, which one host or household usually has whole. A few bytes (a family tag, then the address or the
/// network), equal for every address of one source.
[[nodiscard]] std::string sourceNetwork(const boost::asio::ip::address& address);

/// The /48 network of an IPv6 address (a site, which may hold many /64 sources), tagged like sourceNetwork;
/// empty for IPv4.
[[nodiscard]] std::string sourceSite(const boost::asio::ip::address& address);

} // namespace quill::relay
