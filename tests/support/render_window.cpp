// quill_render: renders the Quillpost window in a chosen connection phase and path to a PNG, so what a
// user sees can be checked at any time. Runs on a real X server (scripts/screenshot starts Xvfb).
//   quill_render OUT.png [--phase P] [--uid U] [--policy S] [--path /start] [--width W] [--height H]
//                        [--attempt N] [--error TEXT] [--error-attempt N] [--error-max N]
//                        [--target UID] [--sender-history N] [--delay MS]
//                        [--page camera|recipient] [--scene qr:TEXT|dm:TEXT|empty|unavailable]
//                        [--only-data-matrix] [--auto-send]
// The phases waitingForAutomaticRetry and attemptsExhausted get a connection error unless --error says
// otherwise ("none" leaves it out). --target selects the sender's receiver; --sender-history stores N sent
// codes (delivered and failed, some with control characters) and two recent receivers. --delay waits that
// long before the grab (1500 ms). The receiver's options are listed in render_receiver_scene.h.
#include "app/app_scope.h"
#include "features/automatic_code_sender.h"
#include "features/qr_scanner_screen/qr_scanner_screen_controller.h"
#include "features/sender/sent_code_history_entry.h"
#include "features/sender/target_uid_provider.h"
#include "platform/camera/image_frame_source.h"
#include "platform/preferences_store.h"
#include "support/code_images.h"
#include "support/render_receiver_scene.h"
#include "support/test_registry.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

namespace {
/// Sent codes of the last hours, newest first, and two recent receivers.
void seedSenderHistory(PreferencesStore& preferences, int count) {
    // Entries alternate between these two through i % 2, and the same list is stored at the end as
    // the recent receivers.
    const QStringList receivers{QStringLiteral("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"),
                                QStringLiteral("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b")};
    // The second code carries the group separator 0x1d. Its literal is split after each \x1d
    // because a hex escape takes in every hex digit that follows, so an unsplit "\x1d21ABC123"
    // would be read as one oversized escape. The last code holds a line break, and the last two
    // cover text that is not a web link or a product number.
    const QStringList codes{QStringLiteral("4600000000001"),
                            QStringLiteral("0104600000000001\x1d"
                                           "21ABC123\x1d"
                                           "93Zx9"),
                            QStringLiteral("https://example.com/item/42"), QStringLiteral("PALLET-0042"),
                            QStringLiteral("Партия 17\nстрока 2")};
    Json list = Json::array();
    // Starts at the present and only moves back, which makes the appended list newest first.
    Instant sentAt = Clock::systemNow();
    // A count that is not a number arrives here as 0, so an empty history is stored.
    for (int i = 0; i < count; ++i) {
        SentCodeHistoryEntry entry;
        entry.targetUid = receivers.at(i % 2);
        // From the second round on the index is appended, so repeated codes stay distinct: i = 5
        // takes the first code again and gives "4600000000001-5".
        entry.value =
            codes.at(i % codes.size()) + (i >= codes.size() ? QStringLiteral("-%1").arg(i) : QString());
        entry.sentAt = sentAt;
        // Entries 1, 4, 7 and so on fail. Their parity alternates, so both error texts turn up: i
        // = 1 is odd and gets the recipient_offline text, i = 4 is even and gets the unconfirmed
        // delivery.
        if (i % 3 == 1) {
            entry.status = SentCodeHistoryStatus::failed;
            entry.error =
                i % 2 ? QStringLiteral("recipient_offline: Получатель не в сети")
                      : QStringLiteral("Сервер не подтвердил доставку сообщения scan-hg8vp1sreo-3 вовремя");
        }
        list.push_back(entry.toJson());
        // The gaps widen by 13 minutes each time: 7, 20, 33. The fourth entry is therefore 60
        // minutes old.
        sentAt -= std::chrono::minutes(7 + i * 13);
    }
    preferences.setString(QStringLiteral("sender_sent_code_history_v1"), compactJson(list));
    preferences.setStringList(QStringLiteral("recent_target_uids"), receivers);
}
/// Delivers every code at once, so the camera page stays open and keeps showing its camera.
class SucceedingSender : public QObject, public AutomaticCodeSender {
public:
    // Finishes without suspending and throws nothing, so the caller's await completes as a
    // successful send.
    QCoro::Task<void> sendScannedCodeAutomatically(QString) override { co_return; }
};
} // namespace

