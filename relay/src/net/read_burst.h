#pragma once

namespace quill::relay {

/// Whether the frame this thread read last was followed by more input already in its TLS layer: a writer
/// that waits for more of a burst (a connection's, or a batch to another node) then waits one more turn of
/// the loop.
inline bool& burstContinues() {
    thread_local bool continues = false;
    return continues;
}

} // namespace quill::relay
