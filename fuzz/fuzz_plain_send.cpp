// Feeds one frame to the relay's quick reader of everyday sends and to its full reader. Whenever the quick
// reader accepts a frame, the full reader must accept the same send, and the "relay.message" and
// "relay.delivered" the relay writes from the quick reader's view must be byte for byte the ones the full
// path serialises. The full reader must answer every input without an exception.
#include "net/frame_writer.h"
#include "protocol/plain_send_reader.h"
#include "protocol/relay_messages.h"

#include <cstdlib>
#include <string>

using namespace quill::relay;

namespace {

constexpr std::string_view senderUid = "0a1b2c3d-4e5f-4c5d-9e7f-6f1c1d0e8a3b";

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class Parts> std::string written(const Parts& parts) {
    std::string out;
    parts.appendJson(out);
    require(out.size() == parts.jsonBytes());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const int maxDepth : {32, 3}) {
        const auto quick = readPlainSend(text, maxDepth);
        auto full = readClientFrame(text, maxDepth); // an exception here is a finding
        auto* send = std::get_if<SendRequest>(&full);
        if (send) {
            // The writer escapes any id the full reader lets through as the JSON library does.
            require(written(DeliveredFrameParts{send->id}) == deliveredFrame(send->id));
            require(written(MessageFrameParts{send->id, senderUid, nullptr}) ==
                    messageFrame(send->id, senderUid, std::nullopt));
        }
        if (!quick) {
            continue;
        }
        require(send != nullptr);
        require(quick->id == send->id && quick->to == send->to);
        require(quick->payload.has_value() == send->payload.has_value());
        const MessageFrameParts parts{quick->id, senderUid, quick->payload ? &*quick->payload : nullptr};
        require(written(parts) == messageFrame(send->id, senderUid, std::move(send->payload)));
    }
    return 0;
}
