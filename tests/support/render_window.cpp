// quill_render: renders the Quillpost window in a chosen connection phase and path to a PNG, so what a
// user sees can be checked at any time. Runs on a real X server (scripts/screenshot starts Xvfb).
//   quill_render OUT.png [--phase P] [--uid U] [--policy S] [--path /start] [--width W] [--height H]
//                        [--attempt N] [--error TEXT] [--error-attempt N] [--error-max N]
// The phases waitingForAutomaticRetry and attemptsExhausted get a connection error unless --error says
// otherwise ("none" leaves it out).
#include "app/app_scope.h"
#include "support/test_registry.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("out"), QStringLiteral("PNG file to write"));
    const QCommandLineOption phase(QStringLiteral("phase"), QStringLiteral("connection phase"),
                                   QStringLiteral("phase"), QStringLiteral("connected"));
    const QCommandLineOption uid(QStringLiteral("uid"), QStringLiteral("device UID"), QStringLiteral("uid"),
                                 QStringLiteral("3f2b8c1e-9a4d-4e7b-8c21-5d6f7a8b9c0d"));
    const QCommandLineOption policy(QStringLiteral("policy"), QStringLiteral("policy status"),
                                    QStringLiteral("status"), QStringLiteral("supported"));
    const QCommandLineOption path(QStringLiteral("path"), QStringLiteral("router path"),
                                  QStringLiteral("path"), QStringLiteral("/start"));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("width"), QStringLiteral("w"),
                                   QStringLiteral("1024"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("height"), QStringLiteral("h"),
                                    QStringLiteral("720"));
    const QCommandLineOption attempt(QStringLiteral("attempt"), QStringLiteral("attempt of the snapshot"),
                                     QStringLiteral("n"));
    const QCommandLineOption error(
        QStringLiteral("error"), QStringLiteral("connection error message, or none"), QStringLiteral("text"));
    const QCommandLineOption errorAttempt(QStringLiteral("error-attempt"),
                                          QStringLiteral("attempt of the error"), QStringLiteral("n"));
    const QCommandLineOption errorMax(QStringLiteral("error-max"),
                                      QStringLiteral("maximum attempts of the error"), QStringLiteral("n"));
    parser.addOptions({phase, uid, policy, path, width, height, attempt, error, errorAttempt, errorMax});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    TestPlatform::install();
    AppScope::setRegistryPreparation([](Registry& registry) {
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
    });

    QQmlApplicationEngine engine;
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    engine.loadData(
        QStringLiteral(
            "import QtQuick\nimport QtQuick.Controls\nimport Quillpost\n"
            "ApplicationWindow { visible: true; width: %1; height: %2; App { anchors.fill: parent } }")
            .arg(parser.value(width), parser.value(height))
            .toUtf8());
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    AppScope* scope = AppScope::of(window);
    scope->router()->go(parser.value(path));
    ConnectionState state = connectionStateFor(parser.value(phase), parser.value(uid), parser.value(policy));
    if (parser.isSet(attempt))
        state.attempt = parser.value(attempt).toLongLong();
    const bool failedPhase = state.phase == ConnectionPhase::waitingForAutomaticRetry ||
                             state.phase == ConnectionPhase::attemptsExhausted;
    const QString errorText = parser.isSet(error) ? parser.value(error)
                              : failedPhase
                                  ? QStringLiteral("Не удалось подключиться к серверу: Connection refused")
                                  : QStringLiteral("none");
    if (errorText != QLatin1String("none")) {
        const auto optionalInt = [&](const QCommandLineOption& option,
                                     std::optional<int> fallback) -> std::optional<int> {
            return parser.isSet(option) ? std::optional<int>(parser.value(option).toInt()) : fallback;
        };
        const int defaultAttempt = state.phase == ConnectionPhase::attemptsExhausted ? 3 : int(state.attempt);
        state.error = std::make_shared<const ConnectionException>(
            errorText, optionalInt(errorAttempt, defaultAttempt), optionalInt(errorMax, 3),
            state.phase == ConnectionPhase::waitingForAutomaticRetry);
    }
    scope->connection()->publish(state);

    const QString out = parser.positionalArguments().first();
    QTimer::singleShot(1500, &app, [&] {
        const bool saved = window->grabWindow().save(out);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return QGuiApplication::exec();
}
