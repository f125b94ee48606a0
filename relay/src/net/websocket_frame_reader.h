#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quill::relay {

/// Close codes the relay sends when a client breaks the protocol.
enum class WebSocketFailure : std::uint16_t {
    protocolError = 1002,
    badPayload = 1007, // text that is not UTF-8
    tooBig = 1009,
};

/// What the next complete piece of a client's input holds.
struct WebSocketEvent {
    enum class Kind {
        needMore, // no whole frame yet: read more and ask again
        fragment, // part of a message taken in; nothing to report yet
        message,  // a whole text or binary message
        ping,
        pong,
        close,  // the client's close frame
        failed, // the client broke the protocol: close with closeCode
    };
    Kind kind = Kind::needMore;
    /// A message's bytes, a ping's or pong's data, a close frame's reason. Valid until the next call. A
    /// message that came in one frame points into the input (so it is followed by whatever the input's buffer
    /// holds beyond); a joined one is followed by at least paddingBytes readable bytes.
    std::string_view payload;
    bool binary = false;
    /// close: the code received, 0 when the frame had none; failed: the code to close with.
    std::uint16_t closeCode = 0;
    /// Input bytes used up: the caller drops them after handling the event.
    std::size_t consumed = 0;
};

/// Reads the frames a client sends over a WebSocket straight from the bytes received, unmasking them in
/// place, so a message that came in one frame is handed on without a copy. Fragmented messages are joined,
/// control frames between their fragments are reported at once, and every rule a server must enforce is
/// checked (masking, reserved bits and opcodes, control frame sizes, continuation order, minimal lengths,
/// close codes, UTF-8 of text and close reasons, the message size limit).
class WebSocketFrameReader {
public:
    explicit WebSocketFrameReader(std::size_t maxMessageBytes)
        : m_maxMessageBytes(maxMessageBytes) {}

    /// Readable bytes after a joined message, for parsers that read a little past the end.
    static constexpr std::size_t paddingBytes = 64;

    /// The next event at the start of input. The caller drops `consumed` bytes before calling again; after
    /// `failed` it calls no more. Bytes of an incomplete frame are left untouched.
    [[nodiscard]] WebSocketEvent next(std::span<char> input);

    /// Gives up the buffer of a fragmented message once none is in progress (an idle connection keeps none).
    void releaseMemory();

private:
    std::size_t m_maxMessageBytes;
    std::string m_fragments; // the fragments of a message so far
    bool m_inMessage = false;
    bool m_binary = false;
    bool m_deliveredFragments = false; // the last event pointed into m_fragments
};

/// Whether a close code received from a peer is one a peer may send.
[[nodiscard]] bool isValidCloseCode(std::uint16_t code);

/// A server's (unmasked) control frame: ping, pong or close.
[[nodiscard]] std::string controlFrame(std::uint8_t opcode, std::string_view payload);
/// A close frame with a code and a reason (cut to fit a control frame), or with no payload for code 0.
[[nodiscard]] std::string closeFrame(std::uint16_t code, std::string_view reason = {});

} // namespace quill::relay
