#pragma once

#include "relay_process.h"

#include <QByteArray>
#include <QSslSocket>

/// A WebSocket client over a bare QSslSocket that writes and reads frames byte by byte as given: it never
/// answers pings by itself (a dead peer), and it can send what a well-behaved client library never would.
class RawWebSocket {
public:
    /// Connects and sends the upgrade request, with `afterRequest` in the same write (one TLS record); true
    /// if the relay answered 101.
    bool open(const RelayProcess& relay, const QByteArray& afterRequest = {},
              const QByteArray& key = "dGhlIHNhbXBsZSBub25jZQ==");
    /// The status line and headers of the relay's answer to the upgrade.
    [[nodiscard]] QByteArray responseHead() const { return m_headers; }

    /// A masked client frame; `fin` false for all but the last fragment.
    [[nodiscard]] static QByteArray frame(int opcode, const QByteArray& payload, bool fin = true,
                                          bool masked = true);
    void sendRaw(const QByteArray& bytes);
    void sendText(const QByteArray& text) { sendRaw(frame(0x1, text)); }

    struct Frame {
        int opcode = -1; // -1: none arrived, or the connection ended
        QByteArray payload;
    };
    /// The next frame from the relay.
    [[nodiscard]] Frame nextFrame(int timeoutMs);
    /// The opcode of the next frame from the relay, or -1.
    [[nodiscard]] int nextOpcode(int timeoutMs) { return nextFrame(timeoutMs).opcode; }

    /// Stops taking data from the socket (a few bytes at most), so its TCP window closes and the relay's
    /// writes to it block; false reads on as usual.
    void pauseReading(bool paused) { m_socket.setReadBufferSize(paused ? 1 : 0); }

    [[nodiscard]] bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitDisconnected(int timeoutMs);

private:
    bool readHeaders();

    QSslSocket m_socket;
    QByteArray m_buffer;
    QByteArray m_headers;
};
