// The application shell's logic: the route table, the initial location, and the entry point's
// service registrations (order, and carrying on past a failure).
#include "app/entry_point.h"
#include "app/router.h"
#include "platform/platform_services.h"

#include <QSignalSpy>
#include <QTest>

// Qt Test runs each private slot as a test and feeds a slot with the rows of its _data
// counterpart.
class AppShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routesInTableOrder() {
        QStringList paths;
        for (const Route& route : Router::routes())
            paths << route.path;
        // Compares the whole list, so adding, removing or reordering a route needs a change here
        // as well.
        QCOMPARE(paths, QStringList({"/start", "/mode", "/history", "/uid", "/scanner", "/target"}));
    }

    void initialLocation_data() {
        QTest::addColumn<QString>("launchRoute");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << "/"
                              << "/start";
        QTest::newRow("empty") << ""
                               << "/start";
        QTest::newRow("root with query") << "/?a=1"
                                         << "/start";
        // Only the root, with or without a query, is replaced by /start. Other launch routes are
        // kept as given, even ones the table does not have.
        QTest::newRow("other route kept") << "/uid"
                                          << "/uid";
        QTest::newRow("unknown route kept") << "/nowhere"
                                            << "/nowhere";
    }
    void initialLocation() {
        QFETCH(QString, launchRoute);
        QFETCH(QString, expected);
        QCOMPARE(Router(launchRoute).location(), expected);
    }

    void screensByPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("screen");
        QTest::newRow("start") << "/start"
                               << "StartScreen";
        // Two paths share one screen, so the screen name alone does not tell the location.
        QTest::newRow("history is the start screen") << "/history"
                                                     << "StartScreen";
        QTest::newRow("uid") << "/uid"
                             << "UidScreen";
        QTest::newRow("mode") << "/mode"
                              << "OutputModeScreen";
        QTest::newRow("target") << "/target"
                                << "TargetDeviceScreen";
        QTest::newRow("scanner") << "/scanner"
                                 << "ScannerScreen";
        // A known route followed by more text must not match; the whole path counts, and so does
        // its case.
        QTest::newRow("unknown") << "/start/x"
                                 << "NotFoundScreen";
        QTest::newRow("case matters") << "/START"
                                      << "NotFoundScreen";
    }
    void screensByPath() {
        QFETCH(QString, path);
        QFETCH(QString, screen);
        Router router;
        QSignalSpy changed(&router, &Router::locationChanged);
        router.go(path);
        QCOMPARE(router.location(), path);
        QCOMPARE(router.screen(), screen);
        // One notification for each go(), also when the path is unknown and the screen is
        // NotFoundScreen.
        QCOMPARE(changed.count(), 1);
    }

    void registrationsRunInOrderAndSurviveFailures() {
        QStringList ran;
        const QList<ServiceRegistration> registrations{
            {"first", [&] { ran << "first"; }},
            {"broken",
             [&] {
                 // Noted before the throw, so the list shows that the failing step was really
                 // started.
                 ran << "broken";
                 throw std::runtime_error("no service");
             }},
            {"last", [&] { ran << "last"; }},
        };
        // Has to be announced before the call that logs it; the test also fails if the warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not register broken"));
        const QStringList failed = registerServicesInOrder(registrations);
        QCOMPARE(ran, QStringList({"first", "broken", "last"}));
        // The returned list names just the failures, while the entry after the broken one has
        // still run.
        QCOMPARE(failed, QStringList({"broken"}));
    }

    void applicationServicesKeepWhatTheHostRegistered() {
        QStringList names;
        for (const auto& registration : applicationServiceRegistrations())
            names << registration.name;
        QCOMPARE(names, QStringList({"file_locations", "preferences", "url_opener"}));

        // The host registers its own object first. Finding the same pointer afterwards shows that
        // the application's registration did not replace it.
        auto hostPreferences = std::make_shared<PlatformService>();
        PlatformServices::registerService("preferences", hostPreferences);
        // An empty result means that a service already being present is not reported as a failure.
        QVERIFY(registerServicesInOrder(applicationServiceRegistrations()).isEmpty());
        QCOMPARE(PlatformServices::find<PlatformService>("preferences"), hostPreferences);
        // The host supplied neither of these two, so they must come from the application's own
        // registrations.
        QVERIFY(PlatformServices::contains("file_locations"));
        QVERIFY(PlatformServices::contains("url_opener"));
    }
};

QTEST_GUILESS_MAIN(AppShellTest)
#include "tst_app_shell.moc"
