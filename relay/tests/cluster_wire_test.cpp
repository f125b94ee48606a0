// The items nodes publish to each other: what is written reads back the same, and damaged batches are
// refused without reading past their end.
#include "cluster/cluster_wire.h"

#include <QTest>

using namespace quill::relay;

namespace {

std::string batchOfEveryKind() {
    std::string batch;
    appendClusterItem(batch,
                      ClusterSend{0x0102030405060708ULL, 1, "node-a", "0f8fad5b-d9cb-469f-a165-70867728950e",
                                  std::string(200, 'i'), "from-uid", std::string_view(R"({"qr_code":"x"})")});
    appendClusterItem(batch, ClusterSend{2, 0, "node-b", "to", "", "from", std::nullopt});
    appendClusterItem(batch, ClusterDelivered{~0ULL});
    appendClusterItem(batch, ClusterUndelivered{7, "recipient_offline", "Получатель не в сети"});
    appendClusterItem(batch, ClusterHeartbeat{42});
    appendClusterItem(batch, ClusterClaim{"uid", "node:17"});
    return batch;
}

} // namespace

class ClusterWireTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemsReadBackAsWritten() {
        const auto batch = batchOfEveryKind();
        ClusterItemReader reader(batch);
        ClusterItem item;

        QCOMPARE(reader.next(item), ClusterItemReader::Result::item);
        auto send = std::get<ClusterSend>(item);
        QCOMPARE(send.ticket, 0x0102030405060708ULL);
        QCOMPARE(send.hops, std::uint8_t(1));
        QCOMPARE(send.replyNode, std::string_view("node-a"));
        QCOMPARE(send.to, std::string_view("0f8fad5b-d9cb-469f-a165-70867728950e"));
        QCOMPARE(send.id, std::string_view(std::string(200, 'i'))); // a length of two bytes
        QCOMPARE(send.from, std::string_view("from-uid"));
        QCOMPARE(send.payload.value_or("(none)"), std::string_view(R"({"qr_code":"x"})"));

        QCOMPARE(reader.next(item), ClusterItemReader::Result::item);
        send = std::get<ClusterSend>(item);
        QCOMPARE(send.id, std::string_view());
        QVERIFY(!send.payload);

        QCOMPARE(reader.next(item), ClusterItemReader::Result::item);
        QCOMPARE(std::get<ClusterDelivered>(item).ticket, ~0ULL);
        QCOMPARE(reader.next(item), ClusterItemReader::Result::item);
        const auto undelivered = std::get<ClusterUndelivered>(item);
        QCOMPARE(undelivered.ticket, 7ULL);
        QCOMPARE(undelivered.code, std::string_view("recipient_offline"));
        QCOMPARE(undelivered.message, std::string_view("Получатель не в сети"));
        QCOMPARE(reader.next(item), ClusterItemReader::Result::item);
        QCOMPARE(std::get<ClusterHeartbeat>(item).sequence, 42ULL);
        QCOMPARE(reader.next(item), ClusterItemReader::Result::item);
        QCOMPARE(std::get<ClusterClaim>(item).previous, std::string_view("node:17"));
        QCOMPARE(reader.next(item), ClusterItemReader::Result::end);
    }

    void everyCutIsRefused() {
        // A batch cut anywhere inside an item reads the whole items before the cut, then refuses.
        const auto batch = batchOfEveryKind();
        std::vector<std::size_t> ends;
        for (std::size_t cut = 1; cut < batch.size(); ++cut) {
            ClusterItemReader reader(std::string_view(batch).substr(0, cut));
            ClusterItem item;
            ClusterItemReader::Result result;
            while ((result = reader.next(item)) == ClusterItemReader::Result::item) {
            }
            if (result == ClusterItemReader::Result::end) {
                ends.push_back(cut);
            }
        }
        QCOMPARE(ends.size(), std::size_t(5)); // exactly at the five boundaries between items
    }

    void damagedBatchesAreRefused_data() {
        QTest::addColumn<QByteArray>("batch");
        QTest::newRow("unknown kind") << QByteArray("Z12345678");
        QTest::newRow("length past the end") << QByteArray("C\x7Fuid\x00", 6);
        QTest::newRow("length of five bytes") << QByteArray("C\xFF\xFF\xFF\xFF\x01", 6);
        // kind, ticket, hops, four empty texts, then the payload flag
        QTest::newRow("payload flag not 0 or 1")
            << QByteArray("S") + QByteArray(8 + 1 + 4, '\0') + QByteArray("\x02");
        QTest::newRow("ticket cut short") << QByteArray("D\x01\x02", 3);
    }

    void damagedBatchesAreRefused() {
        QFETCH(QByteArray, batch);
        ClusterItemReader reader(std::string_view(batch.constData(), static_cast<std::size_t>(batch.size())));
        ClusterItem item;
        QCOMPARE(reader.next(item), ClusterItemReader::Result::malformed);
        QCOMPARE(reader.next(item), ClusterItemReader::Result::end);
    }
};

QTEST_GUILESS_MAIN(ClusterWireTest)
#include "cluster_wire_test.moc"
