// The registration limiter's logic: the token bucket over time, how sources are grouped and hashed, and the
// exempt networks.
#include "session/registration_limiter.h"

#include <QTest>

using namespace quill::relay;
namespace ip = boost::asio::ip;

namespace {

// The exempt list goes through parseExemptNetworks, so tests that pass one cover parsing and
// matching together. A bad entry throws std::runtime_error out of this helper.
RegistrationLimits limits(unsigned perWindow, std::chrono::seconds window, std::string_view exempt = "none") {
    RegistrationLimits result;
    result.perWindow = perWindow;
    result.window = window;
    parseExemptNetworks(exempt, result);
    return result;
}

} // namespace

// Each test builds its own limiters, so no bucket or hash key carries over from one to the next.
// Times are handed to takeLocal as values computed from one start, so an hour's refill is tested
// without waiting.
class RegistrationLimiterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Four registrations in 3600 seconds make one new token every 900 seconds, in a bucket that
    // starts full with four.
    void bucketRefillsEvenlyOverTheWindow() {
        RegistrationLimiter limiter(limits(4, std::chrono::seconds(3600)));
        const auto start = RegistrationLimiter::Clock::now();
        for (int i = 0; i < 4; ++i) {
            QVERIFY(limiter.takeLocal("a", start));
        }
        QVERIFY(!limiter.takeLocal("a", start));
        QVERIFY(limiter.takeLocal("b", start)); // another source has its own bucket
        // 840 seconds bring 840 / 900, about 0.93 of a token, which is not enough.
        QVERIFY(!limiter.takeLocal("a", start + std::chrono::minutes(14)));
        // 901 seconds make just over one token; the extra second keeps the check off the exact
        // boundary. It also shows that the refused try at 14 minutes did not throw away the part
        // already refilled.
        QVERIFY(limiter.takeLocal("a", start + std::chrono::minutes(15) + std::chrono::seconds(1)));
        // Only 59 seconds after the last token was taken, about 0.07 of a token is there.
        QVERIFY(!limiter.takeLocal("a", start + std::chrono::minutes(16)));
        // A long quiet time fills the bucket, but no further than its size.
        const auto later = start + std::chrono::hours(10);
        // Without the cap nearly ten hours would have brought about 39 tokens; four are granted
        // and the fifth is refused.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(limiter.takeLocal("a", later));
        }
        QVERIFY(!limiter.takeLocal("a", later));
    }

    void sourcesAreGroupedAndHashed_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("same IPv4") << "192.0.2.7"
                                   << "192.0.2.7" << true;
        QTest::newRow("neighbouring IPv4") << "192.0.2.7"
                                           << "192.0.2.8" << false;
        // Both addresses share their first 64 bits, 2001:db8:1:2, and so count as one source; the
        // next row differs in the fourth group, inside those bits.
        QTest::newRow("IPv6 in one /64") << "2001:db8:1:2::1"
                                         << "2001:db8:1:2:ffff::9" << true;
        QTest::newRow("IPv6 in another /64") << "2001:db8:1:2::1"
                                             << "2001:db8:1:3::1" << false;
        QTest::newRow("IPv4 mapped into IPv6") << "::ffff:192.0.2.7"
                                               << "192.0.2.7" << true;
    }

    void sourcesAreGroupedAndHashed() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        // One limiter hashes both addresses, because two limiters would use different keys and
        // never agree, even for equal addresses.
        RegistrationLimiter limiter(limits(1, std::chrono::seconds(60)));
        const auto a = limiter.sourceOf(ip::make_address(first.toStdString()));
        const auto b = limiter.sourceOf(ip::make_address(second.toStdString()));
        QCOMPARE(a == b, same);
        // A source is written as 32 lowercase hex digits, that is 128 bits, and so never shows the
        // address as text.
        QCOMPARE(a.size(), std::size_t(32));
        QVERIFY(a.find_first_not_of("0123456789abcdef") == std::string::npos);
    }

    void hashesDependOnTheKey() {
        // The two limiters have equal settings, so only their keys can make the hashes differ.
        RegistrationLimiter one(limits(1, std::chrono::seconds(60)));
        RegistrationLimiter two(limits(1, std::chrono::seconds(60)));
        const auto address = ip::make_address("198.51.100.1");
        QVERIFY(one.sourceOf(address) != two.sourceOf(address)); // each process draws its own key
        one.setHashKey(std::string(64, 'k'));
        two.setHashKey(std::string(64, 'k'));
        QCOMPARE(one.sourceOf(address), two.sourceOf(address)); // nodes sharing the cluster's key agree
    }

    void exemptNetworks_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("exempt");
        QTest::newRow("loopback v4") << "127.0.0.0/8,::1"
                                     << "127.0.0.5" << true;
        QTest::newRow("loopback v6") << "127.0.0.0/8,::1"
                                     << "::1" << true;
        QTest::newRow("mapped loopback") << "127.0.0.0/8,::1"
                                         << "::ffff:127.0.0.1" << true;
        QTest::newRow("outside") << "127.0.0.0/8,::1"
                                 << "10.1.2.3" << false;
        // Spaces around the entries and the comma do not count.
        QTest::newRow("listed network with spaces") << " 10.0.0.0/8 , 2001:db8::/32"
                                                    << "10.200.0.1" << true;
        QTest::newRow("v6 network") << "10.0.0.0/8,2001:db8::/32"
                                    << "2001:db8:ffff::1" << true;
        QTest::newRow("none") << "none"
                              << "127.0.0.1" << false;
        QTest::newRow("empty") << ""
                               << "127.0.0.1" << false;
        // An entry without a prefix length is accepted and matches that address.
        QTest::newRow("bare address") << "192.0.2.1"
                                      << "192.0.2.1" << true;
    }

    void exemptNetworks() {
        QFETCH(QString, list);
        QFETCH(QString, address);
        QFETCH(bool, exempt);
        RegistrationLimiter limiter(limits(1, std::chrono::seconds(60), list.toStdString()));
        QCOMPARE(limiter.exempt(ip::make_address(address.toStdString())), exempt);
    }

    void badNetworksAreRefused_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("not an address") << "localhost";
        // An IPv4 address has 32 bits, so 32 is the longest prefix.
        QTest::newRow("prefix too long") << "10.0.0.0/33";
        // One bad entry fails the whole list, even after a good one; 300 does not fit into an
        // octet.
        QTest::newRow("one good, one bad") << "10.0.0.0/8,300.1.1.1";
    }

    void badNetworksAreRefused() {
        QFETCH(QString, list);
        RegistrationLimits result;
        // Only the exception is checked, not what result holds after it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parseExemptNetworks(list.toStdString(), result));
    }
};

QTEST_GUILESS_MAIN(RegistrationLimiterTest)
#include "registration_limiter_test.moc"
