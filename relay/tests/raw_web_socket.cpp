/*
 * Plays the client's end of a WebSocket connection by hand, from the upgrade request to building
 * and parsing single frames. All input passes through one buffer: the upgrade answer is cut from
 * its front, and bytes that came with it stay there for the frame reader. So open() has to succeed
 * before nextFrame() is used, or header text would be parsed as a frame.
 */
#include "raw_web_socket.h"

#include <QTest>
#include <QtEndian>

bool RawWebSocket::open(const RelayProcess& relay, const QByteArray& afterRequest, const QByteArray& key) {
    m_socket.setSslConfiguration(RelayProcess::tlsConfiguration());
    m_socket.connectToHostEncrypted(QStringLiteral("localhost"), relay.port());
    if (!m_socket.waitForEncrypted(10000)) {
        return false;
    }
    m_socket.write(
        "GET /api/v1/ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: " +
        key + "\r\nSec-WebSocket-Version: 13\r\n\r\n" + afterRequest);
    if (!QTest::qWaitFor([this] { return m_socket.bytesAvailable() > 0 && readHeaders(); }, 10000)) {
        return false;
    }
    return m_headers.startsWith("HTTP/1.1 101");
}

QByteArray RawWebSocket::frame(int opcode, const QByteArray& payload, bool fin, bool masked) {
    QByteArray frame;
    frame.append(char((fin ? 0x80 : 0) | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        frame.append(char(maskBit | payload.size()));
    } else {
        // The marker 126 says that two big-endian length bytes follow: 300 is written as 0x01
        // 0x2C. Payloads must stay below 65536 bytes, since no longer form is built.
        frame.append(char(maskBit | 126));
        frame.append(char(payload.size() >> 8)).append(char(payload.size() & 0xFF));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked) {
        frame.append(mask, 4);
    }
    for (qsizetype i = 0; i < payload.size(); ++i) {
        frame.append(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
    }
    return frame;
}

void RawWebSocket::sendRaw(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

RawWebSocket::Frame RawWebSocket::nextFrame(int timeoutMs) {
    Frame frame;
    (void)QTest::qWaitFor(
        [&] {
            m_buffer += m_socket.readAll();
            if (m_buffer.size() < 2) {
                // A lost connection ends the wait at once, with the opcode still -1.
                return m_socket.state() != QAbstractSocket::ConnectedState;
            }
            qsizetype length = m_buffer[1] & 0x7F;
            qsizetype header = 2;
            if (length == 126) {
                header = 4;
                // Until both length bytes are in, 1 << 20 stands for a length the buffer cannot
                // hold yet, so the check below keeps waiting.
                length = m_buffer.size() < 4 ? 1 << 20 : qFromBigEndian<quint16>(m_buffer.constData() + 2);
            }
            if (m_buffer.size() < header + length) {
                return m_socket.state() != QAbstractSocket::ConnectedState;
            }
            frame.opcode = m_buffer[0] & 0x0F;
            frame.payload = m_buffer.mid(header, length);
            m_buffer.remove(0, header + length);
            return true;
        },
        timeoutMs);
    return frame;
}

bool RawWebSocket::waitDisconnected(int timeoutMs) {
    return QTest::qWaitFor(
        [this] {
            // What arrives before the close is kept, so nextFrame() can still return it
            // afterwards.
            m_buffer += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

bool RawWebSocket::readHeaders() {
    m_buffer += m_socket.readAll();
    const auto end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return false;
    }
    m_headers = m_buffer.left(end);
    m_buffer.remove(0, end + 4);
    return true;
}
