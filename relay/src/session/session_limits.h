#pragma once

#include <chrono>
#include <cstddef>

namespace quill::relay {

/// The limits every connection is held to, as the operator sets them.
struct SessionLimits {
    /// From accepting the TCP connection to the first message (and for each plain HTTP request).
    std::chrono::milliseconds handshakeTimeout{10'000};
    /// A WebSocket peer that sends nothing for this long is dropped; a ping goes out at half of it.
    std::chrono::milliseconds idleTimeout{60'000};
    std::size_t maxFrameBytes = 64 * 1024;
    /// Messages a connection may send per second, and how many it may send at once.
    double rateLimit = 20;
    double rateBurst = 40;
    /// Bytes waiting to be written to one connection before the relay refuses more for it.
    std::size_t maxQueueBytes = 1024 * 1024;
    int maxJsonDepth = 32;
};

} // namespace quill::relay
