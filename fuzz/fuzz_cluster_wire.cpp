// Feeds one batch, as another node or a damaged Redis message might hold it, to the reader of cluster
// items. Every view it gives must lie inside the batch, and the items it reads, written again, must read
// back the same. It must stop at the first damage without reading past the end.
#include "cluster/cluster_wire.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace quill::relay;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Inside {
    std::string_view batch;
    void operator()(std::string_view view) const {
        require(view.empty() ||
                (view.data() >= batch.data() && view.data() + view.size() <= batch.data() + batch.size()));
    }
};

void checkViews(const ClusterItem& item, const Inside& inside) {
    if (const auto* send = std::get_if<ClusterSend>(&item)) {
        inside(send->replyNode);
        inside(send->to);
        inside(send->id);
        inside(send->from);
        inside(send->payload.value_or(std::string_view()));
    } else if (const auto* undelivered = std::get_if<ClusterUndelivered>(&item)) {
        inside(undelivered->code);
        inside(undelivered->message);
    } else if (const auto* claim = std::get_if<ClusterClaim>(&item)) {
        inside(claim->uid);
        inside(claim->previous);
    }
}

bool same(const ClusterItem& a, const ClusterItem& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* x = std::get_if<ClusterSend>(&a)) {
        const auto& y = std::get<ClusterSend>(b);
        return x->ticket == y.ticket && x->hops == y.hops && x->replyNode == y.replyNode && x->to == y.to &&
               x->id == y.id && x->from == y.from && x->payload == y.payload;
    }
    if (const auto* x = std::get_if<ClusterDelivered>(&a)) {
        return x->ticket == std::get<ClusterDelivered>(b).ticket;
    }
    if (const auto* x = std::get_if<ClusterUndelivered>(&a)) {
        const auto& y = std::get<ClusterUndelivered>(b);
        return x->ticket == y.ticket && x->code == y.code && x->message == y.message;
    }
    if (const auto* x = std::get_if<ClusterHeartbeat>(&a)) {
        return x->sequence == std::get<ClusterHeartbeat>(b).sequence;
    }
    const auto& x = std::get<ClusterClaim>(a);
    const auto& y = std::get<ClusterClaim>(b);
    return x.uid == y.uid && x.previous == y.previous;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view batch(reinterpret_cast<const char*>(data), size);
    ClusterItemReader reader(batch);
    std::vector<ClusterItem> items;
    std::string again;
    ClusterItem item;
    while (reader.next(item) == ClusterItemReader::Result::item) {
        checkViews(item, Inside{batch});
        std::visit([&](const auto& each) { appendClusterItem(again, each); }, item);
        items.push_back(item);
    }
    require(reader.next(item) == ClusterItemReader::Result::end); // nothing is read after the end or damage

    ClusterItemReader second(again);
    for (const auto& expected : items) {
        require(second.next(item) == ClusterItemReader::Result::item && same(item, expected));
    }
    require(second.next(item) == ClusterItemReader::Result::end);
    return 0;
}
