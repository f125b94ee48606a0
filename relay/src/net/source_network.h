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

} // namespace quill::relay
