// quill_render: renders the Quillpost window in a chosen connection phase and path to a PNG, so what a
// user sees can be checked at any time. Runs on a real X server (scripts/screenshot starts Xvfb).
//   quill_render OUT.png [--phase P] [--uid U] [--policy S] [--path /start] [--width W] [--height H]
//                        [--attempt N] [--error TEXT] [--error-attempt N] [--error-max N] [--delay MS]
// The phases waitingForAutomaticRetry and attemptsExhausted get a connection error unless --error says
// otherwise ("none" leaves it out).
// The receiver screen ("/mode") runs on recording output back-ends:
//   [--receiver-mode none|keyboard|serialPort|nativeApi] [--ports COM1,COM3] [--serial-port COM3]
//   [--device-platform linux|windows|web] [--rows] [--banner] [--dialog keyboard|nativeApi]
// --rows fills the table with rows in every status (two kept from before the screen opened); --banner
// ends with a message without a code; --dialog opens a settings dialog.
#include "app/app_scope.h"
#include "base/enum_names.h"
#include "core/providers/device_platform_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/receiver_output_service_native.h"
#include "platform/preferences_store.h"
#include "support/fake_receiver_output.h"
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
    const QCommandLineOption receiverMode(QStringLiteral("receiver-mode"),
                                          QStringLiteral("receiver output mode"), QStringLiteral("mode"),
                                          QStringLiteral("none"));
    const QCommandLineOption ports(QStringLiteral("ports"), QStringLiteral("serial ports, comma separated"),
                                   QStringLiteral("list"),
                                   QStringLiteral("/dev/ttyS0,/dev/ttyUSB0,/dev/ttyUSB1"));
    const QCommandLineOption serialPort(QStringLiteral("serial-port"), QStringLiteral("selected serial port"),
                                        QStringLiteral("name"));
    const QCommandLineOption platform(QStringLiteral("device-platform"), QStringLiteral("device platform"),
                                      QStringLiteral("name"), QStringLiteral("linux"));
    const QCommandLineOption rows(QStringLiteral("rows"), QStringLiteral("table rows in every status"));
    const QCommandLineOption banner(QStringLiteral("banner"),
                                    QStringLiteral("end with a message without a code"));
    const QCommandLineOption dialog(QStringLiteral("dialog"), QStringLiteral("settings dialog to open"),
                                    QStringLiteral("keyboard|nativeApi"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("milliseconds before the grab"),
                                   QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({phase, uid, policy, path, width, height, attempt, error, errorAttempt, errorMax,
                       receiverMode, ports, serialPort, platform, rows, banner, dialog, delay});
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    const TestPlatform testPlatform = TestPlatform::install();
    auto outputs = std::make_shared<FakeReceiverOutputService>();
    outputs->ports = parser.value(ports).split(QLatin1Char(','), Qt::SkipEmptyParts);
    outputs->held << QStringLiteral("4607001234567");
    outputs->failures.insert(QStringLiteral("0104600000000000\x1d"
                                            "21FAIL"),
                             std::make_exception_ptr(StateFailure(
                                 QStringLiteral("Не удалось открыть /dev/ttyUSB1: Permission denied"))));
    const auto devicePlatform = parser.value(platform) == QLatin1String("windows") ? DevicePlatform::windows
                                : parser.value(platform) == QLatin1String("web")   ? DevicePlatform::web
                                                                                   : DevicePlatform::linux;
    AppScope::setRegistryPreparation([outputs, devicePlatform](Registry& registry) {
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
        registry.overrideWithValue<ReceiverOutputService>(receiverOutputServiceProvider, outputs);
        registry.overrideWithValue(devicePlatformProvider, std::make_shared<DevicePlatform>(devicePlatform));
        // Times a few seconds apart from 09:05:03, so the table reads the same on every run.
        auto tick = std::make_shared<int>(0);
        registry.overrideWithValue(
            receiverClockProvider, std::make_shared<ReceiverClock>([tick] {
                return QDateTime(QDate(2024, 5, 17), QTime(9, 5, 3)).addSecs(7 * (*tick)++);
            }));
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
    const auto deliver = [scope](const QString& id, const QString& code) {
        Q_EMIT scope->connection()->messageReceived(
            {id, QStringLiteral("5b0c7e12-4d1a-4f6e-9a3b-2c8d1e0f7a64"),
             code.isNull() ? Json::object() : Json{{"qr_code", toStdString(code)}}});
    };
    if (parser.isSet(rows) && state.phase == ConnectionPhase::connected) {
        // Kept by the connection before the receiver screen exists: shown as received.
        (void)scope->connection();
        deliver(QStringLiteral("m-1"), QStringLiteral("4601234567893"));
        deliver(QStringLiteral("m-2"), QStringLiteral("https://example.com/item/42"));
    }
    scope->connection()->publish(state);

    const QString modeName = parser.value(receiverMode);
    QTimer::singleShot(400, &app, [&, scope, deliver] {
        if (!scope->registry().contains(receiverOutputProvider))
            return;
        auto receiver = scope->registry().read(receiverOutputProvider);
        if (parser.isSet(rows)) {
            receiver->selectMode(ReceiverOutputMode::keyboard);
            deliver(QStringLiteral("m-3"), QStringLiteral("0104600000000000\x1d"
                                                          "21ABC"));
            receiver->selectSerialPort(outputs->ports.value(1));
            receiver->selectMode(ReceiverOutputMode::serialPort);
            deliver(QStringLiteral("m-4"), QStringLiteral("0104600000000000\x1d"
                                                          "21FAIL"));
            deliver(QStringLiteral("m-5"),
                    QStringLiteral("  Код с пробелами и очень длинным текстом, "
                                   "который не помещается в две строки таблицы приёмника, "
                                   "потому что он очень длинный  "));
        }
        receiver->selectSerialPort(parser.isSet(serialPort) ? std::optional(parser.value(serialPort))
                                                            : std::nullopt);
        receiver->selectMode(enumFromName<ReceiverOutputMode>(modeName).value_or(ReceiverOutputMode::none));
        if (parser.isSet(rows)) {
            // In the chosen mode: a failing output, then one that is still running.
            deliver(QStringLiteral("m-6"), QStringLiteral("0104600000000000\x1d"
                                                          "21FAIL"));
            deliver(QStringLiteral("m-7"), QStringLiteral("4607001234567"));
        }
        if (parser.isSet(banner))
            deliver(QStringLiteral("m-8"), QString());
        if (parser.isSet(dialog)) {
            auto* selector = window->findChild<QObject*>(QStringLiteral("outputModeSelector"));
            if (selector)
                QMetaObject::invokeMethod(selector, parser.value(dialog) == QLatin1String("keyboard")
                                                        ? "keyboardSettingsRequested"
                                                        : "nativeApiSettingsRequested");
        }
    });

    const QString out = parser.positionalArguments().first();
    QTimer::singleShot(parser.value(delay).toInt(), &app, [&] {
        const bool saved = window->grabWindow().save(out);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return QGuiApplication::exec();
}
