#pragma once

#include "bench_connection.h"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// After registration the load generator speaks WebSocket frames itself on the TLS stream: many frames per
// TLS read and write, and nothing allocated per message, so it costs less per message than any relay it
// drives and the figures show the relay, not the generator.

/// Appends the "relay.send" the benchmark sends: id, receiver, and a payload object of about payloadBytes.
void appendSendJson(std::string& out, std::uint64_t id, std::string_view to, std::size_t payloadBytes);

/// Appends one masked client text frame holding json; state drives the masking keys.
void appendClientFrame(std::string& out, std::string_view json, std::uint32_t& state);

/// Writes the device's outgoing buffer in one TLS write and empties it.
[[nodiscard]] boost::asio::awaitable<bool> flushFrames(BenchDevice& device);

/// The next text frame from the relay, read in large pieces; nullopt when the connection ended.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string_view>> readFrame(BenchDevice& device);
