/*
 * Turns cluster items into bytes appended to a batch and reads them back one at a time. An item is
 * a kind byte followed by its fields in a fixed order, with no length for the item as a whole, so
 * each append function and its case in next() must change together. Texts are read as views into
 * the batch, not copies: an item is usable only while the batch's buffer lives unchanged.
 */
#include "cluster/cluster_wire.h"

namespace quill::relay {
namespace {

// These values are the first byte of each item in a published message, so nodes sharing a Redis
// must agree on them.
enum Kind : std::uint8_t {
    sendKind = 'S',
    deliveredKind = 'D',
    undeliveredKind = 'E',
    heartbeatKind = 'H',
    claimKind = 'C',
};

// Four LEB128 bytes: texts up to 256 MiB, far more than a batch ever holds.
constexpr int maxLengthBytes = 4;

// Always eight bytes, lowest first, built by shifts so the host's byte order does not matter:
// 0x0102 goes out as 02 01 and six zeros.
void appendNumber(std::string& out, std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    out.append(bytes, 8);
}

// The length goes first, seven bits a byte, low bits first, the top bit set while more follow: 300
// becomes AC 02. An empty text is a single zero byte, which is why the loop tests at its end.
void appendText(std::string& out, std::string_view text) {
    auto length = text.size();
    do {
        auto byte = static_cast<unsigned char>(length & 0x7F);
        length >>= 7;
        if (length != 0) {
            byte |= 0x80;
        }
        out.push_back(static_cast<char>(byte));
    } while (length != 0);
    out.append(text);
}

} // namespace

void appendClusterItem(std::string& out, const ClusterSend& item) {
    out.push_back(static_cast<char>(sendKind));
    appendNumber(out, item.ticket);
    out.push_back(static_cast<char>(item.hops));
    appendText(out, item.replyNode);
    appendText(out, item.to);
    appendText(out, item.id);
    appendText(out, item.from);
    // Keeps a send without a payload distinct from one whose payload is empty.
    out.push_back(item.payload ? '\1' : '\0');
    if (item.payload) {
        appendText(out, *item.payload);
    }
}

void appendClusterItem(std::string& out, const ClusterDelivered& item) {
    out.push_back(static_cast<char>(deliveredKind));
    appendNumber(out, item.ticket);
}

void appendClusterItem(std::string& out, const ClusterUndelivered& item) {
    out.push_back(static_cast<char>(undeliveredKind));
    appendNumber(out, item.ticket);
    appendText(out, item.code);
    appendText(out, item.message);
}

void appendClusterItem(std::string& out, const ClusterHeartbeat& item) {
    out.push_back(static_cast<char>(heartbeatKind));
    appendNumber(out, item.sequence);
}

void appendClusterItem(std::string& out, const ClusterClaim& item) {
    out.push_back(static_cast<char>(claimKind));
    appendText(out, item.uid);
    appendText(out, item.previous);
}

bool ClusterItemReader::readByte(std::uint8_t& value) {
    if (m_rest.empty()) {
        return false;
    }
    value = static_cast<std::uint8_t>(m_rest.front());
    m_rest.remove_prefix(1);
    return true;
}

bool ClusterItemReader::readNumber(std::uint64_t& value) {
    if (m_rest.size() < 8) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= std::uint64_t(static_cast<unsigned char>(m_rest[static_cast<std::size_t>(i)])) << (8 * i);
    }
    m_rest.remove_prefix(8);
    return true;
}

// May have consumed length bytes when it fails; next() then drops the rest of the batch.
bool ClusterItemReader::readText(std::string_view& text) {
    std::size_t length = 0;
    for (int i = 0;; ++i) {
        std::uint8_t byte = 0;
        // Tested before reading, so a fifth length byte is refused and the shift never exceeds 21.
        if (i == maxLengthBytes || !readByte(byte)) {
            return false;
        }
        length |= std::size_t(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    // substr() would quietly shorten a text that runs past the end, and remove_prefix() must not
    // go beyond it.
    if (length > m_rest.size()) {
        return false;
    }
    text = m_rest.substr(0, length);
    m_rest.remove_prefix(length);
    return true;
}

// Items before a malformed one have already been handed out. The item may be partly filled when
// the result is malformed, so use it only after Result::item.
ClusterItemReader::Result ClusterItemReader::next(ClusterItem& item) {
    if (m_rest.empty()) {
        return Result::end;
    }
    std::uint8_t kind = 0;
    bool ok = readByte(kind);
    switch (kind) {
    case sendKind: {
        ClusterSend send;
        std::uint8_t hasPayload = 0;
        ok = ok && readNumber(send.ticket) && readByte(send.hops) && readText(send.replyNode) &&
             readText(send.to) && readText(send.id) && readText(send.from) && readByte(hasPayload) &&
             hasPayload <= 1;
        if (ok && hasPayload) {
            std::string_view payload;
            ok = readText(payload);
            send.payload = payload;
        }
        item = send;
        break;
    }
    case deliveredKind: {
        ClusterDelivered delivered;
        ok = ok && readNumber(delivered.ticket);
        item = delivered;
        break;
    }
    case undeliveredKind: {
        ClusterUndelivered undelivered;
        ok = ok && readNumber(undelivered.ticket) && readText(undelivered.code) &&
             readText(undelivered.message);
        item = undelivered;
        break;
    }
    case heartbeatKind: {
        ClusterHeartbeat heartbeat;
        ok = ok && readNumber(heartbeat.sequence);
        item = heartbeat;
        break;
    }
    case claimKind: {
        ClusterClaim claim;
        ok = ok && readText(claim.uid) && readText(claim.previous);
        item = claim;
        break;
    }
    default:
        ok = false;
    }
    if (!ok) {
        // Without item lengths there is no finding where the next one starts, so the rest is
        // dropped and a further call returns end.
        m_rest = {};
        return Result::malformed;
    }
    return Result::item;
}

} // namespace quill::relay