// Everything the window reads while it is created (stored preferences, registry overrides, camera
// service) is put in place before the QML is loaded; the connection state is published afterwards,
// through the scope that the window provides. Returns 0 when the image was saved, 1 when the QML
// did not load or saving failed, and 2 for a wrong number of output files.
int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    // Qt Quick Controls needs its style chosen before any QML that imports it is loaded.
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
    // No default value here: isSet decides later whether the attempt chosen by connectionStateFor
    // is replaced.
    const QCommandLineOption attempt(QStringLiteral("attempt"), QStringLiteral("attempt of the snapshot"),
                                     QStringLiteral("n"));
    const QCommandLineOption error(
        QStringLiteral("error"), QStringLiteral("connection error message, or none"), QStringLiteral("text"));
    const QCommandLineOption errorAttempt(QStringLiteral("error-attempt"),
                                          QStringLiteral("attempt of the error"), QStringLiteral("n"));
    const QCommandLineOption errorMax(QStringLiteral("error-max"),
                                      QStringLiteral("maximum attempts of the error"), QStringLiteral("n"));
    const QCommandLineOption target(QStringLiteral("target"), QStringLiteral("selected receiver UID"),
                                    QStringLiteral("uid"));
    const QCommandLineOption senderHistory(QStringLiteral("sender-history"),
                                           QStringLiteral("sent codes to store"), QStringLiteral("n"));
    // A camera page shown on its own, its camera fed from an image of a code rendered by zint.
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("camera page: camera or recipient"),
                                  QStringLiteral("page"));
    const QCommandLineOption scene(QStringLiteral("scene"), QStringLiteral("what the camera sees"),
                                   QStringLiteral("scene"), QStringLiteral("qr:Quillpost"));
    const QCommandLineOption onlyDataMatrix(QStringLiteral("only-data-matrix"),
                                            QStringLiteral("turn on the Data Matrix switch"));
    const QCommandLineOption autoSend(QStringLiteral("auto-send"),
                                      QStringLiteral("turn on automatic sending"));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("milliseconds before the capture"),
                                   QStringLiteral("ms"), QStringLiteral("1500"));
    parser.addOptions({phase, uid, policy, path, width, height, attempt, error, errorAttempt, errorMax,
                       target, senderHistory, page, scene, onlyDataMatrix, autoSend, delay});
    // Its options have to be added before process(), which ends the program on an option it does
    // not know. The object stays in main's frame because the callbacks below refer to it until
    // exec() returns.
    RenderReceiverScene receiver;
    receiver.addOptions(parser);
    parser.process(app);
    // showHelp does not return, so the rest of main can rely on exactly one output path.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    // Has to precede the seeding, which writes into the store created here.
    const TestPlatform platform = TestPlatform::install();
    if (parser.isSet(senderHistory))
        seedSenderHistory(*platform.preferences, parser.value(senderHistory).toInt());
    receiver.configure(parser);
    // The preparation is set before the engine loads the window. It replaces the connection
    // provider with a bare ConnectionNotifier, whose state is supplied by the publish call further
    // down.
    AppScope::setRegistryPreparation([&receiver](Registry& registry) {
        registry.overrideWith(connectionProvider, [](ProviderRef& ref) {
            return std::make_shared<ConnectionNotifier>(ref.registry());
        });
        receiver.prepare(registry);
    });

    const QString shown = parser.value(scene);
    // Drops the three characters of "qr:" or "dm:", so "qr:Quillpost" leaves "Quillpost". For the
    // other scenes the remainder is not used.
    const QString sceneText = shown.mid(3);
    // In zint's numbering 58 is QR Code and 71 is Data Matrix. Any other value gives a frame
    // without a code, and that includes a prefix in capitals, since the comparison is case
    // sensitive.
    const QImage sceneImage = shown.startsWith(QLatin1String("qr:"))
                                  ? frameWithCode(renderWithZint({"-b", "58", "-d", sceneText}))
                              : shown.startsWith(QLatin1String("dm:"))
                                  ? frameWithCode(renderWithZint({"-b", "71", "-d", sceneText}))
                                  : frameWithCode({});
    // The factory captures by value, so it keeps its own copy of the scene name and image and does
    // not depend on main's variables. Each call builds a new frame source.
    PlatformServices::registerService(
        QString::fromLatin1(ServiceName::cameraCodeScanner),
        std::make_shared<CameraCodeScanner>([=](const CodeScannerSettings&) -> std::unique_ptr<FrameSource> {
            if (shown == QLatin1String("unavailable"))
                return ImageFrameSource::failing(QStringLiteral("No camera detected"));
            return std::make_unique<ImageFrameSource>(sceneImage);
        }));
    // A missing or unknown --page value falls through to the whole application.
    const QString content =
        parser.value(page) == QLatin1String("camera")
            ? QStringLiteral("QrScannerScreen { objectName: \"page\"; anchors.fill: parent; "
                             "title: \"Сканирование кода\" }")
        : parser.value(page) == QLatin1String("recipient")
            ? QStringLiteral("RecipientQrScannerScreen { anchors.fill: parent }")
            : QStringLiteral("App { anchors.fill: parent }");

    QQmlApplicationEngine engine;
    // Relative to the executable, not to the working directory, so the tool can be started from
    // anywhere.
    engine.addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    // The three values go in with a single arg() call, so a percent sign inside one of them is not
    // taken for another placeholder.
    engine.loadData(
        QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Quillpost\nimport Quillpost.Camera\n"
                       "ApplicationWindow { visible: true; width: %1; height: %2; %3 }")
            .arg(parser.value(width), parser.value(height), content)
            .toUtf8());
    // loadData creates the objects before it returns, so an empty list already means failure, and
    // first() below needs an element.
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // The scope is found through the window, which is why the target, the path and the state are
    // applied only after loading.
    AppScope* scope = AppScope::of(window);
    if (parser.isSet(target))
        scope->registry().read(targetUidProvider)->select(parser.value(target));
    scope->router()->go(parser.value(path));
    // An unknown phase name gives connecting and an unknown policy gives supported, so a misspelt
    // option still renders a picture.
    ConnectionState state = connectionStateFor(parser.value(phase), parser.value(uid), parser.value(policy));
    // Comes before the error is built, because the error's default attempt is taken from the
    // state.
    if (parser.isSet(attempt))
        state.attempt = parser.value(attempt).toLongLong();
    const bool failedPhase = state.phase == ConnectionPhase::waitingForAutomaticRetry ||
                             state.phase == ConnectionPhase::attemptsExhausted;
    // An explicit --error wins in every phase, so a message can be attached to a connected state
    // too. Without it only the two failed phases get one.
    const QString errorText = parser.isSet(error) ? parser.value(error)
                              : failedPhase
                                  ? QStringLiteral("Не удалось подключиться к серверу: Connection refused")
                                  : QStringLiteral("none");
    if (errorText != QLatin1String("none")) {
        // An option that was given but is not a number counts as 0, not as the fallback.
        const auto optionalInt = [&](const QCommandLineOption& option,
                                     std::optional<int> fallback) -> std::optional<int> {
            return parser.isSet(option) ? std::optional<int>(parser.value(option).toInt()) : fallback;
        };
        // With attemptsExhausted the error reads attempt 3 of the default maximum 3. Otherwise it
        // follows the state: waitingForAutomaticRetry with --attempt 2 gives 2 of 3.
        const int defaultAttempt = state.phase == ConnectionPhase::attemptsExhausted ? 3 : int(state.attempt);
        state.error = std::make_shared<const ConnectionException>(
            errorText, optionalInt(errorAttempt, defaultAttempt), optionalInt(errorMax, 3),
            state.phase == ConnectionPhase::waitingForAutomaticRetry);
    }
    // Must run before the state is published, so that these messages precede the connected screen.
    if (state.phase == ConnectionPhase::connected)
        receiver.beforeConnected(*scope);
    scope->connection()->publish(state);
    // The controller is handed a plain pointer, so the sender is a local of main and lives until
    // exec() returns.
    SucceedingSender sender;
    // Null when the window holds no such controller; --auto-send and --only-data-matrix then have
    // no effect. The sender is set before automatic sending is turned on.
    if (auto* controller = window->findChild<QrScannerScreenController*>()) {
        controller->setAutoSender(&sender);
        controller->setAutoSend(parser.isSet(autoSend));
        controller->setOnlyDataMatrix(parser.isSet(onlyDataMatrix));
    }
    // Fires once the event loop runs. With a --delay below 400 the window is grabbed first and
    // what this call adds is missing from the image; the default of 1500 leaves it 1100 ms to
    // settle.
    QTimer::singleShot(400, &app, [&] { receiver.afterShown(*scope, *window); });

    const QString out = parser.positionalArguments().first();
    QTimer::singleShot(parser.value(delay).toInt(), &app, [&] {
        // The image format follows from the file name's suffix, so the output name should end in
        // .png.
        const bool saved = window->grabWindow().save(out);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return QGuiApplication::exec();
}
