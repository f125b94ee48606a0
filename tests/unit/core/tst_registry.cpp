// The shared state registry: lifetimes, dependencies, overrides and the order of dispose hooks.
#include "base/registry.h"

#include <QTest>

namespace {
struct Counter {
    int value = 0;
};

std::shared_ptr<QStringList> events = std::make_shared<QStringList>();
// Counts runs of baseProvider's factory alone; the other factories leave it as it is.
int created = 0;

const Provider<Counter> baseProvider{QStringLiteral("base"), [](ProviderRef& ref) {
                                         ++created;
                                         ref.onDispose([] { events->append("dispose base"); });
                                         return std::make_shared<Counter>(Counter{1});
                                     }};
const Provider<Counter> derivedProvider{QStringLiteral("derived"), [](ProviderRef& ref) {
                                            // watch() builds base if needed and ties derived to
                                            // it: when base is invalidated, derived goes too. The
                                            // sum is taken once, 1 + 10 = 11, so it would go stale
                                            // without that tie.
                                            auto base = ref.watch(baseProvider);
                                            ref.onDispose([] { events->append("dispose derived"); });
                                            return std::make_shared<Counter>(Counter{base->value + 10});
                                        }};
const Provider<Counter> otherProvider{QStringLiteral("other"), [](ProviderRef& ref) {
                                          ref.onDispose([] { events->append("dispose other 1"); });
                                          ref.onDispose([] { events->append("dispose other 2"); });
                                          return std::make_shared<Counter>(Counter{3});
                                      }};
const Provider<Counter> selfProvider{QStringLiteral("self"), [](ProviderRef& ref) {
                                         // Reads its own key while that entry is still being
                                         // built. The name can be used inside its own initialiser
                                         // because the lambda runs only at a read.
                                         return std::make_shared<Counter>(*ref.read(selfProvider));
                                     }};
// The return type is written out because a body that only throws would be deduced as void.
const Provider<Counter> failingProvider{
    QStringLiteral("failing"),
    [](ProviderRef&) -> std::shared_ptr<Counter> { throw std::runtime_error("cannot build"); }};
// Same display name as baseProvider: still an entry of its own.
const Provider<Counter> namesakeProvider{QStringLiteral("base"),
                                         [](ProviderRef&) { return std::make_shared<Counter>(Counter{2}); }};
} // namespace

class RegistryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        // A registry local to a test is destroyed after the test's last check, and its hooks still
        // append then; without this the next test would find those lines.
        events->clear();
        created = 0;
    }

    void createdOnFirstReadAndKept() {
        Registry registry;
        QVERIFY(!registry.contains(baseProvider));
        auto first = registry.read(baseProvider);
        auto second = registry.read(baseProvider);
        QCOMPARE(first.get(), second.get());
        QCOMPARE(created, 1);
    }

    void invalidateRecreatesAndCascadesToWatchers() {
        Registry registry;
        auto derived = registry.read(derivedProvider);
        QCOMPARE(derived->value, 11);
        registry.invalidate(baseProvider);
        // The watcher goes first, so its hook runs before that of the entry it depends on.
        QCOMPARE(*events, QStringList({"dispose derived", "dispose base"}));
        QVERIFY(!registry.contains(derivedProvider));
        auto again = registry.read(derivedProvider);
        // The variable derived still holds the old object, so its address cannot be reused and
        // comparing the pointers is conclusive.
        QVERIFY(again.get() != derived.get());
        QCOMPARE(created, 2);
    }

    void disposesInReverseCreationOrder() {
        {
            // The inner block ends the registry before the check, as the hooks run on its
            // destruction.
            Registry registry;
            registry.read(otherProvider);
            registry.read(derivedProvider); // creates base inside, before derived
        }
        // Newest first; an entry's own hooks run last-registered first.
        QCOMPARE(*events,
                 QStringList({"dispose derived", "dispose base", "dispose other 2", "dispose other 1"}));
    }

    void overridesReplaceTheFactory() {
        Registry registry;
        registry.overrideWithValue(baseProvider, std::make_shared<Counter>(Counter{100}));
        // The override is set before the first read, so base's factory never runs: 100 + 10 = 110
        // and created stays 0.
        QCOMPARE(registry.read(derivedProvider)->value, 110);
        QCOMPARE(created, 0);
        registry.overrideWith(baseProvider,
                              [](ProviderRef&) { return std::make_shared<Counter>(Counter{7}); });
        // Drops base and, through the watch, derived, so the next read gives 7 + 10 = 17 instead
        // of the kept 110.
        registry.invalidate(baseProvider);
        QCOMPARE(registry.read(derivedProvider)->value, 17);
    }

    void keysWithTheSameNameStayApart() {
        Registry registry;
        QCOMPARE(registry.read(baseProvider)->value, 1);
        QCOMPARE(registry.read(namesakeProvider)->value, 2);
        registry.overrideWithValue(namesakeProvider, std::make_shared<Counter>(Counter{20}));
        // Only the namesake's entry may go, though both keys display as "base"; created staying at
        // 1 below shows that base was not rebuilt.
        registry.invalidate(namesakeProvider);
        QVERIFY(registry.contains(baseProvider));
        QCOMPARE(registry.read(namesakeProvider)->value, 20);
        QCOMPARE(registry.read(baseProvider)->value, 1);
        QCOMPARE(created, 1);
    }

    void failuresLeaveNoEntryAndCycleIsRefused() {
        Registry registry;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, registry.read(failingProvider));
        // A throwing factory must leave no half-made entry behind for the next read to find.
        QVERIFY(!registry.contains(failingProvider));
        // The inner read of the key meets the outer one still in progress and ends in a
        // logic_error instead of recursing without end.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, registry.read(selfProvider));
        QVERIFY(!registry.contains(selfProvider));
    }
};

QTEST_GUILESS_MAIN(RegistryTest)
#include "tst_registry.moc"
